// window_harness.h - the real viewer in its window on the test display, for
// the tests that watch it from outside: start it, wait for its window, read
// its pixels once drawing has settled.
#ifndef MORVEX_WINDOW_HARNESS_H
#define MORVEX_WINDOW_HARNESS_H

#include <string>
#include <vector>

#include "harness.h"
#include "xwindow.h"

// A viewer started by a test. At the end of its scope the display connection
// is closed and a viewer still running is killed, so that a failed assertion
// leaves none behind.
struct Viewer {
    ProcessOptions options;
    Process process;
    Display *display = nullptr;  // opened by start_viewer
    WindowInfo window;           // found by start_viewer
    Viewer() = default;
    Viewer(const Viewer &) = delete;
    Viewer &operator=(const Viewer &) = delete;
    ~Viewer();
};

// Starts `morvex args...` on the test display; it is killed after `timeout_seconds`.
void start_morvex(Viewer &viewer, const std::vector<std::string> &args, double timeout_seconds);

// Opens the test display and waits up to `seconds` for the viewer's window,
// which it then describes in viewer.window; false when it never shows.
bool wait_for_viewer_window(Viewer &viewer, double seconds = 20);

// start_morvex, then wait_for_viewer_window.
bool start_viewer(Viewer &viewer, const std::vector<std::string> &args, double timeout_seconds);

bool same_picture(const RgbImage &a, const RgbImage &b);

// The window's pixels once drawing has settled: two grabs in a row agree.
RgbImage settled_picture(const Viewer &viewer);

// Once the picture has settled, ends the viewer with `key` (an xdotool key
// name) or, when `key` is empty, with a window manager's close request; then
// expects it to end by itself with `status`, having written `err` on stderr
// and nothing on stdout.
void expect_ending(Viewer &viewer, const std::string &key, int status, const std::string &err);

#endif
