// md2.cpp - MD2 model reader.
//
// The file, every field little-endian, read front to back without seeking:
//
//   header       68 bytes: 17 int32; used are the skin count (offset 20), the
//                vertex count (24), the texture-coordinate count (28), the
//                triangle count (32) and the frame count (40)
//   skin names   64 bytes each                       read past, not interpreted
//   tex coords   int16 s, int16 t                    4 bytes each
//   triangles    int16 vertex[3], int16 tex[3]       12 bytes each
//   frames       float scale[3], float translate[3], char name[16],
//                then per vertex uint8 x, y, z, normal index
//                                                    40 + 4 x vertex count each
//
// The lumps are found from the counts alone: the header's offsets, its frame
// size, the identification and the version are never looked at, and nothing
// after the last frame is read. The bytes the counts declare are read into
// one buffer, and the model is built from it.
//
// Refused (result 0, nothing left allocated): a file that ends before the lumps
// its counts declare, a negative count, more than 2^26 frames x triangles, a
// triangle whose vertex index or texture-coordinate index lies outside its
// lump, and a failed allocation.
#include "model.h"

#include <sys/stat.h>  // Required for: fstat(), S_ISREG

#include <climits>  // Required for: INT_MAX
#include <cstdlib>  // Required for: malloc(), calloc(), realloc(), free()
#include <cstring>  // Required for: memcpy()

namespace {

constexpr int64_t header_bytes = 68;
constexpr int64_t skin_name_bytes = 64;
constexpr int64_t tex_coord_bytes = 4;
constexpr int64_t file_triangle_bytes = 12;
constexpr int64_t frame_header_bytes = 40;
constexpr int64_t packed_vertex_bytes = 4;

// The normals cost frames x triangles, and a file buys a triangle for 12 bytes
// and a frame for 40: without a bound a file of a few megabytes keeps the
// loader busy for minutes. 2^26 is 32 times the 512 frames of 4,096 triangles
// that the format's usual tools allow.
constexpr int64_t max_frames_times_triangles = int64_t{1} << 26;

struct Md2Counts {
    int32_t skins, vertices, tex_coords, triangles, frames;
};

// What a load has taken so far; released as a whole on any refusal.
struct Md2Load {
    uint8_t *lumps = nullptr;    // the bytes after the header, as the counts declare them
    Vertex **frames = nullptr;   // calloc'ed, so unfilled entries are null
    int32_t frame_count = 0;
    Triangle *triangles = nullptr;
};

int32_t get_i32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// Sign-extends: 0xFFFF reads as -1.
int32_t get_i16(const uint8_t *p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

float get_f32(const uint8_t *p) {
    const uint32_t bits = static_cast<uint32_t>(get_i32(p));
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// total + count * size, saturating at INT64_MAX; count and size are never
// negative. Saturation is enough: no file is that large, so it is refused.
int64_t add_product(int64_t total, int64_t count, int64_t size) {
    if (count != 0 && size > (INT64_MAX - total) / count) return INT64_MAX;
    return total + count * size;
}

int64_t frame_bytes(const Md2Counts &c) {
    return frame_header_bytes + packed_vertex_bytes * c.vertices;
}

// The bytes the counts declare after the header.
int64_t declared_lump_bytes(const Md2Counts &c) {
    int64_t total = add_product(0, c.skins, skin_name_bytes);
    total = add_product(total, c.tex_coords, tex_coord_bytes);
    total = add_product(total, c.triangles, file_triangle_bytes);
    return add_product(total, c.frames, frame_bytes(c));
}

// malloc that never answers a request for zero bytes with null, so that null
// always means failure. Sizes are formed in 64 bits by the caller.
void *allocate(int64_t count, int64_t size) {
    const int64_t bytes = add_product(0, count, size);
    if (bytes == INT64_MAX) return nullptr;
    return malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
}

// Reads exactly `size` bytes through read_block, in pieces that fit its int count.
bool read_exact(FILE *file, void *buffer, int64_t size) {
    auto *out = static_cast<uint8_t *>(buffer);
    while (size > 0) {
        const int piece = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        const int got = read_block(file, out, piece);
        if (got != piece) return false;
        out += piece;
        size -= piece;
    }
    return true;
}

// The bytes a regular file holds after the current position, or -1 for a
// stream that cannot tell (a pipe, a character device).
int64_t bytes_left_in_file(FILE *file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const long position = ftell(file);
    if (position < 0) return -1;
    return static_cast<int64_t>(info.st_size) - position;
}

// Copies up to `wanted` bytes of a stream of unknown size into memory, growing
// the copy only as bytes arrive, so that a short pipe costs what it holds and
// not what its header claims. Returns the number of bytes copied; *copy is
// null when memory ran out.
int64_t copy_stream(FILE *file, int64_t wanted, uint8_t **copy) {
    uint8_t *buffer = nullptr;
    int64_t capacity = 0, used = 0;
    while (used < wanted) {
        if (used == capacity) {
            const int64_t grown = capacity == 0 ? 65536 : capacity * 2;
            capacity = grown < wanted ? grown : wanted;
            auto *bigger = static_cast<uint8_t *>(realloc(buffer, static_cast<size_t>(capacity)));
            if (!bigger) {
                free(buffer);
                *copy = nullptr;
                return 0;
            }
            buffer = bigger;
        }
        const int64_t room = capacity - used;
        const int piece = room > INT_MAX ? INT_MAX : static_cast<int>(room);
        const int got = read_block(file, buffer + used, piece);
        used += got;
        if (got < piece) break;
    }
    *copy = buffer;
    return used;
}

// Reads the header, stores its counts, and reads the lumps they declare into
// load.lumps. False when the file is refused.
bool read_file(FILE *file, Md2Counts &c, Md2Load &load, int32_t *num_frames,
               int32_t *num_vertices, int32_t *num_triangles) {
    uint8_t header[header_bytes];
    if (!read_exact(file, header, header_bytes)) return false;
    c = {get_i32(header + 20), get_i32(header + 24), get_i32(header + 28), get_i32(header + 32),
         get_i32(header + 40)};
    *num_frames = c.frames;
    *num_vertices = c.vertices;
    *num_triangles = c.triangles;

    if (c.skins < 0 || c.vertices < 0 || c.tex_coords < 0 || c.triangles < 0 || c.frames < 0)
        return false;
    if (static_cast<int64_t>(c.frames) * c.triangles > max_frames_times_triangles) return false;

    // Compare what the counts declare with what the file can hold before any
    // allocation, so that a small file never makes the reader take gigabytes.
    const int64_t wanted = declared_lump_bytes(c);
    const int64_t left = bytes_left_in_file(file);
    if (left < 0) return copy_stream(file, wanted, &load.lumps) == wanted;
    if (wanted > left) return false;
    load.lumps = static_cast<uint8_t *>(allocate(1, wanted));
    return load.lumps && read_exact(file, load.lumps, wanted);
}

// Allocates the model at its final size and fills it from the lumps.
bool build_model(const Md2Counts &c, Md2Load &load) {
    load.triangles = static_cast<Triangle *>(allocate(c.triangles, sizeof(Triangle)));
    load.frames = static_cast<Vertex **>(calloc(c.frames > 0 ? static_cast<size_t>(c.frames) : 1,
                                                sizeof(Vertex *)));
    if (!load.triangles || !load.frames) return false;
    load.frame_count = c.frames;
    for (int32_t f = 0; f < c.frames; f++) {
        load.frames[f] = static_cast<Vertex *>(allocate(c.vertices, sizeof(Vertex)));
        if (!load.frames[f]) return false;
    }

    // Where each lump starts in load.lumps; the skin names are read past.
    const int64_t tex_coords_at = skin_name_bytes * c.skins;
    const int64_t triangles_at = tex_coords_at + tex_coord_bytes * c.tex_coords;
    const int64_t frames_at = triangles_at + file_triangle_bytes * c.triangles;

    for (int32_t i = 0; i < c.triangles; i++) {
        const uint8_t *record = load.lumps + triangles_at + file_triangle_bytes * i;
        Triangle &t = load.triangles[i];
        for (int k = 0; k < 3; k++) {
            // Stored corner k is file corner 2 - k.
            const int32_t vertex = get_i16(record + 2 * (2 - k));
            const int32_t tex = get_i16(record + 6 + 2 * (2 - k));
            if (vertex < 0 || vertex >= c.vertices || tex < 0 || tex >= c.tex_coords) return false;
            const uint8_t *st = load.lumps + tex_coords_at + tex_coord_bytes * tex;
            t.vertex_index[k] = vertex;
            t.tex_coords[k][0] = get_i16(st);
            t.tex_coords[k][1] = get_i16(st + 2);
        }
    }

    for (int32_t f = 0; f < c.frames; f++) {
        const uint8_t *frame = load.lumps + frames_at + frame_bytes(c) * f;
        double scale[3], translate[3];
        for (int axis = 0; axis < 3; axis++) {
            scale[axis] = get_f32(frame + 4 * axis);
            translate[axis] = get_f32(frame + 12 + 4 * axis);
        }
        Vertex *vertices = load.frames[f];
        for (int32_t v = 0; v < c.vertices; v++) {
            const uint8_t *packed = frame + frame_header_bytes + packed_vertex_bytes * v;
            // scale * byte is exact in double; only the sum is rounded, once, to float.
            vertices[v].x = static_cast<float>(scale[0] * static_cast<double>(packed[0]) + translate[0]);
            vertices[v].y = static_cast<float>(scale[1] * static_cast<double>(packed[1]) + translate[1]);
            vertices[v].z = static_cast<float>(scale[2] * static_cast<double>(packed[2]) + translate[2]);
            // Normals of vertices no triangle uses are never drawn; zero keeps them defined.
            vertices[v].nx = vertices[v].ny = vertices[v].nz = 0.0f;
        }
    }
    return true;
}

void release(Md2Load &load) {
    free(load.lumps);
    if (load.frames) {
        for (int32_t f = 0; f < load.frame_count; f++) free(load.frames[f]);
        free(load.frames);
    }
    free(load.triangles);
    load = Md2Load{};
}

}  // namespace

int read_block(FILE *file, void *buffer, int byte_count) {
    if (byte_count <= 0) return 0;
    return static_cast<int>(fread(buffer, 1, static_cast<size_t>(byte_count), file));
}

int load_md2(const char *path, Vertex ***frame_vertices, Triangle **triangles,
             int32_t *num_frames, int32_t *num_vertices, int32_t *num_triangles) {
    FILE *file = path ? fopen(path, "rb") : nullptr;
    if (!file) return 0;
    *frame_vertices = nullptr;
    *triangles = nullptr;

    Md2Counts counts{};
    Md2Load load;
    bool ok = read_file(file, counts, load, num_frames, num_vertices, num_triangles);
    fclose(file);
    ok = ok && build_model(counts, load);
    free(load.lumps);
    load.lumps = nullptr;
    ok = ok && compute_normals(counts.frames, counts.triangles, load.frames, load.triangles);
    if (!ok) {
        release(load);
        return 0;
    }
    *frame_vertices = load.frames;
    *triangles = load.triangles;
    return 1;
}
