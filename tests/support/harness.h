// harness.h - what the tests share: scratch folders, running the real binary,
// and the X server that the test fixture started.
#ifndef MORVEX_HARNESS_H
#define MORVEX_HARNESS_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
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

// Makes a FIFO named `name` in `dir` and returns its path. One that nobody
// writes shows that a file is never opened: opening it would block.
std::string make_fifo(const TempDir &dir, const std::string &name);

// A FIFO named `name` in `dir` that a second thread fills with `bytes` once a
// reader opens it, so that the reader gets a stream whose size it cannot learn
// in advance. SIGPIPE is ignored from then on: the reader may close its end
// before everything is written.
struct FifoWriter {
    std::string path;
    FifoWriter(const TempDir &dir, const std::string &name, const Bytes &bytes);
    // Returns once the writer has ended, also when nobody opened the FIFO or
    // the reader left without reading everything.
    ~FifoWriter();
    FifoWriter(const FifoWriter &) = delete;
    FifoWriter &operator=(const FifoWriter &) = delete;

    std::atomic<bool> done{false};  // the writer has closed its end
    std::thread writer;
};

// A copy of `bytes` with the little-endian int32 at `offset` replaced.
Bytes with_i32(Bytes bytes, size_t offset, int32_t value);

// The first `size` bytes of `bytes`.
Bytes cut(Bytes bytes, size_t size);

// The bits of a float, for comparisons to the last bit.
uint32_t bits_of(float value);

// The built viewer and the sample files, as the build knows them.
std::string morvex_binary();
std::string sample_model();
std::string sample_skin();

// The display of the Xvfb that the `xvfb` test fixture started (":N").
std::string test_display();

struct ProcessOptions {
    std::string display;          // DISPLAY for the child; empty: DISPLAY removed
    double timeout_seconds = 30;  // the child is killed after this long
    std::vector<std::string> wrapper;  // e.g. {"valgrind", "--error-exitcode=99"}
    std::vector<int> closed;      // standard descriptors (0, 1, 2) the child starts without
};

struct ProcessResult {
    bool exited = false;     // ended by exit(); `status` then holds its status
    int status = -1;
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed by the harness
    std::string err, out;    // everything it wrote on stderr and stdout
    long max_rss_kb = 0;     // peak resident memory; Linux counts the parent's size at fork in it,
                             // so it is an upper bound (the test process itself is small)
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

// True while the child runs; a child that has ended is left unreaped for
// finish_process.
bool still_running(const Process &process);

// Collects the child's stderr until it holds `text`; false when the child ends
// or `seconds` pass first without it.
bool wait_for_stderr(Process &process, const std::string &text, double seconds);

// Kills the child (SIGKILL) and collects it as finish_process does.
ProcessResult kill_process(Process &process, const ProcessOptions &options);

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
