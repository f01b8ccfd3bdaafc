// window_harness.cpp - the viewer's window for the tests that look at it.

// gtest first: the X headers define macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "viewer_start.h"
#include "window_harness.h"

// The kill runs only when a child was started (pid above zero), with the same options it was
// started with.
Viewer::~Viewer() {
    if (display) XCloseDisplay(display);
    if (process.pid > 0) kill_process(process, options);
}

// The display and timeout are kept in viewer.options because wait_for_viewer_window, expect_ending
// and the destructor read them from there later.
void start_morvex(Viewer &viewer, const std::vector<std::string> &args, double timeout_seconds) {
    viewer.options.display = test_display();
    viewer.options.timeout_seconds = timeout_seconds;
    std::vector<std::string> argv = {morvex_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    viewer.process = start_process(argv, viewer.options);
}

bool wait_for_viewer_window(Viewer &viewer, double seconds) {
    // The connection is opened once and reused by later calls; when opening fails, display stays
    // null and false returns without waiting.
    if (!viewer.display) viewer.display = XOpenDisplay(viewer.options.display.c_str());
    return viewer.display && wait_for_window(viewer.display, window_title, seconds, &viewer.window);
}

bool start_viewer(Viewer &viewer, const std::vector<std::string> &args, double timeout_seconds) {
    start_morvex(viewer, args, timeout_seconds);
    return wait_for_viewer_window(viewer);
}

bool same_picture(const RgbImage &a, const RgbImage &b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

void expect_ending(Viewer &viewer, const std::string &key, int status, const std::string &err) {
    // The key or close request is sent only once drawing has settled; a failed send makes
    // ASSERT_TRUE return from this function before the result is checked.
    settled_picture(viewer);
    if (key.empty())
        ASSERT_TRUE(send_delete_window(viewer.display, viewer.window.id));
    else
        ASSERT_TRUE(send_keys(viewer.options.display, viewer.window.id, {key}));
    const ProcessResult result = finish_process(viewer.process, viewer.options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.out, "");
}

RgbImage settled_picture(const Viewer &viewer) {
    // 300 ms for the first frames, then up to 50 grabs 100 ms apart: about 5.3 seconds of sleeping
    // before the last grab is returned with a failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RgbImage last = grab_window(viewer.display, viewer.window.id);
    for (int tries = 0; tries < 50; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RgbImage next = grab_window(viewer.display, viewer.window.id);
        if (same_picture(last, next)) return next;
        last = next;
    }
    ADD_FAILURE() << "the picture never settled";
    return last;
}
