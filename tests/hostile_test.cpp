// hostile_test.cpp - malformed, truncated and oversized files through the real
// binary: each ends with status 1 and the summary of the load that failed,
// promptly and with memory in proportion to the file, or (for models that are
// merely strange) loads and draws without a fault.
//
// Every case prints a line of figures (file size, wall time, peak memory) for
// the record; only memory has a (generous) bound, time only a hang guard.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"
#include "viewer_start.h"
#include "window_harness.h"

namespace {

constexpr double run_timeout = 10;        // a run still going then has hung
constexpr long memory_bound_kb = 200 * 1024;  // files here are at most a few kB
// ---- fixtures ----

Md2Desc with_vertex_index(int16_t index) {
    Md2Desc desc = small_model();
    desc.triangles[0].vertex[1] = index;
    return desc;
}

Md2Desc with_tex_index(int16_t index) {
    Md2Desc desc = small_model();
    desc.triangles[0].tex_coord[2] = index;
    return desc;
}

// A bare 68-byte header with the given counts.
Bytes header_only(int32_t vertices, int32_t triangles, int32_t frames) {
    Bytes bytes = md2_bytes(Md2Desc{});
    put_i32(bytes, MD2_NUM_VERTICES, vertices);
    put_i32(bytes, MD2_NUM_TRIANGLES, triangles);
    put_i32(bytes, MD2_NUM_FRAMES, frames);
    return bytes;
}

// A small model with each frame's scale and translation replaced.
Bytes with_frame_floats(float scale, float translate) {
    Md2Desc desc = small_model(2);
    for (Md2FrameDesc &frame : desc.frames)
        for (int axis = 0; axis < 3; axis++) {
            frame.scale[axis] = scale;
            frame.translate[axis] = translate;
        }
    return md2_bytes(desc);
}

// One float field of frame 0 replaced: `field` 0..2 scale, 3..5 translation.
Bytes with_frame_field(int field, float value) {
    const Md2Desc desc = small_model(2);
    Bytes bytes = md2_bytes(desc);
    const size_t frames_at = 68 + 4 * desc.tex_coords.size() + 12 * desc.triangles.size();
    put_f32(bytes, frames_at + 4 * static_cast<size_t>(field), value);
    return bytes;
}

PcxDesc edited_skin(void (*edit)(PcxDesc &)) {
    PcxDesc desc = small_skin();
    edit(desc);
    return desc;
}

// A 16 x 16 skin of distinct pixels whose data stop halfway, with no palette.
Bytes skin_cut_in_its_data() {
    std::vector<uint8_t> indices(256);
    for (size_t i = 0; i < indices.size(); i++) indices[i] = static_cast<uint8_t>(i % 0xC0);
    PcxDesc desc = pcx_image(16, 16, indices, grey_palette());
    desc.data.resize(desc.data.size() / 2);
    desc.has_palette = false;
    return pcx_bytes(desc);
}

// 65,536 x 65,536 declared; 12 bytes of runs follow the header.
Bytes huge_skin(bool with_palette) {
    PcxDesc desc;
    desc.xmax = 65535;
    desc.ymax = 65535;
    desc.data.assign(12, 0xFF);
    desc.has_palette = with_palette;
    desc.palette = grey_palette();
    return pcx_bytes(desc);
}

// ---- the table ----

enum SourceKind { WRITTEN_FILE, DIRECTORY, DEV_ZERO, PIPE };

struct HostileCase {
    std::string name;
    bool is_skin;        // the hostile file is the skin (the model is the sample)
    SourceKind kind;
    Bytes bytes;         // the file, or what a writer sends down the pipe
    std::string text;    // its READING text and summary
    bool model_loads = false;  // a strange model that loads: a missing skin follows it
};

// gtest names a failed case by its parameter: the name says more than the bytes.
void PrintTo(const HostileCase &c, std::ostream *out) { *out << c.name; }

HostileCase model_case(std::string name, Bytes bytes, int vertices, int triangles,
                       SourceKind kind = WRITTEN_FILE) {
    return {std::move(name), false, kind, std::move(bytes), model_text(vertices, triangles)};
}

HostileCase loading_model_case(std::string name, Bytes bytes, int vertices, int triangles,
                               SourceKind kind = WRITTEN_FILE) {
    HostileCase c = model_case(std::move(name), std::move(bytes), vertices, triangles, kind);
    c.model_loads = true;
    return c;
}

HostileCase skin_case(std::string name, Bytes bytes, int width, int height,
                      SourceKind kind = WRITTEN_FILE) {
    return {std::move(name), true, kind, std::move(bytes), skin_text(width, height)};
}

std::vector<HostileCase> hostile_cases() {
    const Bytes model = md2_bytes(small_model());
    Md2Desc named = small_model();
    named.skin_names = {"skin.pcx"};
    const Bytes model_with_skin_name = md2_bytes(named);
    const Bytes skin = pcx_bytes(small_skin());
    const Bytes skin_header = cut(skin, 128);

    return {
        // Models cut short: a header cut short has no counts to show.
        model_case("model_empty", {}, 0, 0),
        model_case("model_header_cut_at_40", cut(model, 40), 0, 0),
        model_case("model_header_cut_at_67", cut(model, 67), 0, 0),
        model_case("model_header_only", cut(model, 68), 3, 1),
        model_case("model_skin_names_cut", cut(model_with_skin_name, 100), 3, 1),
        model_case("model_tex_coords_cut", cut(model, 74), 3, 1),
        model_case("model_triangles_cut", cut(model, 86), 3, 1),
        model_case("model_last_frame_cut", cut(model, model.size() - 1), 3, 1),
        model_case("model_second_frame_missing", with_i32(model, MD2_NUM_FRAMES, 2), 3, 1),
        // Negative counts: shown as the header gives them.
        model_case("model_negative_skins", with_i32(model, MD2_NUM_SKINS, -1), 3, 1),
        model_case("model_negative_vertices", with_i32(model, MD2_NUM_VERTICES, -1), -1, 1),
        model_case("model_most_negative_vertices", with_i32(model, MD2_NUM_VERTICES, INT_MIN),
                   INT_MIN, 1),
        model_case("model_negative_tex_coords", with_i32(model, MD2_NUM_TEX_COORDS, -1), 3, 1),
        model_case("model_negative_triangles", with_i32(model, MD2_NUM_TRIANGLES, -1), 3, -1),
        model_case("model_negative_frames", with_i32(model, MD2_NUM_FRAMES, -1), 3, 1),
        // Huge counts in 68 bytes: refused before any allocation.
        model_case("model_68_bytes_max_frames", header_only(0, 0, INT_MAX), 0, 0),
        model_case("model_68_bytes_max_triangles", header_only(0, INT_MAX, 0), 0, INT_MAX),
        model_case("model_68_bytes_max_vertices", header_only(INT_MAX, 0, 1), INT_MAX, 0),
        model_case("model_68_bytes_max_everything", header_only(INT_MAX, INT_MAX, INT_MAX),
                   INT_MAX, INT_MAX),
        model_case("model_68_bytes_max_skins", with_i32(header_only(0, 0, 0), MD2_NUM_SKINS, INT_MAX),
                   0, 0),
        model_case("model_68_bytes_max_tex_coords",
                   with_i32(header_only(0, 0, 0), MD2_NUM_TEX_COORDS, INT_MAX), 0, 0),
        model_case("model_max_frames", with_i32(model, MD2_NUM_FRAMES, INT_MAX), 3, 1),
        // Indices outside their lumps.
        model_case("model_vertex_index_past_end", md2_bytes(with_vertex_index(3)), 3, 1),
        model_case("model_vertex_index_negative", md2_bytes(with_vertex_index(-1)), 3, 1),
        model_case("model_vertex_index_max", md2_bytes(with_vertex_index(INT16_MAX)), 3, 1),
        model_case("model_tex_index_past_end", md2_bytes(with_tex_index(3)), 3, 1),
        model_case("model_tex_index_negative", md2_bytes(with_tex_index(-1)), 3, 1),
        // Not regular files.
        model_case("model_directory", {}, 0, 0, DIRECTORY),
        model_case("model_pipe_68_bytes_max_frames", header_only(0, 0, INT_MAX), 0, 0, PIPE),
        model_case("model_pipe_cut_short", cut(model, model.size() - 1), 3, 1, PIPE),
        // Strange but whole: they load, and the (missing) skin is read next.
        loading_model_case("model_dev_zero", {}, 0, 0, DEV_ZERO),
        loading_model_case("model_68_bytes_max_vertices_no_frames", header_only(INT_MAX, 0, 0),
                           INT_MAX, 0),

        // Skins cut short.
        skin_case("skin_empty", {}, 0, 0),
        skin_case("skin_header_cut_at_3", cut(skin, 3), 0, 0),
        skin_case("skin_header_cut_at_4", cut(skin, 4), 1, 1),
        skin_case("skin_header_cut_at_6", cut(skin, 6), 0, 1),
        skin_case("skin_header_cut_at_12", cut(skin, 12), 4, 2),
        skin_case("skin_header_cut_at_60", cut(skin, 60), 4, 2),
        skin_case("skin_header_only", skin_header, 4, 2),
        skin_case("skin_data_cut", skin_cut_in_its_data(), 16, 16),
        // Refused by their headers, before the size is read.
        skin_case("skin_version_4", pcx_bytes(edited_skin([](PcxDesc &d) { d.version = 4; })), 0, 0),
        skin_case("skin_version_0", pcx_bytes(edited_skin([](PcxDesc &d) { d.version = 0; })), 0, 0),
        skin_case("skin_encoding_0", pcx_bytes(edited_skin([](PcxDesc &d) { d.encoding = 0; })), 0, 0),
        skin_case("skin_encoding_2", pcx_bytes(edited_skin([](PcxDesc &d) { d.encoding = 2; })), 0, 0),
        skin_case("skin_4_bits", pcx_bytes(edited_skin([](PcxDesc &d) { d.bits_per_pixel = 4; })), 0, 0),
        skin_case("skin_24_bits", pcx_bytes(edited_skin([](PcxDesc &d) { d.bits_per_pixel = 24; })), 0, 0),
        // Refused after the size is read: the header's size shows.
        skin_case("skin_3_planes", pcx_bytes(edited_skin([](PcxDesc &d) { d.planes = 3; })), 4, 2),
        skin_case("skin_0_planes", pcx_bytes(edited_skin([](PcxDesc &d) { d.planes = 0; })), 4, 2),
        skin_case("skin_width_minus_1",
                  pcx_bytes(edited_skin([](PcxDesc &d) { d.xmin = 5; d.xmax = 3; })), -1, 2),
        skin_case("skin_height_0", pcx_bytes(edited_skin([](PcxDesc &d) { d.ymin = 1; d.ymax = 0; })),
                  4, 0),
        skin_case("skin_width_minus_65534",
                  pcx_bytes(edited_skin([](PcxDesc &d) { d.xmin = 65535; d.xmax = 0; })), -65534, 2),
        skin_case("skin_65536_square_in_140_bytes", huge_skin(false), 65536, 65536),
        skin_case("skin_65536_square_with_palette", huge_skin(true), 65536, 65536),
        skin_case("skin_max_bytes_per_line",
                  pcx_bytes(edited_skin([](PcxDesc &d) { d.bytes_per_line = 65535; })), 4, 2),
        skin_case("skin_wrong_marker", pcx_bytes(edited_skin([](PcxDesc &d) { d.marker = 0; })), 4, 2),
        skin_case("skin_no_palette", pcx_bytes(edited_skin([](PcxDesc &d) { d.has_palette = false; })),
                  4, 2),
        // Not regular files.
        skin_case("skin_directory", {}, 0, 0, DIRECTORY),
        skin_case("skin_dev_zero", {}, 0, 0, DEV_ZERO),
        skin_case("skin_pipe_with_valid_skin", skin, 4, 2, PIPE),
    };
}

// ---- running a case ----

long file_size(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

void record_figures(const std::string &name, long bytes, const ProcessResult &result) {
    printf("[ figures ] %s: %ld bytes, %.2f s, %ld kB\n", name.c_str(), bytes, result.seconds,
           result.max_rss_kb);
    fflush(stdout);
    testing::Test::RecordProperty("file_bytes", std::to_string(bytes));
    testing::Test::RecordProperty("seconds", std::to_string(result.seconds));
    testing::Test::RecordProperty("peak_rss_kb", std::to_string(result.max_rss_kb));
}

class HostileFile : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, EndsWithStatusOneAndTheSummaryOfItsLoad) {
    const HostileCase &c = GetParam();
    TempDir dir;
    std::string path;
    std::optional<FifoWriter> writer;
    switch (c.kind) {
    case WRITTEN_FILE: path = dir.write(c.is_skin ? "hostile.pcx" : "hostile.md2", c.bytes); break;
    case DIRECTORY:
        path = dir.path + "/folder";
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
    case DEV_ZERO: path = "/dev/zero"; break;
    case PIPE:
        writer.emplace(dir, "pipe", c.bytes);
        path = writer->path;
        break;
    }
    // After a refused model the skin must stay closed: a FIFO nobody writes
    // would block its open, and the run would time out.
    const std::string model_path = c.is_skin ? sample_model() : path;
    const std::string skin_path = c.is_skin       ? path
                                  : c.model_loads ? dir.path + "/absent.pcx"
                                                  : make_fifo(dir, "never_opened.pcx");

    const ProcessResult result = run_morvex({model_path, skin_path}, run_timeout);
    writer.reset();
    record_figures(c.name, c.kind == PIPE ? static_cast<long>(c.bytes.size()) : file_size(path),
                   result);

    std::string expected = c.is_skin ? sample_model_text() + c.text : c.text;
    if (c.model_loads) expected += skin_text(0, 0);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(result.out, "");
    EXPECT_LT(result.max_rss_kb, memory_bound_kb);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFile, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HostileCase> &tested) { return tested.param.name; });

// ---- strange models that load and draw ----

struct DrawCase {
    std::string name;
    Bytes bytes;         // empty: /dev/zero
    int vertices, triangles;
};

void PrintTo(const DrawCase &c, std::ostream *out) { *out << c.name; }

std::vector<DrawCase> draw_cases() {
    const float nan = std::nanf(""), inf = INFINITY;
    return {
        {"scale_x_nan", with_frame_field(0, nan), 3, 1},
        {"scale_y_minus_infinity", with_frame_field(1, -inf), 3, 1},
        {"translate_z_infinity", with_frame_field(5, inf), 3, 1},
        {"all_nan", with_frame_floats(nan, nan), 3, 1},
        {"all_infinite", with_frame_floats(inf, -inf), 3, 1},
        // Finite floats whose positions lie beyond the float range.
        {"positions_overflow_float", with_frame_floats(3e38f, 3e38f), 3, 1},
        {"dev_zero_no_frames", {}, 0, 0},
    };
}

class StrangeModel : public testing::TestWithParam<DrawCase> {};

// Positions are used as read; the window opens, frames are drawn, and the
// viewer is still running (not crashed) when it is killed.
TEST_P(StrangeModel, LoadsAndDrawsWithoutAFault) {
    const DrawCase &c = GetParam();
    TempDir dir;
    const std::string model_path = c.bytes.empty() ? "/dev/zero" : dir.write("strange.md2", c.bytes);
    Viewer viewer;
    start_morvex(viewer, {model_path, sample_skin()}, 60);
    const bool started = wait_for_stderr(viewer.process, video_text, 20);
    const bool shown = started && wait_for_viewer_window(viewer);
    // Let the event loop run: the first expose draws the frame.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool alive = still_running(viewer.process);
    const ProcessResult result = kill_process(viewer.process, viewer.options);
    record_figures(c.name, file_size(model_path), result);

    EXPECT_TRUE(started);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(alive);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.err, model_text(c.vertices, c.triangles) + sample_skin_text() + video_text);
    EXPECT_EQ(result.out, "");
    EXPECT_LT(result.max_rss_kb, memory_bound_kb);
}

INSTANTIATE_TEST_SUITE_P(Table, StrangeModel, testing::ValuesIn(draw_cases()),
                         [](const testing::TestParamInfo<DrawCase> &tested) { return tested.param.name; });

}  // namespace
