// startup.cpp - the real binary from the command to its first drawn frame.
//
// Each start spawns the viewer with DISPLAY set; the clock runs until its
// window is viewable and shows a first pixel that is not black (the model
// drawn over the black background). On the way, the moments its stderr shows
// "READING md2 file" and "INITIALIZING video" split the time into the
// process and toolkit start (exec, libraries, glutInit), loading the two
// files, and the window up to its first frame. Its peak resident memory is then
// read (VmHWM in /proc/<pid>/status) and it is killed. Not ru_maxrss from
// wait4: Linux carries the spawning process's own peak over into the child's
// at exec, so that figure would be this program's size, not the viewer's.
// The baseline is the same binary on a one-triangle model and a 2 x 2 skin:
// the fixed cost of the process, the toolkit, Mesa and the window, next to
// which the data's share shows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench.h"
#include "xwindow.h"

extern char **environ;

namespace {

const char window_title[] = "Morvex 1.0 for Linux";

struct StartResult {
    bool ok = false;
    std::string error;
    double seconds = 0;
    double reading_at = 0, initializing_at = 0;  // when stderr showed those lines
    double poll_seconds = 0;  // one look at the server, sleep included: the figure's resolution
    long max_rss_kb = 0;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool any_lit_pixel(const RgbImage &image) {
    for (uint8_t value : image.rgb)
        if (value != 0) return true;
    return false;
}

// Waits until no window of the viewer is left on the server, so that the next
// start cannot be timed by the last one's picture.
void wait_until_gone(Display *x) {
    const double deadline = now() + 5;
    while (now() < deadline && !find_windows(x, window_title).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StartResult start_once(Display *x, const std::string &binary, const BenchFile &md2,
                       const BenchFile &pcx) {
    StartResult result;
    wait_until_gone(x);
    // posix_spawn, not fork: copying this process's page tables would be
    // timed as part of the viewer's start. stderr comes back through a pipe.
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        result.error = "pipe failed";
        return result;
    }
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char *> argv = {const_cast<char *>(binary.c_str()), const_cast<char *>(md2.path.c_str()),
                                const_cast<char *>(pcx.path.c_str()), nullptr};
    pid_t pid = -1;
    const double started = now();
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (spawned != 0) {
        close(err[0]);
        result.error = "cannot start " + binary;
        return result;
    }
    std::string said;
    // Polled about every millisecond; a look at the window takes about as long.
    const double deadline = started + 30;
    int status = 0;
    bool ended = false;
    int polls = 0;
    while (now() < deadline) {
        polls++;
        char text[4096];
        ssize_t got;
        while ((got = read(err[0], text, sizeof text)) > 0) said.append(text, static_cast<size_t>(got));
        if (result.reading_at == 0 && said.find("READING md2 file") != std::string::npos)
            result.reading_at = now() - started;
        if (result.initializing_at == 0 && said.find("INITIALIZING video") != std::string::npos)
            result.initializing_at = now() - started;
        const std::vector<WindowInfo> found = find_windows(x, window_title);
        if (found.size() == 1 && found[0].viewable && any_lit_pixel(grab_window(x, found[0].id))) {
            result.seconds = now() - started;
            result.poll_seconds = result.seconds / polls;
            result.ok = true;
            break;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            result.error = "the viewer ended before drawing";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
        if (!result.ok) result.error = "no drawn window within 30 s";
        result.max_rss_kb = status_kb("/proc/" + std::to_string(pid) + "/status", "VmHWM");  // since its exec
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(err[0]);
    return result;
}

Display *connection() {
    static Display *x = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        const std::string display = bench_display();
        if (!display.empty()) x = XOpenDisplay(display.c_str());
    }
    return x;
}

void bench_startup(benchmark::State &state, const std::string &binary, const BenchFile &md2,
                   const BenchFile &pcx) {
    Display *x = connection();
    if (!x) {
        state.SkipWithError("no X display");
        return;
    }
    // One start first, untimed, so that the binary and Mesa are in the page cache.
    static bool warmed = false;
    if (!warmed) {
        warmed = true;
        start_once(x, binary, md2, pcx);
    }
    StartResult last;
    for (auto _ : state) {
        const StartResult result = start_once(x, binary, md2, pcx);
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        state.SetIterationTime(result.seconds);
        last = result;
    }
    state.counters["peak_rss_MB"] = static_cast<double>(last.max_rss_kb) * 1024.0 / 1e6;
    state.counters["toolkit_ms"] = last.reading_at * 1e3;
    state.counters["load_ms"] = (last.initializing_at - last.reading_at) * 1e3;
    state.counters["window_ms"] = (last.seconds - last.initializing_at) * 1e3;
    state.counters["poll_ms"] = last.poll_seconds * 1e3;
}

}  // namespace

void register_startup_benchmarks(const BenchInputs &inputs, const std::string &morvex_binary) {
    struct Start {
        const char *name;
        const BenchFile &md2, &pcx;
    };
    for (const Start &start : {Start{"startup/typical", inputs.typical_md2, inputs.skin512},
                               Start{"baseline_startup/tiny", inputs.tiny_md2, inputs.tiny_pcx}})
        benchmark::RegisterBenchmark(start.name, bench_startup, morvex_binary, start.md2, start.pcx)
            ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(9)
            ->DisplayAggregatesOnly(true);
}
