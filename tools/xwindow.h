// xwindow.h - looking at a running viewer's window from outside, through Xlib:
// find it by title, read its geometry and pixels, save them as PNG, and close
// it as a window manager would. Used by the screenshot tool and the tests.
#ifndef MORVEX_XWINDOW_H
#define MORVEX_XWINDOW_H

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

struct WindowInfo {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // position relative to the root window
    std::string name, icon_name;
    bool viewable = false;
};

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
    const uint8_t *at(int x, int y) const { return rgb.data() + 3 * (static_cast<size_t>(y) * width + x); }
};

// Every top-level window whose name is `title`.
std::vector<WindowInfo> find_windows(Display *display, const std::string &title);

// Waits up to `seconds` for exactly one viewable window named `title`.
bool wait_for_window(Display *display, const std::string &title, double seconds, WindowInfo *info);

// Reads the window's current geometry and properties again.
bool describe_window(Display *display, Window window, WindowInfo *info);

// The window's pixels as the X server holds them.
RgbImage grab_window(Display *display, Window window);

// Sends WM_DELETE_WINDOW, the message a window manager sends when the user
// closes the window.
bool send_delete_window(Display *display, Window window);

bool write_png(const std::string &path, const RgbImage &image);

#endif
