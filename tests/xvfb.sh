#!/usr/bin/env bash
# Starts or stops the X server that the window tests share.
#   xvfb.sh start <state folder>   starts Xvfb on a free display; writes display and pid
#   xvfb.sh stop <state folder>
set -u
state=$2
case $1 in
start)
    mkdir -p "$state"
    rm -f "$state/display" "$state/pid"
    # -displayfd makes the server choose a free display number and report it.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$state/display" \
        >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/pid"
    for _ in $(seq 100); do
        if [ -s "$state/display" ]; then
            echo "Xvfb on :$(cat "$state/display")"
            exit 0
        fi
        kill -0 "$(cat "$state/pid")" 2>/dev/null || break
        sleep 0.1
    done
    echo "Xvfb did not start:" >&2
    cat "$state/xvfb.log" >&2
    exit 1
    ;;
stop)
    [ -f "$state/pid" ] && kill "$(cat "$state/pid")" 2>/dev/null
    rm -f "$state/display" "$state/pid"
    exit 0
    ;;
esac
echo "usage: xvfb.sh start|stop <state folder>" >&2
exit 2
