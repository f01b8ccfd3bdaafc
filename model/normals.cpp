// normals.cpp - smoothed vertex normals.
//
// A vertex's normal is the sum of the unit face normals of the triangles that
// use it, one term per corner in increasing triangle order, scaled to unit
// length. Face normals follow the right-hand rule over the stored corner order.
// Each value is evaluated in double from its 32-bit inputs and rounded to float
// once, where it is stored; the build forbids contracting these expressions into
// fused multiply-adds, so every flag set gives the same bits.
#include "model.h"

#include <cmath>    // Required for: sqrt()
#include <cstdlib>  // Required for: malloc(), free()

namespace {

struct FaceNormal {
    float x, y, z;
};

float difference(float a, float b) {
    return static_cast<float>(static_cast<double>(a) - static_cast<double>(b));
}

// a * d - b * c: both products are exact in double, the difference rounds once.
float cross_term(float a, float d, float b, float c) {
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(d) -
                              static_cast<double>(b) * static_cast<double>(c));
}

float sum(float a, float b) {
    return static_cast<float>(static_cast<double>(a) + static_cast<double>(b));
}

// The four passes over one frame. A frame's normals depend only on that
// frame's positions, so frames are done one after another with one scratch.
void frame_normals(Vertex *vertices, int32_t num_triangles, const Triangle *triangles,
                   FaceNormal *faces) {
    for (int32_t t = 0; t < num_triangles; t++) {
        const Vertex &a = vertices[triangles[t].vertex_index[0]];
        const Vertex &b = vertices[triangles[t].vertex_index[1]];
        const Vertex &c = vertices[triangles[t].vertex_index[2]];
        const float ux = difference(b.x, a.x), uy = difference(b.y, a.y), uz = difference(b.z, a.z);
        const float vx = difference(c.x, a.x), vy = difference(c.y, a.y), vz = difference(c.z, a.z);
        FaceNormal &n = faces[t];
        n.x = cross_term(uy, vz, uz, vy);
        n.y = cross_term(uz, vx, ux, vz);
        n.z = cross_term(ux, vy, uy, vx);
        normalize_vector(n.x, n.y, n.z);
    }
    // All clearing comes before any addition, so shared vertices start at zero.
    for (int32_t t = 0; t < num_triangles; t++)
        for (int k = 0; k < 3; k++) {
            Vertex &v = vertices[triangles[t].vertex_index[k]];
            v.nx = v.ny = v.nz = 0.0f;
        }
    for (int32_t t = 0; t < num_triangles; t++)
        for (int k = 0; k < 3; k++) {
            Vertex &v = vertices[triangles[t].vertex_index[k]];
            v.nx = sum(v.nx, faces[t].x);
            v.ny = sum(v.ny, faces[t].y);
            v.nz = sum(v.nz, faces[t].z);
        }
    // A vertex used at k corners is normalised k times; after the first this
    // changes at most the last bits.
    for (int32_t t = 0; t < num_triangles; t++)
        for (int k = 0; k < 3; k++) {
            Vertex &v = vertices[triangles[t].vertex_index[k]];
            normalize_vector(v.nx, v.ny, v.nz);
        }
}

}  // namespace

void normalize_vector(float &x, float &y, float &z) {
    const double dx = x, dy = y, dz = z;
    // The sum of squares in double never overflows for finite float inputs.
    const float length = static_cast<float>(sqrt(dx * dx + dy * dy + dz * dz));
    // The threshold is the double 1e-10, not its (slightly larger) float neighbour.
    if (static_cast<double>(length) <= 1e-10) return;
    x = static_cast<float>(dx / length);
    y = static_cast<float>(dy / length);
    z = static_cast<float>(dz / length);
}

int compute_normals(int32_t num_frames, int32_t num_triangles, Vertex **frame_vertices,
                    const Triangle *triangles) {
    if (num_frames <= 0 || num_triangles <= 0) return 1;
    auto *faces = static_cast<FaceNormal *>(malloc(sizeof(FaceNormal) * static_cast<size_t>(num_triangles)));
    if (!faces) return 0;
    for (int32_t f = 0; f < num_frames; f++)
        frame_normals(frame_vertices[f], num_triangles, triangles, faces);
    free(faces);
    return 1;
}
