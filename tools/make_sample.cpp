// make_sample - writes the project's own sample model and skin.
//
//   make_sample <folder>     writes <folder>/sample.md2 and <folder>/sample.pcx
//
// The model is a box, tilted toward the viewer so that its top shows, that
// turns and breathes over 16 animation frames. Each of its six faces has a
// tile of its own in the skin: a checkerboard in one colour with a white
// corner mark at the tile's top left, so the texture's orientation shows.
#include <cmath>
#include <cstdio>
#include <string>

#include "fixtures.h"

namespace {

constexpr int frame_count = 16;
constexpr double half_side = 22.0;
constexpr double pi = 3.14159265358979323846;
constexpr int tile = 32;  // skin tiles are 32 x 32, three across, two down

struct Vec {
    double x, y, z;
};

Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec scaled(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

struct Face {
    Vec normal, up;
};

// Outward normal and the direction that is up on the face's tile.
const Face faces[6] = {
    {{-1, 0, 0}, {0, 0, 1}}, {{0, -1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}},
    {{0, 1, 0}, {0, 0, 1}},  {{0, 0, 1}, {1, 0, 0}},  {{0, 0, -1}, {-1, 0, 0}},
};

// Corners of face `f` counter-clockwise seen from outside: bottom left,
// bottom right, top right, top left.
Vec corner(int f, int k) {
    const Vec n = faces[f].normal, u = faces[f].up, r = cross(u, n);
    const double sr = (k == 1 || k == 2) ? 1 : -1, su = (k >= 2) ? 1 : -1;
    return add(scaled(n, half_side), add(scaled(r, sr * half_side), scaled(u, su * half_side)));
}

// Turn about the model's vertical axis, stretch it, then tilt the top toward the viewer.
Vec place(Vec p, int frame) {
    const double turn = (25.0 + frame * 6.0) * pi / 180.0, tilt = -25.0 * pi / 180.0;
    const double stretch = 1.0 + 0.25 * sin(2.0 * pi * frame / frame_count);
    const Vec turned = {p.x * cos(turn) - p.y * sin(turn), p.x * sin(turn) + p.y * cos(turn), p.z * stretch};
    return {turned.x * cos(tilt) + turned.z * sin(tilt), turned.y, -turned.x * sin(tilt) + turned.z * cos(tilt)};
}

Md2Desc sample_model() {
    Md2Desc desc;
    desc.skin_names = {"sample.pcx"};
    for (int f = 0; f < 6; f++) {
        const int16_t x0 = static_cast<int16_t>((f % 3) * tile), y0 = static_cast<int16_t>((f / 3) * tile);
        const int16_t x1 = static_cast<int16_t>(x0 + tile), y1 = static_cast<int16_t>(y0 + tile);
        // Skin row 0 is the top of the image, so the tile's top edge has the smaller t.
        desc.tex_coords.push_back({x0, y1});
        desc.tex_coords.push_back({x1, y1});
        desc.tex_coords.push_back({x1, y0});
        desc.tex_coords.push_back({x0, y0});
        const int16_t a = static_cast<int16_t>(4 * f), b = a + 1, c = a + 2, d = a + 3;
        // Counter-clockwise from outside is the stored order; the file holds it reversed.
        desc.triangles.push_back({{c, b, a}, {c, b, a}});
        desc.triangles.push_back({{d, c, a}, {d, c, a}});
    }
    for (int frame = 0; frame < frame_count; frame++) {
        Vec placed[24];
        Vec low = {1e9, 1e9, 1e9}, high = {-1e9, -1e9, -1e9};
        for (int v = 0; v < 24; v++) {
            placed[v] = place(corner(v / 4, v % 4), frame);
            low = {fmin(low.x, placed[v].x), fmin(low.y, placed[v].y), fmin(low.z, placed[v].z)};
            high = {fmax(high.x, placed[v].x), fmax(high.y, placed[v].y), fmax(high.z, placed[v].z)};
        }
        Md2FrameDesc out;
        out.name = "turn" + std::to_string(frame);
        const double lows[3] = {low.x, low.y, low.z}, highs[3] = {high.x, high.y, high.z};
        for (int axis = 0; axis < 3; axis++) {
            out.scale[axis] = static_cast<float>((highs[axis] - lows[axis]) / 255.0);
            out.translate[axis] = static_cast<float>(lows[axis]);
        }
        for (const Vec &p : placed) {
            const double values[3] = {p.x, p.y, p.z};
            uint8_t packed[3];
            for (int axis = 0; axis < 3; axis++)
                packed[axis] = static_cast<uint8_t>(lround((values[axis] - lows[axis]) / out.scale[axis]));
            out.vertices.push_back({packed[0], packed[1], packed[2], 0});
        }
        desc.frames.push_back(out);
    }
    return desc;
}

PcxDesc sample_skin() {
    // Index 1 + 2f is face f's colour, 2 + 2f its darker shade, 255 white.
    const uint8_t colours[6][3] = {{220, 40, 40}, {40, 200, 60}, {50, 90, 230},
                                   {235, 200, 40}, {200, 60, 210}, {40, 210, 210}};
    std::array<uint8_t, 768> palette{};
    for (int f = 0; f < 6; f++)
        for (int c = 0; c < 3; c++) {
            palette[3 * (1 + 2 * f) + c] = colours[f][c];
            palette[3 * (2 + 2 * f) + c] = static_cast<uint8_t>(colours[f][c] / 3);
        }
    palette[3 * 255] = palette[3 * 255 + 1] = palette[3 * 255 + 2] = 255;

    const int width = 3 * tile, height = 2 * tile;
    std::vector<uint8_t> indices(static_cast<size_t>(width * height));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int f = (y / tile) * 3 + x / tile, u = x % tile, v = y % tile;
            const bool mark = u < 8 && v < 8;
            const bool dark = ((u / 8) + (v / 8)) % 2 == 1;
            indices[static_cast<size_t>(y * width + x)] =
                static_cast<uint8_t>(mark ? 255 : 1 + 2 * f + (dark ? 1 : 0));
        }
    return pcx_image(width, height, indices, palette);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_sample <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (!write_file(folder + "/sample.md2", md2_bytes(sample_model())) ||
        !write_file(folder + "/sample.pcx", pcx_bytes(sample_skin()))) {
        fprintf(stderr, "make_sample: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
