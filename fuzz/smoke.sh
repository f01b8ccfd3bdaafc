#!/usr/bin/env bash
# One bounded fuzz run for CTest:
#   smoke.sh <fuzzer> <seed folder> <work folder> <inputs>
# The corpus starts empty each time, so runs do not depend on each other; the
# seeds are read, never written. A finding leaves its input in <work>/artifacts/.
set -eu
fuzzer=$1 seeds=$2 work=$3 runs=$4
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
# -timeout: one input taking this long is reported as a hang.
exec "$fuzzer" -runs="$runs" -max_total_time=50 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
