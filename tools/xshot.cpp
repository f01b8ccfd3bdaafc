// xshot - saves a screenshot of a window, found by its title, as PNG.
//
//   xshot <title> <out.png> [seconds to wait for the window, default 10]
//
// Uses $DISPLAY. Exit status 0 when the picture was written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "xwindow.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: xshot <title> <out.png> [seconds]\n");
        return 2;
    }
    const double seconds = argc > 3 ? atof(argv[3]) : 10.0;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "xshot: cannot open the display\n");
        return 1;
    }
    WindowInfo window;
    if (!wait_for_window(display, argv[1], seconds, &window)) {
        fprintf(stderr, "xshot: no window titled \"%s\"\n", argv[1]);
        return 1;
    }
    // Give the first redraw time to land after the window is mapped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool written = write_png(argv[2], grab_window(display, window.id));
    XCloseDisplay(display);
    if (!written) fprintf(stderr, "xshot: cannot write %s\n", argv[2]);
    return written ? 0 : 1;
}
