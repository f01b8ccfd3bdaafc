// fixtures.cpp - MD2 and PCX file writers.
#include "fixtures.h"

#include <cstdio>
#include <cstring>

namespace {

// Writes the value low byte first, as every MD2 integer is stored; for example 68 becomes 44 00 00
// 00.
void append_i32(Bytes &out, int32_t value) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

void append_i16(Bytes &out, int16_t value) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value)));
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
}

// Copies the float's bits with memcpy rather than a pointer cast, then stores them as a 32-bit
// integer, so floats share the little-endian byte order of integers.
void append_f32(Bytes &out, float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    append_i32(out, static_cast<int32_t>(bits));
}

// Writes a fixed-width field that is zero-padded on the right; a longer name is cut at `width`,
// and a name that fills the field gets no terminating zero.
void append_name(Bytes &out, const std::string &name, size_t width) {
    for (size_t i = 0; i < width; i++) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

}  // namespace

// Overwrites bytes already written without growing the buffer; `at` throws std::out_of_range if
// the four bytes run past the end.
void put_i32(Bytes &bytes, size_t offset, int32_t value) {
    for (int i = 0; i < 4; i++) bytes.at(offset + i) = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

void put_u16(Bytes &bytes, size_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void put_f32(Bytes &bytes, size_t offset, float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    put_i32(bytes, offset, static_cast<int32_t>(bits));
}

Bytes md2_bytes(const Md2Desc &desc) {
    // An explicit count of zero or more wins, even when it disagrees with the frames. At -1, the
    // vertex count of the first frame is used, or 0 when there are no frames.
    const int32_t num_vertices = desc.num_vertices >= 0 ? desc.num_vertices
                                 : desc.frames.empty() ? 0
                                                       : static_cast<int32_t>(desc.frames[0].vertices.size());
    // Each frame holds three scale floats, three translate floats and a 16-byte name (40 bytes),
    // then 4 bytes per vertex. With 24 vertices, that is 136 bytes.
    const int32_t frame_size = 40 + 4 * num_vertices;
    const int32_t num_skins = static_cast<int32_t>(desc.skin_names.size());
    const int32_t num_tex = static_cast<int32_t>(desc.tex_coords.size());
    const int32_t num_tris = static_cast<int32_t>(desc.triangles.size());
    const int32_t num_frames = static_cast<int32_t>(desc.frames.size());
    // The header is 17 int32 fields, 68 bytes, so the skins start right after it.
    const int32_t ofs_skins = 68;
    const int32_t ofs_tex = ofs_skins + 64 * num_skins;
    const int32_t ofs_tris = ofs_tex + 4 * num_tex;
    const int32_t ofs_frames = ofs_tris + 12 * num_tris;
    // The lumps lie back to back in file order. With 1 skin, 24 tex coords, 12 triangles and 16
    // frames of 136 bytes, the offsets are 132, 228, 372 and 2548.
    const int32_t ofs_gl = ofs_frames + frame_size * num_frames;
    const int32_t ofs_end = ofs_gl + static_cast<int32_t>(desc.trailing.size());

    Bytes out;
    out.reserve(static_cast<size_t>(ofs_end));
    append_i32(out, 0x32504449);  // "IDP2"
    append_i32(out, 8);
    append_i32(out, 256);
    append_i32(out, 256);
    append_i32(out, frame_size);
    append_i32(out, num_skins);
    append_i32(out, num_vertices);
    append_i32(out, num_tex);
    append_i32(out, num_tris);
    // The GL command count is the trailing size divided by 4, rounded down, so a size that is not
    // a multiple of 4 counts fewer bytes than are written.
    append_i32(out, static_cast<int32_t>(desc.trailing.size() / 4));
    append_i32(out, num_frames);
    // The offsets are written in the order of the MD2_OFS_* fields, from 44 to 64.
    for (int32_t offset : {ofs_skins, ofs_tex, ofs_tris, ofs_frames, ofs_gl, ofs_end}) append_i32(out, offset);

    for (const std::string &name : desc.skin_names) append_name(out, name, 64);
    for (const Md2TexCoordDesc &tc : desc.tex_coords) {
        append_i16(out, tc.s);
        append_i16(out, tc.t);
    }
    for (const Md2TriangleDesc &tri : desc.triangles) {
        for (int16_t v : tri.vertex) append_i16(out, v);
        for (int16_t t : tri.tex_coord) append_i16(out, t);
    }
    for (const Md2FrameDesc &frame : desc.frames) {
        for (float s : frame.scale) append_f32(out, s);
        for (float t : frame.translate) append_f32(out, t);
        append_name(out, frame.name, 16);
        // Each frame's vertices are written as given; a frame whose length differs from
        // num_vertices leaves the header's frame_size and offsets out of step with the bytes.
        for (const Md2PackedVertexDesc &v : frame.vertices) {
            out.push_back(v.x);
            out.push_back(v.y);
            out.push_back(v.z);
            out.push_back(v.normal_index);
        }
    }
    out.insert(out.end(), desc.trailing.begin(), desc.trailing.end());
    return out;
}

Bytes pcx_bytes(const PcxDesc &desc) {
    // Header fields that are not set below stay zero.
    Bytes out(128, 0);
    // Reserved up front: the file's size is known, and GCC 12 at -O3 otherwise
    // mistakes the inserts below for writes past the 128-byte header (-Warray-bounds).
    out.reserve(128 + desc.data.size() + desc.gap.size() + 769);
    out[0] = desc.manufacturer;
    out[1] = desc.version;
    out[2] = desc.encoding;
    out[3] = desc.bits_per_pixel;
    put_u16(out, 4, desc.xmin);
    put_u16(out, 6, desc.ymin);
    put_u16(out, 8, desc.xmax);
    put_u16(out, 10, desc.ymax);
    put_u16(out, 12, 72);  // horizontal and vertical resolution, unused
    put_u16(out, 14, 72);
    out[65] = desc.planes;
    const int width = static_cast<int>(desc.xmax) - static_cast<int>(desc.xmin) + 1;
    // The bounds are inclusive, so xmin 0 and xmax 4 give a width of 5, padded to 6; a width of
    // zero or less gives 0.
    const int even_width = width > 0 ? (width + 1) / 2 * 2 : 0;
    put_u16(out, 66, desc.bytes_per_line ? desc.bytes_per_line : static_cast<uint16_t>(even_width));
    put_u16(out, 68, 1);  // palette type: colour
    out.insert(out.end(), desc.data.begin(), desc.data.end());
    out.insert(out.end(), desc.gap.begin(), desc.gap.end());
    if (desc.has_palette) {
        out.push_back(desc.marker);
        out.insert(out.end(), desc.palette.begin(), desc.palette.end());
    }
    return out;
}

Bytes pcx_encode(const std::vector<uint8_t> &indices, int width, int height, int bytes_per_line) {
    // Uses the same even rounding as pcx_bytes, so a default header and the default encoding
    // agree.
    if (bytes_per_line <= 0) bytes_per_line = (width + 1) / 2 * 2;
    Bytes out;
    std::vector<uint8_t> line(static_cast<size_t>(bytes_per_line));
    for (int row = 0; row < height; row++) {
        for (int c = 0; c < bytes_per_line; c++)
            line[c] = c < width ? indices[static_cast<size_t>(row) * width + c] : 0;
        for (int c = 0; c < bytes_per_line;) {
            int run = 1;
            while (c + run < bytes_per_line && run < 63 && line[c + run] == line[c]) run++;
            // A lone byte of 0xC0 or above would be read as a count, so it goes out as a run of
            // one: 0xC5 becomes C1 C5.
            if (run > 1 || line[c] >= 0xC0) {
                out.push_back(static_cast<uint8_t>(0xC0 | run));
                out.push_back(line[c]);
            } else {
                out.push_back(line[c]);
            }
            c += run;
        }
    }
    return out;
}

PcxDesc pcx_image(int width, int height, const std::vector<uint8_t> &indices,
                  const std::array<uint8_t, 768> &palette) {
    PcxDesc desc;
    // The maxima are inclusive, so a width of 96 gives an xmax of 95; bytes_per_line stays 0, and
    // pcx_bytes derives the same even width that pcx_encode used.
    desc.xmax = static_cast<uint16_t>(width - 1);
    desc.ymax = static_cast<uint16_t>(height - 1);
    desc.data = pcx_encode(indices, width, height);
    desc.palette = palette;
    return desc;
}

bool write_file(const std::string &path, const Bytes &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return false;
    // An empty vector may have no buffer, and fwrite wants one even for 0 bytes.
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs on every path after fopen succeeds, and its result counts because buffered data
    // may fail to reach the file only at close.
    return fclose(file) == 0 && ok;
}
