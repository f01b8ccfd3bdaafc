// viewer_start.cpp - the viewer's texts and the small shared fixtures.
#include "viewer_start.h"

// Builds the exact texts a start of the viewer writes on stderr from its counts, so tests compare
// stderr to whole strings; sample_start_text joins the model line, the skin line and video_text in
// the order a good start writes them. small_model, grey_palette and small_skin describe tiny files
// that load, which tests turn into bytes elsewhere.
const char window_title[] = "Morvex 1.0 for Linux";
const char video_text[] = "\nINITIALIZING video...\n";

std::string model_text(int vertices, int triangles) {
    return "\nREADING md2 file...: " + std::to_string(vertices) + " vertices, " + std::to_string(triangles) +
           " triangles";
}

std::string skin_text(int width, int height) {
    return "\nREADING pcx file...: " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string sample_model_text() { return model_text(24, 12); }
std::string sample_skin_text() { return skin_text(96, 64); }
std::string sample_start_text() { return sample_model_text() + sample_skin_text() + video_text; }

// With position = byte × scale + translate, bytes 0 and 255 give -25 and 26, so the triangle spans
// about 51 units around the origin.
Md2Desc small_model(int frames) {
    Md2Desc desc;
    desc.tex_coords = {{0, 0}, {95, 0}, {0, 63}};
    desc.triangles = {{{0, 1, 2}, {0, 1, 2}}};
    Md2FrameDesc frame;
    frame.scale[0] = frame.scale[1] = frame.scale[2] = 0.2f;
    frame.translate[0] = frame.translate[1] = frame.translate[2] = -25.0f;
    frame.vertices = {{0, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    desc.frames.assign(static_cast<size_t>(frames), frame);
    return desc;
}

std::array<uint8_t, 768> grey_palette() {
    std::array<uint8_t, 768> palette{};
    // Each grey fills all three bytes of its entry: bytes 15, 16 and 17 all hold 5.
    for (size_t i = 0; i < palette.size(); i++) palette[i] = static_cast<uint8_t>(i / 3);
    return palette;
}

PcxDesc small_skin() { return pcx_image(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, grey_palette()); }
