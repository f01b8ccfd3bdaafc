// harness.cpp - scratch folders and child processes for the tests.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char **environ;

namespace {

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Copies the test's own environment but drops every DISPLAY entry, then adds one only when
// `display` is non-empty. So with the parent on DISPLAY=:0 and display ":5", the child sees only
// DISPLAY=:5, and with an empty display it sees no DISPLAY at all.
std::vector<std::string> child_environment(const std::string &display) {
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

// Appends what is readable on `fd` to `into`; closes it at end of file.
void read_available(int &fd, std::string &into) {
    if (fd < 0) return;
    char buffer[65536];
    for (;;) {
        // The descriptors are made non-blocking in start_process, so an empty pipe gives -1 with
        // EAGAIN here instead of blocking. The loop therefore empties the pipe and then returns,
        // and only end of file (0) closes the descriptor.
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) {
            close(fd);
            fd = -1;
        }
        return;  // EAGAIN: nothing more for now
    }
}

}  // namespace

// Uses TMPDIR when it is set and non-empty, otherwise /tmp. mkdtemp rewrites the XXXXXX in place,
// so it needs a writable, NUL-terminated copy of the pattern.
TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvex-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path = buffer.data();
}

// The error_code overload keeps remove_all from throwing out of a destructor; a folder that cannot
// be removed is left behind.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string TempDir::write(const std::string &name, const Bytes &bytes) const {
    const std::string file = path + "/" + name;
    if (!write_file(file, bytes)) throw std::runtime_error("cannot write " + file);
    return file;
}

std::string make_fifo(const TempDir &dir, const std::string &name) {
    const std::string path = dir.path + "/" + name;
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path + " failed");
    return path;
}

FifoWriter::FifoWriter(const TempDir &dir, const std::string &name, const Bytes &bytes)
    : path(make_fifo(dir, name)) {
    // Ignored for the whole test process, so that writing to a FIFO whose reader has closed fails
    // with EPIPE instead of killing the test binary.
    signal(SIGPIPE, SIG_IGN);
    // `bytes` is captured by value, so the thread keeps its own copy after the constructor
    // returns. The open inside blocks until some reader opens the FIFO.
    writer = std::thread([this, bytes] {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        if (fd >= 0) {
            size_t done_bytes = 0;
            while (done_bytes < bytes.size()) {
                const ssize_t n = write(fd, bytes.data() + done_bytes, bytes.size() - done_bytes);
                if (n <= 0) break;  // the reader has gone: EPIPE
                done_bytes += static_cast<size_t>(n);
            }
            close(fd);
        }
        done = true;
    });
}

FifoWriter::~FifoWriter() {
    // A read end of our own lets the writer's open return should nobody have
    // opened the FIFO; emptying it lets a write return should the reader have
    // stopped reading with its end still open.
    const int drain = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (drain >= 0) {
        char buffer[65536];
        // Keeps reading until the writer thread reports it has finished. A read of 0 or -1 only
        // means nothing is there yet, so it sleeps 1 ms and tries again.
        while (!done)
            if (read(drain, buffer, sizeof buffer) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        close(drain);
    }
    writer.join();
}

// Takes the bytes by value, so the caller's buffer is never changed; only the returned copy
// carries the new value.
Bytes with_i32(Bytes bytes, size_t offset, int32_t value) {
    put_i32(bytes, offset, value);
    return bytes;
}

// A smaller size drops the tail; a larger one would pad with zero bytes.
Bytes cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// memcpy gives the float's exact bit pattern without reading it through a pointer of another type.
uint32_t bits_of(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The three paths come from the build (tests/CMakeLists.txt).
std::string morvex_binary() { return MORVEX_BINARY; }
std::string sample_model() { return MORVEX_SAMPLE_DIR "/sample.md2"; }
std::string sample_skin() { return MORVEX_SAMPLE_DIR "/sample.pcx"; }

// Reads the first whitespace-separated word the fixture wrote and prefixes a colon, so "99"
// becomes ":99". It throws when the file is missing or empty.
std::string test_display() {
    std::ifstream in(MORVEX_XVFB_DISPLAY_FILE);
    std::string number;
    if (!(in >> number)) throw std::runtime_error("the xvfb fixture wrote no display number");
    return ":" + number;
}

Process start_process(const std::vector<std::string> &argv, const ProcessOptions &options,
                      bool argv0_empty) {
    // Both pipes are close-on-exec, so the exec'd program keeps only the copies dup2 installs on 1
    // and 2; dup2 clears that flag on its target.
    int err_pipe[2], out_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> full = options.wrapper;
    full.insert(full.end(), argv.begin(), argv.end());
    // Everything the child needs is built before fork, so the child only has to dup2, open, close
    // and exec.
    const std::vector<std::string> env = child_environment(options.display);

    std::vector<char *> child_argv, child_env;
    for (const std::string &a : full) child_argv.push_back(const_cast<char *>(a.c_str()));
    child_argv.push_back(nullptr);
    for (const std::string &e : env) child_env.push_back(const_cast<char *>(e.c_str()));
    child_env.push_back(nullptr);
    const std::string program = full.at(0);

    Process process;
    process.started = now_seconds();
    process.pid = fork();
    if (process.pid < 0) throw std::runtime_error("fork failed");
    if (process.pid == 0) {
        dup2(err_pipe[1], 2);
        dup2(out_pipe[1], 1);
        // Standard input comes from /dev/null, so the child never reads the test's own input.
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        // Closed after the dup2 calls, so a list of {0, 1, 2} leaves the child with none of the
        // three.
        for (int fd : options.closed) close(fd);
        // An empty vector: argc is 0 and argv[0] is null.
        char *empty[] = {nullptr};
        // A name without a slash, such as "xdotool", is searched for on the PATH of the child's
        // environment; any other name is used as it stands. The program comes from `full` even
        // when the argument vector is empty.
        if (program.find('/') == std::string::npos)
            execvpe(program.c_str(), argv0_empty ? empty : child_argv.data(), child_env.data());
        else
            execve(program.c_str(), argv0_empty ? empty : child_argv.data(), child_env.data());
        // Reached only when exec fails. _exit skips the atexit handlers and stdio flushing copied
        // from the test process.
        _exit(127);
    }
    // The parent drops its write ends, so reads see end of file once the child's copies close.
    close(err_pipe[1]);
    close(out_pipe[1]);
    process.err_fd = err_pipe[0];
    process.out_fd = out_pipe[0];
    fcntl(process.err_fd, F_SETFL, O_NONBLOCK);
    fcntl(process.out_fd, F_SETFL, O_NONBLOCK);
    return process;
}

void drain_output(Process &process) {
    read_available(process.err_fd, process.err);
    read_available(process.out_fd, process.out);
}

// Output is drained on every pass so that a child writing more than a pipe holds does not block.
// wait4 is non-blocking; the deadline counts from the start, SIGKILL is sent once, and poll waits
// at most 10 ms for output.
ProcessResult finish_process(Process &process, const ProcessOptions &options) {
    ProcessResult result;
    const double deadline = process.started + options.timeout_seconds;
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    for (;;) {
        drain_output(process);
        const pid_t done = wait4(process.pid, &status, WNOHANG, &usage);
        if (done == process.pid) break;
        if (now_seconds() > deadline && !result.timed_out) {
            result.timed_out = true;
            kill(process.pid, SIGKILL);
        }
        struct pollfd fds[2] = {{process.err_fd, POLLIN, 0}, {process.out_fd, POLLIN, 0}};
        poll(fds, 2, 10);
    }
    // The child is gone; read what is left in the pipes.
    while (process.err_fd >= 0 || process.out_fd >= 0) {
        const int err_before = process.err_fd, out_before = process.out_fd;
        drain_output(process);
        // A pass that closed neither descriptor found the pipes empty while some writer still
        // holds them open.
        if (process.err_fd == err_before && process.out_fd == out_before) {
            // A grandchild still holds the pipe open; stop waiting for it.
            if (process.err_fd >= 0) close(process.err_fd);
            if (process.out_fd >= 0) close(process.out_fd);
            process.err_fd = process.out_fd = -1;
        }
    }
    // A run killed at its timeout gives exited false, status -1 and signal SIGKILL.
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.err = process.err;
    result.out = process.out;
    // Linux reports ru_maxrss in kilobytes.
    result.max_rss_kb = usage.ru_maxrss;
    result.seconds = now_seconds() - process.started;
    // Marks the process as reaped.
    process.pid = -1;
    return result;
}

bool still_running(const Process &process) {
    siginfo_t info{};
    // WNOWAIT leaves an exited child unreaped, so finish_process can still collect its status. A
    // zero si_pid under WNOHANG means it has not exited yet, and any error counts as not running.
    return waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Polls every 10 ms and stops early once the child has ended. The last drain catches text written
// just before it exited.
bool wait_for_stderr(Process &process, const std::string &text, double seconds) {
    const double deadline = now_seconds() + seconds;
    while (now_seconds() < deadline) {
        drain_output(process);
        if (process.err.find(text) != std::string::npos) return true;
        if (!still_running(process)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    drain_output(process);
    return process.err.find(text) != std::string::npos;
}

// finish_process reaps the child and collects its output; a child that had already exited keeps
// its own status.
ProcessResult kill_process(Process &process, const ProcessOptions &options) {
    kill(process.pid, SIGKILL);
    return finish_process(process, options);
}

ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options) {
    Process process = start_process(argv, options);
    return finish_process(process, options);
}

ProcessResult run_morvex(const std::vector<std::string> &args, double timeout_seconds) {
    std::vector<std::string> argv = {morvex_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.display = test_display();
    options.timeout_seconds = timeout_seconds;
    return run_process(argv, options);
}

int run_tool(const std::vector<std::string> &argv, const std::string &display) {
    ProcessOptions options;
    options.display = display;
    options.timeout_seconds = 20;
    const ProcessResult result = run_process(argv, options);
    // A tool ended by a signal gives -1; an exec failure shows as 127.
    return result.exited ? result.status : -1;
}

bool send_keys(const std::string &display, unsigned long window, const std::vector<std::string> &keys) {
    const std::string id = std::to_string(window);
    // --sync waits until the window really has focus. Without focus no keys are sent and the call
    // returns false.
    if (run_tool({"xdotool", "windowfocus", "--sync", id}, display) != 0) return false;
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "20"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run_tool(argv, display) == 0;
}
