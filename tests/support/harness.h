// harness.h - what the tests share: scratch folders, running the real binary,
// and the X server that the test fixture started.
#ifndef MORVEX_HARNESS_H
#define MORVEX_HARNESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "fixtures.h"

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the
// end of its scope.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // Writes `bytes` as `name` inside the folder and returns its path.
    std::string write(const std::string &name, const Bytes &bytes) const;
};

// The built viewer and the sample files, as CMake told the tests.
std::string morvex_binary();
std::string sample_model();
std::string sample_skin();

// The display of the Xvfb that the `xvfb` test fixture started (":N").
std::string test_display();

struct ProcessOptions {
    std::string display;          // DISPLAY for the child; empty: DISPLAY removed
    double timeout_seconds = 30;  // the child is killed after this long
    std::vector<std::string> wrapper;  // e.g. {"valgrind", "--error-exitcode=99"}
};

struct ProcessResult {
    bool exited = false;     // ended by exit(); `status` then holds its status
    int status = -1;
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed by the harness
    std::string err, out;    // everything it wrote on stderr and stdout
    long max_rss_kb = 0;     // peak resident memory
    double seconds = 0;      // wall time
};

// A running child with its stdout and stderr captured.
struct Process {
    pid_t pid = -1;
    int err_fd = -1, out_fd = -1;
    std::string err, out;
    double started = 0;
};

// Starts argv[0] (a path) with the given arguments; argv may be empty of
// arguments. `argv0_empty` runs it with an empty argument vector (argc 0).
Process start_process(const std::vector<std::string> &argv, const ProcessOptions &options,
                      bool argv0_empty = false);

// Waits for the child to end (killing it after the timeout) and collects its output.
ProcessResult finish_process(Process &process, const ProcessOptions &options);

// Collects what the child has written so far without waiting for it to end.
void drain_output(Process &process);

// start_process + finish_process.
ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options);

// `morvex args...` on the test display.
ProcessResult run_morvex(const std::vector<std::string> &args, double timeout_seconds = 30);

// Runs a shell-free command (such as xdotool) on `display`; returns its exit status.
int run_tool(const std::vector<std::string> &argv, const std::string &display);

// Focuses `window` and types the keys (xdotool key names such as "d", "q",
// "Escape", "plus").
bool send_keys(const std::string &display, unsigned long window, const std::vector<std::string> &keys);

#endif
