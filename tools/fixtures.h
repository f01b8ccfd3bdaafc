// fixtures.h - writers of MD2 and PCX files from an in-memory description.
//
// Tests, the sample model, the benchmarks and the fuzz seeds all make the
// exact small files they need with these; no binary fixture is checked in.
// Everything is written as the reader expects it: little-endian, lumps back to
// back. Malformed files are made by editing the bytes afterwards (put_i32,
// put_u16, resize).
#ifndef MORVEX_FIXTURES_H
#define MORVEX_FIXTURES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// ---- MD2 -------------------------------------------------------------------

struct Md2TexCoordDesc {
    int16_t s, t;
};

// In file order: the reader stores the corners reversed.
struct Md2TriangleDesc {
    int16_t vertex[3];
    int16_t tex_coord[3];
};

struct Md2PackedVertexDesc {
    uint8_t x, y, z, normal_index;
};

struct Md2FrameDesc {
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float translate[3] = {0.0f, 0.0f, 0.0f};
    std::string name = "frame";
    std::vector<Md2PackedVertexDesc> vertices;
};

struct Md2Desc {
    std::vector<std::string> skin_names;
    std::vector<Md2TexCoordDesc> tex_coords;
    std::vector<Md2TriangleDesc> triangles;
    std::vector<Md2FrameDesc> frames;
    int32_t num_vertices = -1;  // -1: the size of the first frame (0 without frames)
    Bytes trailing;             // written after the last frame (GL commands or anything)
};

// Header field offsets, for editing a written file.
enum Md2HeaderOffset {
    MD2_IDENT = 0, MD2_VERSION = 4, MD2_SKIN_WIDTH = 8, MD2_SKIN_HEIGHT = 12,
    MD2_FRAME_SIZE = 16, MD2_NUM_SKINS = 20, MD2_NUM_VERTICES = 24, MD2_NUM_TEX_COORDS = 28,
    MD2_NUM_TRIANGLES = 32, MD2_NUM_GL_COMMANDS = 36, MD2_NUM_FRAMES = 40,
    MD2_OFS_SKINS = 44, MD2_OFS_TEX_COORDS = 48, MD2_OFS_TRIANGLES = 52, MD2_OFS_FRAMES = 56,
    MD2_OFS_GL_COMMANDS = 60, MD2_OFS_END = 64,
};

// A complete file with a conventional header ("IDP2", version 8, true offsets).
Bytes md2_bytes(const Md2Desc &desc);

// ---- PCX -------------------------------------------------------------------

struct PcxDesc {
    uint8_t manufacturer = 10, version = 5, encoding = 1, bits_per_pixel = 8;
    uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    uint8_t planes = 1;
    uint16_t bytes_per_line = 0;  // 0: the width rounded up to even, as PCX writers do
    Bytes data;                   // the RLE pixel data, exactly as written at offset 128
    Bytes gap;                    // bytes between the data and the palette marker
    bool has_palette = true;      // marker and palette at the end
    uint8_t marker = 12;
    std::array<uint8_t, 768> palette{};
};

// A complete file: 128-byte header, data, gap, marker, palette.
Bytes pcx_bytes(const PcxDesc &desc);

// Run-length encodes `indices` (width x height, rows in order) the way PCX
// writers do: each line padded with zeros to `bytes_per_line` (0: the width
// rounded up to even), runs of up to 63, values of 0xC0 and above always as runs.
Bytes pcx_encode(const std::vector<uint8_t> &indices, int width, int height, int bytes_per_line = 0);

// A valid image: header for width x height, the encoded indices, the palette.
PcxDesc pcx_image(int width, int height, const std::vector<uint8_t> &indices,
                  const std::array<uint8_t, 768> &palette);

// ---- bytes and files ---------------------------------------------------------

void put_i32(Bytes &bytes, size_t offset, int32_t value);
void put_u16(Bytes &bytes, size_t offset, uint16_t value);
void put_f32(Bytes &bytes, size_t offset, float value);

// Writes `bytes` to `path`; returns false when the file cannot be written.
bool write_file(const std::string &path, const Bytes &bytes);

#endif
