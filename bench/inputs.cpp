// inputs.cpp - the benchmark's input files, written at start with the
// project's fixture writers (no file is checked in).
//
// Models are tubes bent into a ring that faces the viewer, animated by a
// breathing cross-section and a turn in the window's plane, so that every
// frame has its own positions and normals and fills a fair part of the
// window:
//   typical  200 frames, 350 vertices, 650 triangles: an open tube, 25 around
//            and 14 rings over 300 degrees (a model of the usual size)
//   largest  512 frames, 2,048 vertices, 4,096 triangles: a closed ring, 32
//            around and 64 rings (the limits of an ordinary MD2)
//   tiny     1 frame, one triangle: the viewer's fixed start-up cost
// Skins are 8-bit PCX images whose palette has no black entry, so anything
// drawn shows against the black background:
//   skin256, skin512    32 x 32 tiles, alternately flat (runs) and noisy (mostly literals)
//   runs4096            4,096 x 4,096, every row one value: runs of 63
//   literals4096        4,096 x 4,096, random values below 0xC0, no two neighbours
//                       equal: every byte of the data is one pixel
//   runs16384           16,384 x 16,384 like runs4096 (8.5 MB for 268 MB of pixels):
//                       what load_skin holds at its peak
//   tiny_pcx            2 x 2
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench.h"
#include "fixtures.h"

namespace {

constexpr double pi = 3.14159265358979323846;

struct TubeShape {
    int around, rings;
    bool closed;        // the last ring joins the first
    double sweep;       // degrees of the ring the rings cover
    int frames;
};

// Stored corner order counter-clockwise seen from outside, so front faces are
// the outer surface; the file holds every triangle's corners reversed.
Md2Desc tube_model(const TubeShape &shape) {
    const double ring_radius = 27.0, tube_radius = 9.0;
    // Spans between rings; an open tube has one fewer than it has rings.
    const int spans = shape.closed ? shape.rings : shape.rings - 1;
    Md2Desc desc;
    desc.skin_names = {"skin.pcx"};
    const auto index = [&](int ring, int step) {
        return static_cast<int16_t>((ring % shape.rings) * shape.around + step % shape.around);
    };
    for (int ring = 0; ring < shape.rings; ring++)
        for (int step = 0; step < shape.around; step++)
            desc.tex_coords.push_back({static_cast<int16_t>(step * 256 / shape.around),
                                       static_cast<int16_t>(ring * 256 / shape.rings)});
    for (int ring = 0; ring < spans; ring++)
        for (int step = 0; step < shape.around; step++) {
            const int16_t a = index(ring, step), b = index(ring + 1, step);
            const int16_t c = index(ring + 1, step + 1), d = index(ring, step + 1);
            desc.triangles.push_back({{c, b, a}, {c, b, a}});
            desc.triangles.push_back({{d, c, a}, {d, c, a}});
        }

    for (int frame = 0; frame < shape.frames; frame++) {
        const double phase = 2.0 * pi * frame / shape.frames;
        const double radius = tube_radius * (1.0 + 0.25 * sin(phase));
        std::vector<double> position;
        double low[3] = {1e9, 1e9, 1e9}, high[3] = {-1e9, -1e9, -1e9};
        for (int ring = 0; ring < shape.rings; ring++) {
            // The ring lies in the model's y-z plane, which the starting view shows face on.
            const double theta = shape.sweep * pi / 180.0 * ring / spans + phase;
            const double cy = cos(theta), cz = sin(theta);
            for (int step = 0; step < shape.around; step++) {
                const double phi = 2.0 * pi * step / shape.around;
                const double p[3] = {radius * sin(phi), (ring_radius + radius * cos(phi)) * cy,
                                     (ring_radius + radius * cos(phi)) * cz};
                for (int axis = 0; axis < 3; axis++) {
                    position.push_back(p[axis]);
                    low[axis] = fmin(low[axis], p[axis]);
                    high[axis] = fmax(high[axis], p[axis]);
                }
            }
        }
        Md2FrameDesc out;
        out.name = "frame" + std::to_string(frame);
        for (int axis = 0; axis < 3; axis++) {
            out.scale[axis] = static_cast<float>((high[axis] - low[axis]) / 255.0);
            out.translate[axis] = static_cast<float>(low[axis]);
        }
        for (size_t v = 0; v < position.size() / 3; v++) {
            uint8_t packed[3];
            for (int axis = 0; axis < 3; axis++)
                packed[axis] = static_cast<uint8_t>(
                    lround((position[3 * v + axis] - low[axis]) / out.scale[axis]));
            out.vertices.push_back({packed[0], packed[1], packed[2], 0});
        }
        desc.frames.push_back(out);
    }
    return desc;
}

Md2Desc tiny_model() {
    Md2Desc desc;
    desc.tex_coords = {{0, 0}, {1, 0}, {0, 1}};
    // Stored reversed, (2, 1, 0) runs counter-clockwise in the starting view.
    desc.triangles = {{{0, 1, 2}, {0, 1, 2}}};
    Md2FrameDesc frame;
    frame.scale[0] = frame.scale[1] = frame.scale[2] = 0.2f;
    frame.translate[0] = frame.translate[1] = frame.translate[2] = -25.0f;
    frame.vertices = {{128, 0, 0, 0}, {128, 255, 0, 0}, {128, 0, 255, 0}};
    desc.frames = {frame};
    return desc;
}

// Colours of at least 64 in every channel: no entry is black.
std::array<uint8_t, 768> bright_palette() {
    std::array<uint8_t, 768> palette{};
    for (int k = 0; k < 256; k++) {
        palette[3 * k + 0] = static_cast<uint8_t>(64 + (k * 37) % 192);
        palette[3 * k + 1] = static_cast<uint8_t>(64 + (k * 91) % 192);
        palette[3 * k + 2] = static_cast<uint8_t>(64 + (k * 53) % 192);
    }
    return palette;
}

// A small fixed generator: the inputs are the same on every run and machine.
struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

std::vector<uint8_t> tiled_skin(int side) {
    std::vector<uint8_t> indices(static_cast<size_t>(side) * side);
    Random random{12345};
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const int tile = (y / 32) * (side / 32) + x / 32;
            const uint8_t base = static_cast<uint8_t>((tile * 29) % 256);
            const bool noisy = ((x / 32) + (y / 32)) % 2 == 1;
            indices[static_cast<size_t>(y) * side + x] =
                noisy ? static_cast<uint8_t>(base + random.next() % 16) : base;
        }
    return indices;
}

std::vector<uint8_t> literals_image(int side) {
    std::vector<uint8_t> indices(static_cast<size_t>(side) * side);
    Random random{987654321};
    uint8_t previous = 0;
    for (size_t p = 0; p < indices.size(); p++) {
        uint8_t value = static_cast<uint8_t>(random.next() % 0xC0);
        // Equal neighbours would be written as a run of two.
        if (p % static_cast<size_t>(side) != 0 && value == previous)
            value = static_cast<uint8_t>((value + 1) % 0xC0);
        indices[p] = previous = value;
    }
    return indices;
}

// Every row one value, changing every 64 rows: runs of 63. Encoded a row at a
// time, so that the whole image is never in memory.
Bytes runs_file(int side) {
    PcxDesc desc;
    desc.xmax = desc.ymax = static_cast<uint16_t>(side - 1);
    desc.palette = bright_palette();
    for (int y = 0; y < side; y++) {
        const Bytes row = pcx_encode(std::vector<uint8_t>(static_cast<size_t>(side),
                                                          static_cast<uint8_t>((y / 64) % 0xC0)),
                                     side, 1);
        desc.data.insert(desc.data.end(), row.begin(), row.end());
    }
    return pcx_bytes(desc);
}

bool write_md2(const std::string &folder, const std::string &key, const std::string &label,
               const Md2Desc &desc, BenchFile *file) {
    const Bytes bytes = md2_bytes(desc);
    file->key = key;
    file->label = label;
    file->path = folder + "/" + key + ".md2";
    file->file_bytes = static_cast<int64_t>(bytes.size());
    file->frames = static_cast<int32_t>(desc.frames.size());
    file->vertices = desc.frames.empty() ? 0 : static_cast<int32_t>(desc.frames[0].vertices.size());
    file->triangles = static_cast<int32_t>(desc.triangles.size());
    // The vertex records, the frame table's pointers, the triangle records.
    file->model_bytes = static_cast<int64_t>(file->frames) * file->vertices * int64_t{sizeof(Vertex)} +
                        static_cast<int64_t>(file->frames) * int64_t{sizeof(Vertex *)} +
                        static_cast<int64_t>(file->triangles) * int64_t{sizeof(Triangle)};
    return write_file(file->path, bytes);
}

bool write_pcx_bytes(const std::string &folder, const std::string &key, const std::string &label,
                     int side, const Bytes &bytes, BenchFile *file) {
    file->key = key;
    file->label = label;
    file->path = folder + "/" + key + ".pcx";
    file->file_bytes = static_cast<int64_t>(bytes.size());
    file->pixels = static_cast<int64_t>(side) * side;
    return write_file(file->path, bytes);
}

bool write_pcx(const std::string &folder, const std::string &key, const std::string &label,
               int side, const std::vector<uint8_t> &indices, BenchFile *file) {
    return write_pcx_bytes(folder, key, label, side, pcx_bytes(pcx_image(side, side, indices, bright_palette())),
                           file);
}

}  // namespace

bool write_inputs(BenchInputs *inputs) {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvex-bench-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        perror("morvex_bench: mkdtemp");
        return false;
    }
    const std::string folder = inputs->folder = buffer.data();
    const bool ok =
        write_md2(folder, "typical", "typical", tube_model({25, 14, false, 300.0, 200}),
                  &inputs->typical_md2) &&
        write_md2(folder, "largest", "largest", tube_model({32, 64, true, 360.0, 512}),
                  &inputs->largest_md2) &&
        write_md2(folder, "tiny", "tiny", tiny_model(), &inputs->tiny_md2) &&
        write_pcx(folder, "skin256", "256x256 skin", 256, tiled_skin(256), &inputs->skin256) &&
        write_pcx(folder, "skin512", "512x512 skin", 512, tiled_skin(512), &inputs->skin512) &&
        write_pcx_bytes(folder, "runs4096", "4096x4096 runs", 4096, runs_file(4096), &inputs->runs4096) &&
        write_pcx(folder, "literals4096", "4096x4096 literals", 4096, literals_image(4096),
                  &inputs->literals4096) &&
        write_pcx_bytes(folder, "runs16384", "16384x16384 runs", 16384, runs_file(16384),
                        &inputs->runs16384) &&
        write_pcx(folder, "tiny_pcx", "2x2 skin", 2, {1, 2, 3, 4}, &inputs->tiny_pcx);
    if (!ok) fprintf(stderr, "morvex_bench: cannot write the inputs into %s\n", folder.c_str());
    return ok;
}

void remove_inputs(const BenchInputs &inputs) {
    std::error_code ignored;
    if (!inputs.folder.empty()) std::filesystem::remove_all(inputs.folder, ignored);
}
