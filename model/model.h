// model.h - the MD2 model as the viewer draws it.
//
// load_md2 reads an MD2 file into animation frames of positioned vertices and
// one list of triangles; compute_normals gives every vertex that a triangle
// uses a smoothed unit normal in every frame. Neither prints, exits or touches
// OpenGL.
#ifndef MORVEX_MODEL_H
#define MORVEX_MODEL_H

#include <cstdint>  // Required for: int32_t
#include <cstdio>   // Required for: FILE

// Position in model units, then the smoothed normal. The normal is written only
// for vertices that some triangle uses.
struct Vertex {
    float x, y, z;
    float nx, ny, nz;
};

// Corners in the reverse of their order in the file, so that the stored order
// runs counter-clockwise on screen for a front face.
struct Triangle {
    int32_t vertex_index[3];
    int32_t tex_coords[3][2];  // (s, t) in skin pixels, corner by corner
};

struct Model {
    Vertex **frame_vertices;   // num_frames arrays of num_vertices records
    Triangle *triangles;       // num_triangles records
    int32_t num_frames;
    int32_t num_vertices;
    int32_t num_triangles;
};

// Reads `path` (null counts as a file that cannot be opened). Returns 1 with
// every output set, or 0:
//  - when the file cannot be opened: no output is written;
//  - when the file is refused (it ends early, has a negative count, a triangle
//    index outside its lump, or memory runs out): the two array outputs are
//    null, nothing stays allocated, and the three counts hold what the header
//    said (they are left alone when the header itself is cut short).
// On success the caller owns every frame array, the frame table and the
// triangle array, and releases each with free().
int load_md2(const char *path, Vertex ***frame_vertices, Triangle **triangles,
             int32_t *num_frames, int32_t *num_vertices, int32_t *num_triangles);

// One fread of `byte_count` single bytes; returns the number of bytes read.
int read_block(FILE *file, void *buffer, int byte_count);

// Writes nx, ny, nz of every vertex that a triangle uses, frame by frame, from
// the stored positions and the stored corner order (right-hand rule). Every
// vertex index must lie inside its frame. Returns 1, or 0 when its scratch
// cannot be allocated (then no normal has been written).
int compute_normals(int32_t num_frames, int32_t num_triangles, Vertex **frame_vertices,
                    const Triangle *triangles);

// Scales (x, y, z) to unit length unless its length is 1e-10 or less.
void normalize_vector(float &x, float &y, float &z);

#endif
