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
#include <cstdlib>  // Required for: malloc(), calloc(), free()
#include <cstring>  // Required for: memcmp()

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
// settled[v] == stamp marks vertex v as done in this frame's last pass.
void frame_normals(Vertex *vertices, int32_t num_triangles, const Triangle *triangles,
                   FaceNormal *faces, uint32_t *settled, uint32_t stamp) {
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
    // changes at most the last bits. Once a normalisation gives all three
    // components back unchanged, every later one would too (the same bits in
    // give the same bits out), so the rest are skipped: of the six or so that
    // a vertex of a closed mesh is due, about two are done.
    for (int32_t t = 0; t < num_triangles; t++)
        for (int k = 0; k < 3; k++) {
            const int32_t index = triangles[t].vertex_index[k];
            if (settled[index] == stamp) continue;
            Vertex &v = vertices[index];
            const float before[3] = {v.nx, v.ny, v.nz};
            normalize_vector(v.nx, v.ny, v.nz);
            const float after[3] = {v.nx, v.ny, v.nz};
            if (memcmp(before, after, sizeof before) == 0) settled[index] = stamp;
        }
}

}  // namespace

void normalize_vector(float &x, float &y, float &z) {
    const double dx = x, dy = y, dz = z;
    // The sum of squares in double never overflows for finite float inputs.
    const float length = static_cast<float>(sqrt(dx * dx + dy * dy + dz * dz));
    // The threshold is the double 1e-10, not its (slightly larger) float neighbour.
    if (static_cast<double>(length) <= 1e-10) return;
    // Dividing by exactly 1 gives every component back unchanged; this is the
    // usual case for a vertex normal normalised a second time.
    if (length == 1.0f) return;
    x = static_cast<float>(dx / length);
    y = static_cast<float>(dy / length);
    z = static_cast<float>(dz / length);
}

int compute_normals(int32_t num_frames, int32_t num_triangles, Vertex **frame_vertices,
                    const Triangle *triangles) {
    if (num_frames <= 0 || num_triangles <= 0) return 1;
    int32_t highest = 0;
    for (int32_t t = 0; t < num_triangles; t++)
        for (int k = 0; k < 3; k++)
            if (triangles[t].vertex_index[k] > highest) highest = triangles[t].vertex_index[k];
    auto *faces = static_cast<FaceNormal *>(malloc(sizeof(FaceNormal) * static_cast<size_t>(num_triangles)));
    // Stamped with the frame number plus one, so it is cleared once, not per frame.
    auto *settled = static_cast<uint32_t *>(calloc(static_cast<size_t>(highest) + 1, sizeof(uint32_t)));
    if (faces && settled)
        for (int32_t f = 0; f < num_frames; f++)
            frame_normals(frame_vertices[f], num_triangles, triangles, faces, settled,
                          static_cast<uint32_t>(f) + 1);
    const bool ok = faces && settled;
    free(faces);
    free(settled);
    return ok ? 1 : 0;
}
