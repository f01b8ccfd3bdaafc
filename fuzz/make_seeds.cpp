// make_seeds - writes the fuzz targets' starting corpora.
//
//   make_seeds <folder>     writes <folder>/md2/*.md2 and <folder>/pcx/*.pcx
//
// A few valid files that reach every part of each loader, and the edge cases
// next to them (cut short, refused counts, runs cut at a line end), so the
// fuzzer starts from both sides of each test.
#include <sys/stat.h>  // Required for: mkdir()

#include <cmath>
#include <cstdio>
#include <string>

#include "fixtures.h"

namespace {

// The name becomes the file name, with write_all adding the folder and extension.
struct Seed {
    const char *name;
    Bytes bytes;
};

// Fixed scale and translate, vertex bytes derived from the index and shift, with the cast wrapping
// at 256: v = 2, shift 9 gives b = 83 and the vertex {83, 9, 172, 0}.
Md2FrameDesc frame(uint8_t shift, size_t vertex_count) {
    Md2FrameDesc f;
    f.scale[0] = 0.5f;
    f.scale[1] = 0.25f;
    f.scale[2] = 2.0f;
    f.translate[0] = -10.0f;
    f.translate[2] = 3.5f;
    for (size_t v = 0; v < vertex_count; v++) {
        const auto b = static_cast<uint8_t>(v * 37 + shift);
        f.vertices.push_back({b, static_cast<uint8_t>(b ^ 0x5A), static_cast<uint8_t>(255 - b), 0});
    }
    return f;
}

// Two frames of a square made of two triangles sharing an edge.
Md2Desc square() {
    Md2Desc d;
    d.skin_names = {"skin.pcx"};
    d.tex_coords = {{0, 0}, {15, 0}, {15, 15}, {0, 15}};
    // The two triangles share vertices 0 and 2, and each texture index equals its vertex index.
    d.triangles = {{{0, 1, 2}, {0, 1, 2}}, {{0, 2, 3}, {0, 2, 3}}};
    // Different shifts give the two frames different vertex positions.
    d.frames = {frame(0, 4), frame(9, 4)};
    return d;
}

std::vector<Seed> md2_seeds() {
    std::vector<Seed> seeds;
    seeds.push_back({"square", md2_bytes(square())});

    Md2Desc with_trailing = square();
    with_trailing.skin_names.push_back("second.pcx");
    with_trailing.trailing = Bytes(32, 0xAB);
    seeds.push_back({"two_skins_trailing", md2_bytes(with_trailing)});

    seeds.push_back({"header_only", md2_bytes(Md2Desc{})});

    // Six vertices in one frame but no triangles.
    Md2Desc unused_vertices;
    unused_vertices.frames = {frame(3, 6)};
    seeds.push_back({"no_triangles", md2_bytes(unused_vertices)});

    Md2Desc no_frames = square();
    no_frames.frames.clear();
    // The vertex count is set explicitly, since there is no frame left to take it from.
    no_frames.num_vertices = 4;
    seeds.push_back({"no_frames", md2_bytes(no_frames)});

    Bytes cut = md2_bytes(square());
    // Drops the final three bytes of an otherwise valid square.
    cut.resize(cut.size() - 3);
    seeds.push_back({"cut_in_last_frame", cut});

    Bytes header_cut = md2_bytes(square());
    header_cut.resize(40);
    seeds.push_back({"header_cut", header_cut});

    Bytes negative = md2_bytes(square());
    // Overwrites only the triangle count field, leaving the rest of the valid square in place.
    put_i32(negative, MD2_NUM_TRIANGLES, -1);
    seeds.push_back({"negative_triangles", negative});

    Md2Desc bad_index = square();
    // Index 4 is one past the last of the four vertices per frame.
    bad_index.triangles[1].vertex[2] = 4;
    seeds.push_back({"vertex_index_past_end", md2_bytes(bad_index)});

    Md2Desc bad_tex = square();
    bad_tex.triangles[0].tex_coord[0] = -1;
    seeds.push_back({"tex_index_negative", md2_bytes(bad_tex)});

    Md2Desc not_finite = square();
    not_finite.frames[1].scale[0] = INFINITY;
    not_finite.frames[1].translate[1] = NAN;
    seeds.push_back({"not_finite", md2_bytes(not_finite)});

    // Past the first 64 KiB that a pipe's copy starts with, so it must grow.
    Md2Desc big;
    big.tex_coords = {{0, 0}};
    // 17000 vertices; the triangle uses the first, the last (16999) and one in the middle.
    big.frames = {frame(1, 17000)};
    big.triangles = {{{0, 16999, 8500}, {0, 0, 0}}};
    seeds.push_back({"big_frame", md2_bytes(big)});

    Bytes huge(68, 0);
    // 68 zero bytes with only the frame count set, to the largest 32-bit signed value.
    put_i32(huge, MD2_NUM_FRAMES, 2147483647);
    seeds.push_back({"huge_frame_count", huge});
    return seeds;
}

// Entry i holds (i, 255 - i, i * 7 wrapped at 256): i = 40 gives (40, 215, 24).
std::array<uint8_t, 768> ramp_palette() {
    std::array<uint8_t, 768> p{};
    for (size_t i = 0; i < 256; i++) {
        p[3 * i] = static_cast<uint8_t>(i);
        p[3 * i + 1] = static_cast<uint8_t>(255 - i);
        p[3 * i + 2] = static_cast<uint8_t>(i * 7);
    }
    return p;
}

// The data is stored exactly as given, without encoding, and xmax and ymax are inclusive, hence
// width - 1 and height - 1.
PcxDesc raw_image(int width, int height, Bytes data) {
    PcxDesc d;
    d.xmax = static_cast<uint16_t>(width - 1);
    d.ymax = static_cast<uint16_t>(height - 1);
    d.data = std::move(data);
    d.palette = ramp_palette();
    return d;
}

PcxDesc pattern(int width, int height) {
    std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
    // Index i = 7 gives (7 / 3) * 41 = 82, plus 200 because 7 % 7 is 0, so 282 wrapped to 26.
    for (size_t i = 0; i < indices.size(); i++) indices[i] = static_cast<uint8_t>((i / 3) * 41 + (i % 7 == 0 ? 200 : 0));
    return pcx_image(width, height, indices, ramp_palette());
}

std::vector<Seed> pcx_seeds() {
    std::vector<Seed> seeds;
    seeds.push_back({"runs_2x2", pcx_bytes(raw_image(2, 2, {0xC2, 0x07, 0x05, 0xC1, 0xC8}))});
    seeds.push_back({"run_cut_3x2", pcx_bytes(raw_image(3, 2, {0xC5, 0x09, 0x04, 0x04, 0x04}))});
    seeds.push_back({"empty_run_1x1", pcx_bytes(raw_image(1, 1, {0xC0, 0x33, 0x05}))});
    seeds.push_back({"pattern_13x9", pcx_bytes(pattern(13, 9))});
    // Wider than a texture may be: the resample skips columns.
    seeds.push_back({"wide_600x2", pcx_bytes(pattern(600, 2))});

    PcxDesc offset = pattern(10, 1);
    offset.xmin = 10;
    offset.xmax = 19;
    offset.ymin = 5;
    offset.ymax = 5;
    seeds.push_back({"offset_bounds", pcx_bytes(offset)});

    PcxDesc long_lines = raw_image(5, 2, {});
    long_lines.bytes_per_line = 8;
    long_lines.data = pcx_encode(std::vector<uint8_t>(10, 0x21), 5, 2, 8);
    seeds.push_back({"long_lines", pcx_bytes(long_lines)});

    PcxDesc gap = pattern(4, 4);
    // 17 filler bytes placed in the gap field.
    gap.gap = Bytes(17, 0x99);
    seeds.push_back({"gap_before_marker", pcx_bytes(gap)});

    PcxDesc no_marker = pattern(4, 4);
    no_marker.marker = 11;
    seeds.push_back({"wrong_marker", pcx_bytes(no_marker)});

    PcxDesc cut = pattern(13, 9);
    cut.has_palette = false;
    Bytes cut_bytes = pcx_bytes(cut);
    // Without a palette, dropping the last 5 bytes cuts into the image data itself.
    cut_bytes.resize(cut_bytes.size() - 5);
    seeds.push_back({"data_cut", cut_bytes});

    PcxDesc planes = pattern(4, 4);
    planes.planes = 3;
    seeds.push_back({"three_planes", pcx_bytes(planes)});

    PcxDesc version = pattern(4, 4);
    version.version = 4;
    seeds.push_back({"version_4", pcx_bytes(version)});

    PcxDesc inverted = pattern(4, 4);
    // xmin above xmax gives a width of 2 - 5 + 1 = -2.
    inverted.xmin = 5;
    inverted.xmax = 2;
    seeds.push_back({"width_below_1", pcx_bytes(inverted)});

    // Four bytes, far shorter than any header.
    seeds.push_back({"four_bytes", Bytes{10, 5, 1, 8}});
    return seeds;
}

// mkdir's result is not checked, so a folder that already exists is fine; the first write that
// fails stops the rest.
bool write_all(const std::string &folder, const char *extension, const std::vector<Seed> &seeds) {
    mkdir(folder.c_str(), 0755);
    for (const Seed &seed : seeds) {
        const std::string path = folder + "/" + seed.name + extension;
        if (!write_file(path, seed.bytes)) {
            fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    mkdir(folder.c_str(), 0755);
    // If the md2 seeds fail, the pcx seeds are never written; exit code 1 means a write failed, 2
    // a wrong argument count.
    const bool ok = write_all(folder + "/md2", ".md2", md2_seeds()) &&
                    write_all(folder + "/pcx", ".pcx", pcx_seeds());
    return ok ? 0 : 1;
}
