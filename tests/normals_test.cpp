// normals_test.cpp - compute_normals and normalize_vector on hand-built frames,
// with exact float comparisons wherever the result is exact.
//
// The same file is also built against copies of the model sources compiled
// with other optimisation flags (see CMakeLists.txt); the fixed scene at the end
// pins positions and normals to the bit, so any flag set that changes the
// arithmetic fails there.
#include <gtest/gtest.h>

#include <cmath>    // Required for: nextafter()
#include <vector>

#include "harness.h"
#include "model.h"

namespace {

// What a normal holds before the call, so that "not written" shows.
constexpr float prior_nx = 42.0f, prior_ny = -42.0f, prior_nz = 7.0f;

Vertex at(float x, float y, float z) { return {x, y, z, prior_nx, prior_ny, prior_nz}; }

Triangle corners(int32_t a, int32_t b, int32_t c) { return {{a, b, c}, {}}; }

// Frames and a triangle list, and the frame table compute_normals takes.
struct Mesh {
    std::vector<std::vector<Vertex>> frames;
    std::vector<Triangle> triangles;

    int compute(int32_t num_frames, int32_t num_triangles) {
        std::vector<Vertex *> table;
        for (std::vector<Vertex> &frame : frames) table.push_back(frame.data());
        return compute_normals(num_frames, num_triangles, table.data(), triangles.data());
    }
    int compute() { return compute(static_cast<int32_t>(frames.size()), static_cast<int32_t>(triangles.size())); }
};

void expect_normal(const Vertex &v, float nx, float ny, float nz) {
    EXPECT_EQ(v.nx, nx);
    EXPECT_EQ(v.ny, ny);
    EXPECT_EQ(v.nz, nz);
}

// The float nearest to sqrt(1/2).
constexpr float half_root2 = 0.70710677f;

}  // namespace

TEST(ComputeNormals, SingleTriangleFollowsTheStoredCornerOrder) {
    struct Case {
        Triangle triangle;
        float nz;
    };
    for (const Case &c : {Case{corners(0, 1, 2), 1.0f}, Case{corners(0, 2, 1), -1.0f}}) {
        SCOPED_TRACE(c.nz);
        // Vertex 3 belongs to no triangle.
        Mesh mesh{{{at(0, 0, 0), at(1, 0, 0), at(0, 1, 0), at(5, 5, 5)}}, {c.triangle}};
        ASSERT_EQ(mesh.compute(), 1);
        for (int v = 0; v < 3; v++) expect_normal(mesh.frames[0][v], 0, 0, c.nz);
        expect_normal(mesh.frames[0][3], prior_nx, prior_ny, prior_nz);
    }
}

TEST(ComputeNormals, SharedEdgeAveragesTheFaceNormals) {
    // Faces (0, 0, 1) and (0, 1, 0) meet along the edge from vertex 0 to vertex 1.
    Mesh mesh{{{at(0, 0, 0), at(1, 0, 0), at(0, 1, 0), at(0, 0, 1)}}, {corners(0, 1, 2), corners(0, 3, 1)}};
    ASSERT_EQ(mesh.compute(), 1);
    const std::vector<Vertex> &v = mesh.frames[0];
    expect_normal(v[2], 0, 0, 1);
    expect_normal(v[3], 0, 1, 0);
    // Normalised twice: the second time must not move the last bit.
    expect_normal(v[0], 0, half_root2, half_root2);
    expect_normal(v[1], 0, half_root2, half_root2);
}

TEST(ComputeNormals, OppositeWindingsCancel) {
    Mesh mesh{{{at(0, 0, 0), at(1, 0, 0), at(0, 1, 0)}}, {corners(0, 1, 2), corners(0, 2, 1)}};
    ASSERT_EQ(mesh.compute(), 1);
    for (int v = 0; v < 3; v++) expect_normal(mesh.frames[0][v], 0, 0, 0);
}

TEST(ComputeNormals, TinyTriangleKeepsItsUnscaledCrossProduct) {
    const float e = 1e-6f;
    Mesh mesh{{{at(0, 0, 0), at(e, 0, 0), at(0, e, 0)}}, {corners(0, 1, 2)}};
    ASSERT_EQ(mesh.compute(), 1);
    // The cross product e * e, about 1e-12, is at or below the 1e-10 threshold.
    const float cross = static_cast<float>(static_cast<double>(e) * static_cast<double>(e));
    EXPECT_NEAR(cross, 1e-12, 1e-15);
    for (int v = 0; v < 3; v++) expect_normal(mesh.frames[0][v], 0, 0, cross);
}

TEST(ComputeNormals, DegenerateTriangleAddsNothing) {
    // Triangle 1 has all three corners at the origin; vertices 3 and 4 are used by it alone.
    Mesh mesh{{{at(0, 0, 0), at(1, 0, 0), at(0, 1, 0), at(0, 0, 0), at(0, 0, 0)}},
              {corners(0, 1, 2), corners(0, 3, 4)}};
    ASSERT_EQ(mesh.compute(), 1);
    expect_normal(mesh.frames[0][0], 0, 0, 1);
    expect_normal(mesh.frames[0][3], 0, 0, 0);
    expect_normal(mesh.frames[0][4], 0, 0, 0);
}

TEST(ComputeNormals, NoTrianglesOrNoFramesTouchNothing) {
    struct Case {
        int32_t frames, triangles;
    };
    for (const Case &c : {Case{1, 0}, Case{0, 1}, Case{-1, 1}, Case{1, -1}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.triangles << " triangles");
        Mesh mesh{{{at(0, 0, 0), at(1, 0, 0), at(0, 1, 0)}}, {corners(0, 1, 2)}};
        ASSERT_EQ(mesh.compute(c.frames, c.triangles), 1);
        for (const Vertex &v : mesh.frames[0]) expect_normal(v, prior_nx, prior_ny, prior_nz);
    }
}

TEST(ComputeNormals, EachFrameUsesItsOwnPositions) {
    const std::vector<Vertex> flat = {at(0, 0, 0), at(1, 0, 0), at(0, 1, 0), at(1, 1, 0)};
    std::vector<Vertex> raised = flat;
    raised[3].z = 1;
    Mesh mesh{{flat, raised, flat}, {corners(0, 1, 2), corners(1, 3, 2)}};
    ASSERT_EQ(mesh.compute(), 1);
    for (int f : {0, 2}) {
        SCOPED_TRACE(f);
        for (const Vertex &v : mesh.frames[f]) expect_normal(v, 0, 0, 1);
    }
    // In frame 1 the second face tilts to (-1, -1, 1) / sqrt(3): vertex 0 keeps
    // the first face alone, vertex 3 takes the tilted one alone.
    const float third_root3 = 0.57735026f;  // the float nearest to 1 / sqrt(3)
    expect_normal(mesh.frames[1][0], 0, 0, 1);
    expect_normal(mesh.frames[1][3], -third_root3, -third_root3, third_root3);
}

TEST(NormalizeVector, Cases) {
    struct Case {
        const char *name;
        float in[3], out[3];
    };
    const float tenth_nano = 1e-10f;  // slightly above the double 1e-10
    const Case cases[] = {
        {"3-4-5", {3, 4, 0}, {0.6f, 0.8f, 0}},
        {"zero", {0, 0, 0}, {0, 0, 0}},
        {"below the threshold", {1e-11f, 0, 0}, {1e-11f, 0, 0}},
        {"float nearest 1e-10", {tenth_nano, 0, 0}, {1, 0, 0}},
        {"huge components", {1e20f, 1e20f, 1e20f}, {0.57735026f, 0.57735026f, 0.57735026f}},
        {"negative axis", {0, -2.5f, 0}, {0, -1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float x = c.in[0], y = c.in[1], z = c.in[2];
        normalize_vector(x, y, z);
        EXPECT_EQ(x, c.out[0]);
        EXPECT_EQ(y, c.out[1]);
        EXPECT_EQ(z, c.out[2]);
    }
}

// Positions and normals of a small loaded scene, to the bit. The values were
// worked out by hand in exact arithmetic, rounding where the loader rounds.
// Evaluating in float instead (products rounded, or contracted into fused
// multiply-adds) changes bits in every one of the four normals, and the float
// product 3 * (1 + 2^-23) rounded before adding -3 changes vertex 0's x.
TEST(FixedScene, PositionsAndNormalsAreExact) {
    Md2Desc desc;
    desc.tex_coords = {{0, 0}};
    // File order; stored reversed as (0, 1, 2) and (0, 2, 3).
    desc.triangles = {{{2, 1, 0}, {0, 0, 0}}, {{3, 2, 0}, {0, 0, 0}}};
    Md2FrameDesc frame;
    frame.scale[0] = std::nextafter(1.0f, 2.0f);
    frame.scale[1] = 0.3f;
    frame.scale[2] = 0.7f;
    frame.translate[0] = -3.0f;
    frame.translate[1] = 4.56f;
    frame.translate[2] = -7.89f;
    frame.vertices = {{3, 70, 132, 0}, {141, 203, 205, 0}, {88, 45, 119, 0}, {248, 3, 90, 0}};
    desc.frames = {frame};

    const uint32_t want[4][6] = {
        {0x34c00000, 0x41cc7ae2, 0x42a9051f, 0x3d9a391b, 0x3f7d9fed, 0xbde7b499},
        {0x430a0001, 0x4282eb85, 0x43079c29, 0x3b3919ce, 0x3f48d312, 0xbf1ec2c5},
        {0x42aa0001, 0x41907ae2, 0x4296d1eb, 0x3d9a391b, 0x3f7d9fed, 0xbde7b499},
        {0x43750002, 0x40aeb852, 0x425c70a4, 0x3dffa509, 0x3f651a97, 0x3edb541f},
    };
    TempDir dir;
    Vertex **frames = nullptr;
    Triangle *triangles = nullptr;
    int32_t num_frames = 0, num_vertices = 0, num_triangles = 0;
    ASSERT_EQ(load_md2(dir.write("scene.md2", md2_bytes(desc)).c_str(), &frames, &triangles, &num_frames,
                       &num_vertices, &num_triangles),
              1);
    ASSERT_EQ(num_vertices, 4);
    for (int v = 0; v < 4; v++) {
        const Vertex &got = frames[0][v];
        const float fields[6] = {got.x, got.y, got.z, got.nx, got.ny, got.nz};
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(bits_of(fields[i]), want[v][i]) << "vertex " << v << " field " << i;
    }
    free(frames[0]);
    free(frames);
    free(triangles);
}
