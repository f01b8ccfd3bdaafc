// draw.cpp - the viewer's display_callback in a real window, drawn by Mesa.
//
// The viewer's own set-up runs in this process: glutInit, the model and the
// skin loaded into `model` and `skin`, init_graphics. A frame is timed as
// display_callback followed by glFinish, so the time covers the rendering and
// the swap, not only the queueing of the calls. Frames step through the
// animation as the frame keys would. The baseline frame is glClear, glFlush
// and the swap alone: what the window costs with nothing in it.
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "bench.h"
#include "report.h"
#include "viewer.h"
#include "xwindow.h"

namespace {

struct Loaded {
    Model model{};
    bool ok = false;
};

Loaded typical, largest;
bool window_tried = false, window_ready = false;

Loaded load(const BenchFile &file) {
    Loaded loaded;
    loaded.ok = load_model(file, loaded.model);
    return loaded;
}

void nothing_to_draw() {}

// Opens the viewer's window once, and waits until the server shows it.
bool open_window(const BenchInputs &inputs) {
    if (window_tried) return window_ready;
    window_tried = true;
    const std::string display = bench_display();
    if (display.empty()) return false;
    typical = load(inputs.typical_md2);
    largest = load(inputs.largest_md2);
    if (!typical.ok || !largest.ok || load_skin(inputs.skin256.path.c_str(), &skin.pixels) != 1) {
        fprintf(stderr, "morvex_bench: the drawing inputs do not load\n");
        return false;
    }
    int argc = 1;
    char name[] = "morvex_bench";
    char *argv[] = {name, nullptr};
    glutInit(&argc, argv);
    init_graphics();
    // Another title and place, so that the start-up benchmark finds only the
    // real binary's window.
    glutSetWindowTitle("morvex bench");
    glutPositionWindow(400, 20);
    glutDisplayFunc(nothing_to_draw);

    Display *x = XOpenDisplay(display.c_str());
    const Window window = glXGetCurrentDrawable();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    WindowInfo info;
    while (x && std::chrono::steady_clock::now() < deadline) {
        glutMainLoopEvent();
        if (describe_window(x, window, &info) && info.viewable) {
            window_ready = true;
            break;
        }
        usleep(1000);
    }
    if (x) XCloseDisplay(x);
    if (!window_ready) {
        fprintf(stderr, "morvex_bench: the window did not show\n");
        return false;
    }
    add_note(std::string("OpenGL renderer: ") + reinterpret_cast<const char *>(glGetString(GL_RENDERER)) +
             " (" + reinterpret_cast<const char *>(glGetString(GL_VERSION)) + ")");
    return true;
}

void bench_display_callback(benchmark::State &state, const BenchInputs &inputs, bool use_largest) {
    if (!open_window(inputs)) {
        state.SkipWithError("no window");
        return;
    }
    model = use_largest ? largest.model : typical.model;
    current_frame = 0;
    // The first frames compile the renderer's shaders; they are no redraw a user waits for.
    for (int i = 0; i < 5; i++) {
        display_callback();
        glFinish();
    }
    int32_t frame = 0;
    for (auto _ : state) {
        current_frame = frame;
        frame = frame + 1 < model.num_frames ? frame + 1 : 0;
        display_callback();
        glFinish();
    }
    current_frame = 0;
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * model.num_triangles,
                           benchmark::Counter::kIsRate);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void bench_clear_swap(benchmark::State &state, const BenchInputs &inputs) {
    if (!open_window(inputs)) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFlush();
        glutSwapBuffers();
        glFinish();
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

void close_window() {
    if (window_ready) glutExit();
    window_ready = false;
}

void register_draw_benchmarks(const BenchInputs &inputs) {
    for (auto *registered :
         {benchmark::RegisterBenchmark("display_callback/typical", bench_display_callback, inputs, false),
          benchmark::RegisterBenchmark("display_callback/largest", bench_display_callback, inputs, true),
          benchmark::RegisterBenchmark("baseline_clear_swap", bench_clear_swap, inputs)})
        with_min(registered)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}
