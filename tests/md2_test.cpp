// md2_test.cpp - load_md2 over MD2 files that each test writes for itself.
//
// The binary links with the heap counter (tests/support/heap_counter.h), so a
// case can make one allocation of the loader fail and count the blocks it
// leaves behind.
#include <sys/resource.h>   // Required for: setrlimit()

#include <gtest/gtest.h>

#include <climits>  // Required for: INT_MAX
#include <cmath>    // Required for: sqrt(), nextafter()
#include <cstdlib>  // Required for: free(), exit()
#include <cstring>  // Required for: memcmp()
#include <memory>

#include "harness.h"
#include "heap_counter.h"
#include "model.h"

namespace {

// What the outputs hold before a call, so that "left alone" can be told from "written".
Vertex *sentinel_frame_entry = nullptr;
Vertex **const sentinel_frames = &sentinel_frame_entry;
Triangle sentinel_triangle{};
Triangle *const sentinel_triangles = &sentinel_triangle;
constexpr int32_t sentinel_count = -12345;

// One call of load_md2 and its outputs; frees what a successful load handed over.
struct Loaded {
    int result = -1;
    Vertex **frames = sentinel_frames;
    Triangle *triangles = sentinel_triangles;
    int32_t num_frames = sentinel_count;
    int32_t num_vertices = sentinel_count;
    int32_t num_triangles = sentinel_count;

    explicit Loaded(const char *path) {
        result = load_md2(path, &frames, &triangles, &num_frames, &num_vertices, &num_triangles);
    }
    ~Loaded() {
        if (result != 1) return;
        for (int32_t f = 0; f < num_frames; f++) free(frames[f]);
        free(frames);
        free(triangles);
    }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
};

Md2FrameDesc frame_of(std::array<float, 3> scale, std::array<float, 3> translate,
                      std::vector<Md2PackedVertexDesc> vertices, std::string name = "frame") {
    Md2FrameDesc frame;
    for (int axis = 0; axis < 3; axis++) {
        frame.scale[axis] = scale[axis];
        frame.translate[axis] = translate[axis];
    }
    frame.name = std::move(name);
    frame.vertices = std::move(vertices);
    return frame;
}

// A small model with something in every lump: one skin name, three texture
// coordinates, two triangles, four vertices, two frames.
Md2Desc base_model() {
    Md2Desc desc;
    desc.skin_names = {"skin.pcx"};
    desc.tex_coords = {{0, 0}, {64, 0}, {0, 64}};
    desc.triangles = {{{0, 1, 2}, {0, 1, 2}}, {{0, 2, 3}, {0, 2, 1}}};
    desc.frames = {
        frame_of({1, 1, 1}, {0, 0, 0}, {{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}, {0, 0, 10, 0}}),
        frame_of({0.5f, 0.5f, 0.5f}, {1, 2, 3}, {{0, 0, 0, 0}, {20, 0, 0, 0}, {0, 20, 0, 0}, {0, 0, 20, 0}}),
    };
    return desc;
}

// Where the lumps of base_model() lie.
constexpr size_t base_tex_coords = 68 + 64 * 1;
constexpr size_t base_triangles = base_tex_coords + 4 * 3;
constexpr size_t base_frames = base_triangles + 12 * 2;
constexpr size_t base_frame_bytes = 40 + 4 * 4;
constexpr size_t base_end = base_frames + 2 * base_frame_bytes;

// Beyond the classic fixed buffers: 33 skin names, 2,049 texture coordinates and
// 2,071 vertices a frame; eight frames make the file larger than 64 KiB.
constexpr int large_tex_coords = 2049;
constexpr int large_vertices = 2071;
constexpr int large_frames = 8;

Md2Desc large_model() {
    Md2Desc desc;
    desc.skin_names.assign(33, "skin.pcx");
    for (int i = 0; i < large_tex_coords; i++)
        desc.tex_coords.push_back({static_cast<int16_t>(i), static_cast<int16_t>(-i)});
    for (int i = 0; i < large_vertices; i++)
        desc.triangles.push_back({{static_cast<int16_t>(i), static_cast<int16_t>((i + 1) % large_vertices),
                                   static_cast<int16_t>((i + 2) % large_vertices)},
                                  {2048, static_cast<int16_t>(i % large_tex_coords), 0}});
    for (int f = 0; f < large_frames; f++) {
        std::vector<Md2PackedVertexDesc> vertices;
        for (int v = 0; v < large_vertices; v++)
            vertices.push_back({static_cast<uint8_t>(v % 256), static_cast<uint8_t>(v / 256),
                                static_cast<uint8_t>(f), 0});
        desc.frames.push_back(frame_of({1, 1, 1}, {static_cast<float>(f), 0, 0}, std::move(vertices)));
    }
    return desc;
}

// Same counts, and the same triangles and vertices to the bit.
void expect_same_model(const Loaded &got, const Loaded &want) {
    ASSERT_EQ(got.result, 1);
    ASSERT_EQ(want.result, 1);
    ASSERT_EQ(got.num_frames, want.num_frames);
    ASSERT_EQ(got.num_vertices, want.num_vertices);
    ASSERT_EQ(got.num_triangles, want.num_triangles);
    EXPECT_EQ(0, memcmp(got.triangles, want.triangles, sizeof(Triangle) * static_cast<size_t>(want.num_triangles)));
    for (int32_t f = 0; f < want.num_frames; f++)
        EXPECT_EQ(0, memcmp(got.frames[f], want.frames[f], sizeof(Vertex) * static_cast<size_t>(want.num_vertices)))
            << "frame " << f;
}

void expect_position(const Vertex &v, float x, float y, float z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

// A file the loader must refuse: `edit` turns the base model into it, and the
// counts are those its header gives (none when the header is cut short).
struct RefusalCase {
    const char *name;
    void (*edit)(Bytes &);
    bool header_cut;  // the counts were never read
    int32_t frames, vertices, triangles;
};

// Refused, both arrays null, the counts as the header gave them.
void expect_refused(const Loaded &m, const RefusalCase &c) {
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.frames, nullptr);
    EXPECT_EQ(m.triangles, nullptr);
    EXPECT_EQ(m.num_frames, c.header_cut ? sentinel_count : c.frames);
    EXPECT_EQ(m.num_vertices, c.header_cut ? sentinel_count : c.vertices);
    EXPECT_EQ(m.num_triangles, c.header_cut ? sentinel_count : c.triangles);
}

// Runs in a child process: caps the address space at 1 GiB, then loads. 0 when
// the load succeeds with no frames and the vertex count the header gave.
int load_within_one_gib(const std::string &path) {
    const rlimit limit = {rlim_t{1} << 30, rlim_t{1} << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    const Loaded m(path.c_str());
    return m.result == 1 && m.num_frames == 0 && m.num_vertices == INT_MAX ? 0 : 1;
}

}  // namespace

TEST(Md2Load, FileThatCannotBeOpenedWritesNothing) {
    TempDir dir;
    const std::string missing = dir.path + "/missing.md2";
    for (const char *path : {missing.c_str(), static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(path ? path : "null path");
        const Loaded m(path);
        EXPECT_EQ(m.result, 0);
        EXPECT_EQ(m.frames, sentinel_frames);
        EXPECT_EQ(m.triangles, sentinel_triangles);
        EXPECT_EQ(m.num_frames, sentinel_count);
        EXPECT_EQ(m.num_vertices, sentinel_count);
        EXPECT_EQ(m.num_triangles, sentinel_count);
    }
}

TEST(Md2Load, CornersAreStoredReversed) {
    Md2Desc desc;
    desc.tex_coords = {{10, 20}, {30, 40}, {-5, 7}};
    // The second triangle names texture coordinates out of corner order, so a
    // lookup by corner position instead of by index shows.
    desc.triangles = {{{4, 5, 6}, {0, 1, 2}}, {{0, 1, 2}, {2, 2, 0}}};
    desc.frames = {frame_of({1, 1, 1}, {0, 0, 0}, std::vector<Md2PackedVertexDesc>(7, {0, 0, 0, 0}))};
    TempDir dir;
    const Loaded m(dir.write("m.md2", md2_bytes(desc)).c_str());
    ASSERT_EQ(m.result, 1);
    ASSERT_EQ(m.num_triangles, 2);

    const Triangle &first = m.triangles[0];
    EXPECT_EQ(first.vertex_index[0], 6);
    EXPECT_EQ(first.vertex_index[1], 5);
    EXPECT_EQ(first.vertex_index[2], 4);
    const int32_t first_tex[3][2] = {{-5, 7}, {30, 40}, {10, 20}};
    EXPECT_EQ(0, memcmp(first.tex_coords, first_tex, sizeof first_tex));

    const Triangle &second = m.triangles[1];
    EXPECT_EQ(second.vertex_index[0], 2);
    EXPECT_EQ(second.vertex_index[1], 1);
    EXPECT_EQ(second.vertex_index[2], 0);
    const int32_t second_tex[3][2] = {{10, 20}, {-5, 7}, {-5, 7}};
    EXPECT_EQ(0, memcmp(second.tex_coords, second_tex, sizeof second_tex));
}

TEST(Md2Load, TexCoordsAreSignExtended) {
    Md2Desc desc;
    desc.tex_coords = {{0, 0}, {0, 0}};
    desc.triangles = {{{0, 0, 0}, {0, 1, 1}}};
    desc.frames = {frame_of({1, 1, 1}, {0, 0, 0}, {{0, 0, 0, 0}})};
    Bytes bytes = md2_bytes(desc);
    put_u16(bytes, 68, 0xFFFF);
    put_u16(bytes, 70, 0x8000);
    put_u16(bytes, 72, 0x7FFF);
    put_u16(bytes, 74, 0x0001);
    TempDir dir;
    const Loaded m(dir.write("m.md2", bytes).c_str());
    ASSERT_EQ(m.result, 1);
    // Stored corner 2 is file corner 0 (coordinate 0); corners 0 and 1 use coordinate 1.
    EXPECT_EQ(m.triangles[0].tex_coords[2][0], -1);
    EXPECT_EQ(m.triangles[0].tex_coords[2][1], -32768);
    EXPECT_EQ(m.triangles[0].tex_coords[0][0], 32767);
    EXPECT_EQ(m.triangles[0].tex_coords[0][1], 1);
}

TEST(Md2Load, PositionsAreScaledAndTranslatedPerAxis) {
    Md2Desc desc;
    desc.frames = {frame_of({0.5f, 0.25f, 2.0f}, {-10.0f, 0.0f, 3.5f}, {{255, 4, 0, 99}}, "run01")};
    TempDir dir;
    const Loaded m(dir.write("m.md2", md2_bytes(desc)).c_str());
    ASSERT_EQ(m.result, 1);
    expect_position(m.frames[0][0], 117.5f, 1.0f, 3.5f);

    // Neither the normal index byte nor the frame's name takes part.
    desc.frames[0].vertices[0].normal_index = 0;
    desc.frames[0].name = "";
    const Loaded plain(dir.write("plain.md2", md2_bytes(desc)).c_str());
    expect_same_model(plain, m);
}

TEST(Md2Load, PositionIsRoundedOnceFromDouble) {
    // (1 + 2^-23) * 3 - 3 is exactly 3 * 2^-23. Rounding the product to float
    // first gives 3 + 2^-21, and the sum then becomes 2^-21.
    const float scale = std::nextafter(1.0f, 2.0f);
    Md2Desc desc;
    desc.frames = {frame_of({scale, 1, 1}, {-3.0f, 0, 0}, {{3, 0, 0, 0}})};
    TempDir dir;
    const Loaded m(dir.write("m.md2", md2_bytes(desc)).c_str());
    ASSERT_EQ(m.result, 1);
    EXPECT_EQ(bits_of(m.frames[0][0].x), 0x34C00000u);  // 1.5 * 2^-22
}

TEST(Md2Load, SkinNamesShiftTheLumps) {
    Md2Desc desc;
    desc.skin_names = {"one.pcx", "two.pcx"};
    desc.tex_coords = {{123, -45}};
    desc.triangles = {{{0, 0, 0}, {0, 0, 0}}};
    desc.frames = {frame_of({1, 1, 1}, {0, 0, 0}, {{7, 8, 9, 0}})};
    const Bytes bytes = md2_bytes(desc);
    ASSERT_EQ(bytes[196], 123);  // texture coordinates start at 68 + 2 * 64
    TempDir dir;
    const Loaded m(dir.write("m.md2", bytes).c_str());
    ASSERT_EQ(m.result, 1);
    EXPECT_EQ(m.triangles[0].tex_coords[0][0], 123);
    EXPECT_EQ(m.triangles[0].tex_coords[0][1], -45);
    expect_position(m.frames[0][0], 7, 8, 9);
}

TEST(Md2Load, FieldsOutsideTheCountsChangeNothing) {
    struct Case {
        const char *name;
        void (*edit)(Bytes &);
    };
    const Case cases[] = {
        {"unused fields zero",
         [](Bytes &b) {
             for (size_t offset : {MD2_IDENT, MD2_VERSION, MD2_SKIN_WIDTH, MD2_SKIN_HEIGHT, MD2_FRAME_SIZE,
                                   MD2_NUM_GL_COMMANDS, MD2_OFS_SKINS, MD2_OFS_TEX_COORDS, MD2_OFS_TRIANGLES,
                                   MD2_OFS_FRAMES, MD2_OFS_GL_COMMANDS, MD2_OFS_END})
                 put_i32(b, offset, 0);
         }},
        {"unused fields garbage",
         [](Bytes &b) {
             int32_t value = -559038737;  // 0xDEADBEEF, then varied
             for (size_t offset : {MD2_IDENT, MD2_VERSION, MD2_SKIN_WIDTH, MD2_SKIN_HEIGHT, MD2_FRAME_SIZE,
                                   MD2_NUM_GL_COMMANDS, MD2_OFS_SKINS, MD2_OFS_TEX_COORDS, MD2_OFS_TRIANGLES,
                                   MD2_OFS_FRAMES, MD2_OFS_GL_COMMANDS, MD2_OFS_END})
                 put_i32(b, offset, value += 0x01010101);
         }},
        {"frame size larger", [](Bytes &b) { put_i32(b, MD2_FRAME_SIZE, 40 + 4 * 4 + 8); }},
        {"frame size smaller", [](Bytes &b) { put_i32(b, MD2_FRAME_SIZE, 40); }},
        {"offsets past the end", [](Bytes &b) { put_i32(b, MD2_OFS_FRAMES, INT_MAX); put_i32(b, MD2_OFS_END, INT_MAX); }},
        {"trailing bytes", [](Bytes &b) { b.insert(b.end(), 1000, 0xAB); }},
    };
    TempDir dir;
    const Bytes base = md2_bytes(base_model());
    const Loaded want(dir.write("base.md2", base).c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        c.edit(bytes);
        const Loaded got(dir.write("edited.md2", bytes).c_str());
        expect_same_model(got, want);
    }
}

TEST(Md2Load, ZeroCounts) {
    TempDir dir;
    {
        SCOPED_TRACE("no frames");
        Md2Desc desc;
        desc.tex_coords = {{1, 2}};
        desc.triangles = {{{0, 1, 2}, {0, 0, 0}}};
        desc.num_vertices = 3;
        const Loaded m(dir.write("m.md2", md2_bytes(desc)).c_str());
        ASSERT_EQ(m.result, 1);
        EXPECT_EQ(m.num_frames, 0);
        EXPECT_EQ(m.num_vertices, 3);
        EXPECT_NE(m.frames, nullptr);
        ASSERT_EQ(m.num_triangles, 1);
        EXPECT_EQ(m.triangles[0].vertex_index[0], 2);
    }
    {
        SCOPED_TRACE("no triangles: the frames follow the texture coordinates");
        Md2Desc desc;
        desc.tex_coords = {{1, 2}, {3, 4}};
        desc.frames = {frame_of({1, 1, 1}, {0, 0, 0}, {{5, 6, 7, 0}})};
        const Loaded m(dir.write("m.md2", md2_bytes(desc)).c_str());
        ASSERT_EQ(m.result, 1);
        EXPECT_EQ(m.num_triangles, 0);
        EXPECT_NE(m.triangles, nullptr);
        expect_position(m.frames[0][0], 5, 6, 7);
    }
    {
        SCOPED_TRACE("no vertices: every frame is 40 bytes");
        Md2Desc desc;
        desc.frames = {frame_of({1, 1, 1}, {0, 0, 0}, {}), frame_of({1, 1, 1}, {0, 0, 0}, {})};
        Bytes bytes = md2_bytes(desc);
        ASSERT_EQ(bytes.size(), 68u + 2 * 40);
        const Loaded m(dir.write("m.md2", bytes).c_str());
        ASSERT_EQ(m.result, 1);
        EXPECT_EQ(m.num_frames, 2);
        EXPECT_EQ(m.num_vertices, 0);
        // One byte short of the second frame is a file that ends early.
        bytes.pop_back();
        const Loaded cut(dir.write("cut.md2", bytes).c_str());
        EXPECT_EQ(cut.result, 0);
    }
    {
        SCOPED_TRACE("header only");
        const Loaded m(dir.write("m.md2", md2_bytes(Md2Desc{})).c_str());
        ASSERT_EQ(m.result, 1);
        EXPECT_EQ(m.num_frames, 0);
        EXPECT_EQ(m.num_vertices, 0);
        EXPECT_EQ(m.num_triangles, 0);
    }
}

TEST(Md2Load, CountsBeyondTheClassicBuffersLoad) {
    TempDir dir;
    const Loaded m(dir.write("m.md2", md2_bytes(large_model())).c_str());
    ASSERT_EQ(m.result, 1);
    EXPECT_EQ(m.num_frames, large_frames);
    EXPECT_EQ(m.num_vertices, large_vertices);
    ASSERT_EQ(m.num_triangles, large_vertices);

    // File triangle 2070: vertices (2070, 0, 1), texture coordinates (2048, 21, 0).
    const Triangle &last = m.triangles[large_vertices - 1];
    EXPECT_EQ(last.vertex_index[0], 1);
    EXPECT_EQ(last.vertex_index[1], 0);
    EXPECT_EQ(last.vertex_index[2], 2070);
    const int32_t last_tex[3][2] = {{0, 0}, {21, -21}, {2048, -2048}};
    EXPECT_EQ(0, memcmp(last.tex_coords, last_tex, sizeof last_tex));
    // Vertex 2070 of frame 7: bytes (22, 8, 7), translated by 7 along x.
    expect_position(m.frames[large_frames - 1][large_vertices - 1], 29, 8, 7);
}

TEST(Md2Load, RefusedFilesLeaveNothingBehind) {
    const RefusalCase cases[] = {
        {"negative skin count", [](Bytes &b) { put_i32(b, MD2_NUM_SKINS, -1); }, false, 2, 4, 2},
        {"negative vertex count", [](Bytes &b) { put_i32(b, MD2_NUM_VERTICES, -1); }, false, 2, -1, 2},
        {"negative tex coord count", [](Bytes &b) { put_i32(b, MD2_NUM_TEX_COORDS, -1); }, false, 2, 4, 2},
        {"negative triangle count", [](Bytes &b) { put_i32(b, MD2_NUM_TRIANGLES, -1); }, false, 2, 4, -1},
        {"negative frame count", [](Bytes &b) { put_i32(b, MD2_NUM_FRAMES, INT32_MIN); }, false, INT32_MIN, 4, 2},
        {"vertex index V", [](Bytes &b) { put_u16(b, base_triangles + 12, 4); }, false, 2, 4, 2},
        {"vertex index -1", [](Bytes &b) { put_u16(b, base_triangles + 12 + 4, 0xFFFF); }, false, 2, 4, 2},
        {"tex coord index T", [](Bytes &b) { put_u16(b, base_triangles + 6 + 2, 3); }, false, 2, 4, 2},
        {"tex coord index -1", [](Bytes &b) { put_u16(b, base_triangles + 12 + 6, 0xFFFF); }, false, 2, 4, 2},
        {"empty file", [](Bytes &b) { b.clear(); }, true, 0, 0, 0},
        {"ends inside the header", [](Bytes &b) { b.resize(67); }, true, 0, 0, 0},
        {"ends inside the skin names", [](Bytes &b) { b.resize(100); }, false, 2, 4, 2},
        {"ends inside the tex coords", [](Bytes &b) { b.resize(base_triangles - 1); }, false, 2, 4, 2},
        {"ends inside the triangles", [](Bytes &b) { b.resize(base_frames - 6); }, false, 2, 4, 2},
        {"ends inside the first frame", [](Bytes &b) { b.resize(base_frames + 20); }, false, 2, 4, 2},
        {"ends inside the last frame", [](Bytes &b) { b.resize(base_end - 1); }, false, 2, 4, 2},
        {"68 bytes, 2^31-1 frames",
         [](Bytes &b) { put_i32(b, MD2_NUM_FRAMES, INT_MAX); b.resize(68); }, false, INT_MAX, 4, 2},
        {"68 bytes, 2^31-1 triangles",
         [](Bytes &b) { put_i32(b, MD2_NUM_TRIANGLES, INT_MAX); b.resize(68); }, false, 2, 4, INT_MAX},
        {"68 bytes, 2^31-1 vertices",
         [](Bytes &b) { put_i32(b, MD2_NUM_VERTICES, INT_MAX); b.resize(68); }, false, 2, INT_MAX, 2},
        {"68 bytes, every count 2^31-1",
         [](Bytes &b) {
             for (size_t offset : {MD2_NUM_SKINS, MD2_NUM_VERTICES, MD2_NUM_TEX_COORDS, MD2_NUM_TRIANGLES, MD2_NUM_FRAMES})
                 put_i32(b, offset, INT_MAX);
             b.resize(68);
         },
         false, INT_MAX, INT_MAX, INT_MAX},
    };
    const Bytes base = md2_bytes(base_model());
    ASSERT_EQ(base.size(), base_end);
    TempDir dir;
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = base;
        c.edit(bytes);
        const std::string path = dir.write("refused.md2", bytes);
        // Neither a block nor the file stays behind.
        const Held before = held_now();
        const Loaded m(path.c_str());
        EXPECT_EQ(held_now(), before);
        expect_refused(m, c);
    }
}

// A header with no frames may declare any vertex count: there is nothing to
// read for it, so the load must not ask for memory in proportion to it.
TEST(Md2Load, VertexCountWithoutFramesTakesNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address space limit cannot hold AddressSanitizer's shadow memory";
#endif
    Md2Desc desc;
    desc.num_vertices = INT_MAX;
    TempDir dir;
    const std::string path = dir.write("m.md2", md2_bytes(desc));
    EXPECT_EXIT(exit(load_within_one_gib(path)), testing::ExitedWithCode(0), "");
}

// The normals cost frames x triangles, so a file of under 1 MB could keep the
// loader busy for minutes: past 2^26 it is refused before anything is taken.
TEST(Md2Load, FramesTimesTrianglesAreBounded) {
    const auto model_with_frames = [](int frames) {
        Md2Desc desc;
        desc.tex_coords = {{0, 0}};
        desc.triangles.assign(65536, {{0, 1, 2}, {0, 0, 0}});
        desc.frames.assign(static_cast<size_t>(frames),
                           frame_of({1, 1, 1}, {0, 0, 0}, {{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}}));
        return md2_bytes(desc);
    };
    TempDir dir;
    const Bytes over = model_with_frames(1025);
    ASSERT_LT(over.size(), 1000000u);
    const std::string path = dir.write("over.md2", over);
    const long calls_before = heap.allocation_calls;
    const Loaded refused(path.c_str());
    EXPECT_EQ(heap.allocation_calls, calls_before);
    expect_refused(refused, {"1,025 frames of 65,536 triangles", nullptr, false, 1025, 3, 65536});

    const Loaded at_the_bound(dir.write("at.md2", model_with_frames(1024)).c_str());
    ASSERT_EQ(at_the_bound.result, 1);
    EXPECT_EQ(at_the_bound.num_frames, 1024);
    EXPECT_EQ(at_the_bound.num_triangles, 65536);
    EXPECT_EQ(at_the_bound.frames[1023][0].nz, -1.0f);  // stored corners (2, 1, 0) face -z
}

TEST(Md2Load, PipeLoadsLikeTheFile) {
    TempDir dir;
    const Bytes bytes = md2_bytes(large_model());
    ASSERT_GT(bytes.size(), 65536u);  // more than one piece of the stream copy
    const Loaded want(dir.write("file.md2", bytes).c_str());
    FifoWriter pipe(dir, "model.md2", bytes);
    const Loaded got(pipe.path.c_str());
    expect_same_model(got, want);
}

TEST(Md2Load, PipeThatEndsEarlyIsRefused) {
    const RefusalCase cases[] = {
        {"ends inside the header", [](Bytes &b) { b.resize(40); }, true, 0, 0, 0},
        {"ends inside the triangles", [](Bytes &b) { b.resize(base_frames - 1); }, false, 2, 4, 2},
        {"ends inside the last frame", [](Bytes &b) { b.resize(base_end - 1); }, false, 2, 4, 2},
        {"68 bytes, 2^31-1 frames",
         [](Bytes &b) { put_i32(b, MD2_NUM_FRAMES, INT_MAX); b.resize(68); }, false, INT_MAX, 4, 2},
    };
    const Bytes base = md2_bytes(base_model());
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes bytes = base;
        c.edit(bytes);
        FifoWriter pipe(dir, "model.md2", bytes);
        const Loaded m(pipe.path.c_str());
        expect_refused(m, c);
    }
}

// Fails each allocation of a load in turn, through a file and through a pipe
// (whose lumps grow by realloc), until a load needs no more than were allowed.
TEST(Md2Load, FailedAllocationReleasesEverything) {
    const Bytes bytes = md2_bytes(base_model());
    for (bool through_pipe : {false, true}) {
        SCOPED_TRACE(through_pipe ? "pipe" : "file");
        int failures = 0;
        for (long n = 0;; n++) {
            SCOPED_TRACE(n);
            TempDir dir;
            std::unique_ptr<FifoWriter> pipe;
            std::string path;
            if (through_pipe) {
                pipe = std::make_unique<FifoWriter>(dir, "model.md2", bytes);
                path = pipe->path;
            } else {
                path = dir.write("m.md2", bytes);
            }
            const long before = heap.live_blocks;
            heap.allocations_until_failure = n;
            const Loaded m(path.c_str());
            const bool failed = heap.allocations_until_failure < 0;
            heap.allocations_until_failure = -1;
            if (!failed) {
                EXPECT_EQ(m.result, 1);
                break;
            }
            failures++;
            EXPECT_EQ(m.result, 0);
            EXPECT_EQ(m.frames, nullptr);
            EXPECT_EQ(m.triangles, nullptr);
            EXPECT_EQ(m.num_frames, 2);
            EXPECT_EQ(m.num_vertices, 4);
            EXPECT_EQ(m.num_triangles, 2);
            EXPECT_EQ(heap.live_blocks, before);
        }
        // The lumps (for the pipe, the copy that grows as they arrive),
        // triangles, frame table, two frames and the normals' two scratch arrays.
        EXPECT_GE(failures, 7);
    }
}

TEST(Md2Load, NormalsAreUnitOnEveryReferencedVertex) {
    // An octahedron around byte 128, wound outward, and one vertex no triangle uses.
    const std::vector<Md2PackedVertexDesc> corners = {
        {228, 128, 128, 0}, {28, 128, 128, 0}, {128, 228, 128, 0}, {128, 28, 128, 0},
        {128, 128, 228, 0}, {128, 128, 28, 0}, {0, 0, 0, 0},
    };
    Md2Desc desc;
    desc.tex_coords = {{0, 0}};
    for (int16_t sx = 0; sx < 2; sx++)
        for (int16_t sy = 0; sy < 2; sy++)
            for (int16_t sz = 0; sz < 2; sz++) {
                const int16_t x = sx, y = static_cast<int16_t>(2 + sy), z = static_cast<int16_t>(4 + sz);
                // Each negative axis mirrors the face, so it turns the winding.
                if ((sx + sy + sz) % 2 == 0)
                    desc.triangles.push_back({{x, y, z}, {0, 0, 0}});
                else
                    desc.triangles.push_back({{x, z, y}, {0, 0, 0}});
            }
    desc.frames = {frame_of({0.1f, 0.2f, 0.3f}, {0, 0, 0}, corners),
                   frame_of({1, 1, 1}, {-128, -128, -128}, corners),
                   frame_of({0.05f, 0.5f, 2.0f}, {1e3f, -7.25f, 0.125f}, corners)};
    TempDir dir;
    const Loaded m(dir.write("m.md2", md2_bytes(desc)).c_str());
    ASSERT_EQ(m.result, 1);
    for (int32_t f = 0; f < m.num_frames; f++) {
        for (int32_t v = 0; v < 6; v++) {
            const Vertex &n = m.frames[f][v];
            const double length = std::sqrt(static_cast<double>(n.nx) * n.nx + static_cast<double>(n.ny) * n.ny +
                                            static_cast<double>(n.nz) * n.nz);
            EXPECT_NEAR(length, 1.0, 1e-6) << "frame " << f << " vertex " << v;
        }
        // The unused vertex is given a defined normal, zero.
        const Vertex &unused = m.frames[f][6];
        EXPECT_EQ(unused.nx, 0.0f);
        EXPECT_EQ(unused.ny, 0.0f);
        EXPECT_EQ(unused.nz, 0.0f);
    }
}
