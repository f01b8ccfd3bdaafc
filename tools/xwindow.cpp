// xwindow.cpp - Xlib helpers for watching the viewer's window.
#include "xwindow.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Returns the property's bytes, text.nitems long, or an empty string when the window lacks the
// property; the Xlib buffer is freed only after it has been copied.
std::string text_property(Display *display, Window window, Atom property) {
    XTextProperty text;
    if (!XGetTextProperty(display, window, &text, property) || !text.value) return "";
    std::string value(reinterpret_cast<char *>(text.value), text.nitems);
    XFree(text.value);
    return value;
}

// Reflected CRC-32 with the polynomial 0xEDB88320, inverted before and after, as PNG chunks need;
// 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
// XORed in without a branch.
uint32_t crc32(const uint8_t *data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Most significant byte first, e.g. 350 appends 00 00 01 5E.
void append_u32_be(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length counts only the body, while the CRC covers the 4-byte type plus the body, which is
// why both are gathered into `typed` first; `type` must have at least four characters.
void append_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &body) {
    append_u32_be(out, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    append_u32_be(out, crc32(typed.data(), typed.size()));
}

}  // namespace

// Position comes from translating the window's origin into root coordinates; its result is
// ignored, so x and y stay 0 if it fails, and only a failed attribute read returns false.
bool describe_window(Display *display, Window window, WindowInfo *info) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    info->id = window;
    info->x = x;
    info->y = y;
    info->width = attributes.width;
    info->height = attributes.height;
    info->viewable = attributes.map_state == IsViewable;
    info->name = text_property(display, window, XA_WM_NAME);
    info->icon_name = text_property(display, window, XA_WM_ICON_NAME);
    return true;
}

// Looks only at direct children of the root and compares WM_NAME exactly; the icon name is read
// but not matched.
std::vector<WindowInfo> find_windows(Display *display, const std::string &title) {
    std::vector<WindowInfo> found;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; i++) {
        WindowInfo info;
        if (describe_window(display, children[i], &info) && info.name == title) found.push_back(info);
    }
    if (children) XFree(children);
    return found;
}

// Polls every 20 ms until the deadline; two windows with the same title keep it waiting, and
// seconds <= 0 returns false without a single look.
bool wait_for_window(Display *display, const std::string &title, double seconds, WindowInfo *info) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<WindowInfo> found = find_windows(display, title);
        if (found.size() == 1 && found[0].viewable) {
            *info = found[0];
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// On failure the image stays 0 x 0 with no pixels.
RgbImage grab_window(Display *display, Window window) {
    RgbImage image;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return image;
    XImage *pixels = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!pixels) return image;
    image.width = attributes.width;
    image.height = attributes.height;
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            const unsigned long p = XGetPixel(pixels, x, y);
            uint8_t *out = image.rgb.data() + 3 * (static_cast<size_t>(y) * image.width + x);
            // Each channel is masked, then shifted down by the mask's trailing zeros, e.g.
            // red_mask 0xFF0000 and pixel 0x123456 give 0x12.
            out[0] = static_cast<uint8_t>((p & pixels->red_mask) >> __builtin_ctzl(pixels->red_mask));
            out[1] = static_cast<uint8_t>((p & pixels->green_mask) >> __builtin_ctzl(pixels->green_mask));
            out[2] = static_cast<uint8_t>((p & pixels->blue_mask) >> __builtin_ctzl(pixels->blue_mask));
        }
    XDestroyImage(pixels);
    return image;
}

// Builds the ClientMessage a window manager would send: type WM_PROTOCOLS, data.l[0] the
// WM_DELETE_WINDOW atom, data.l[1] the time; the flush makes it leave before returning.
bool send_delete_window(Display *display, Window window) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    return sent;
}

// PNG with the image data in stored (uncompressed) deflate blocks: no library needed.
bool write_png(const std::string &path, const RgbImage &image) {
    // Each row is a filter byte 0 and then 3 * width bytes, e.g. 7 bytes for a row 2 pixels wide.
    std::vector<uint8_t> raw;
    for (int y = 0; y < image.height; y++) {
        raw.push_back(0);  // filter: none
        const uint8_t *row = image.at(0, y);
        raw.insert(raw.end(), row, row + 3 * image.width);
    }
    // The zlib header for deflate with no preset dictionary; 0x7801 is a multiple of 31, as the
    // header check requires.
    std::vector<uint8_t> zlib = {0x78, 0x01};
    // Adler-32 of the uncompressed data, stored big-endian after the last block.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // Stored blocks hold at most 65535 bytes, e.g. 70000 bytes become 65535 and then 4465 with the
    // final flag; empty data still gets one empty final block, then the break stops the loop.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t piece = raw.size() - at < 65535 ? raw.size() - at : 65535;
        // Block type 00 (stored) with BFINAL in bit 0; the byte's other bits pad up to the byte
        // boundary, where LEN and its complement NLEN follow little-endian.
        zlib.push_back(at + piece >= raw.size() ? 1 : 0);
        zlib.push_back(static_cast<uint8_t>(piece));
        zlib.push_back(static_cast<uint8_t>(piece >> 8));
        zlib.push_back(static_cast<uint8_t>(~piece));
        zlib.push_back(static_cast<uint8_t>(~piece >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + piece));
        if (raw.empty()) break;
    }
    append_u32_be(zlib, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    append_u32_be(header, static_cast<uint32_t>(image.width));
    append_u32_be(header, static_cast<uint32_t>(image.height));
    // Bit depth 8, colour type 2 (truecolour), then compression, filter and interlace methods all
    // 0.
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", zlib);
    append_chunk(png, "IEND", {});
    // Fails when the file will not open, the write is short or closing fails; an opened file is
    // always closed.
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = fwrite(png.data(), 1, png.size(), file) == png.size();
    return fclose(file) == 0 && ok;
}
