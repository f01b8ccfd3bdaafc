// display.cpp - the X server the drawing and start-up benchmarks use: the
// caller's $DISPLAY, or an Xvfb of our own, started on first use.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"

namespace {

pid_t server_pid = -1;
std::string display_name;
bool tried = false;

// Xvfb -displayfd picks a free display and writes its number to the fd.
std::string start_xvfb() {
    int report[2];
    if (pipe(report) != 0) return "";
    server_pid = fork();
    if (server_pid < 0) return "";
    if (server_pid == 0) {
        dup2(report[1], 3);
        if (report[0] != 3) close(report[0]);
        if (report[1] != 3) close(report[1]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(report[1]);
    std::string number;
    char c;
    while (read(report[0], &c, 1) == 1 && c != '\n') number += c;
    close(report[0]);
    if (number.empty()) {
        stop_display();
        return "";
    }
    return ":" + number;
}

}  // namespace

std::string bench_display() {
    if (tried) return display_name;
    tried = true;
    const char *given = getenv("DISPLAY");
    display_name = given && *given ? given : start_xvfb();
    if (display_name.empty()) {
        fprintf(stderr, "morvex_bench: no $DISPLAY and Xvfb did not start\n");
    } else {
        setenv("DISPLAY", display_name.c_str(), 1);
        add_note(std::string("X server: ") + (given && *given ? "$DISPLAY " : "own Xvfb ") + display_name);
    }
    return display_name;
}

void stop_display() {
    if (server_pid <= 0) return;
    kill(server_pid, SIGTERM);
    waitpid(server_pid, nullptr, 0);
    server_pid = -1;
}
