// pcx_test.cpp - read_pcx over PCX files written by the tests themselves.
//
// The binary links with the heap counter (tests/support/heap_counter.h): every
// block the decoder takes passes through its counters, so each case can check
// that a failure leaves nothing allocated and can make one allocation fail on
// purpose.
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "heap_counter.h"
#include "skin.h"

namespace {

// ---- calling the decoder -----------------------------------------------------

// Values the outputs hold before the call, so a case can tell what was written.
constexpr int32_t unset = -77;
uint8_t untouched_byte;
uint8_t *const untouched = &untouched_byte;

struct Decoded {
    int32_t result = 1;
    int32_t width = unset, height = unset;
    // The output pointers as the decoder left them; only compared, never read.
    const uint8_t *palette_out = nullptr, *indices_out = nullptr;
    Bytes palette, indices;  // copies of the blocks after PCX_OK (then freed)
    long blocks_left = 0;    // blocks alive after the call that were not before
    long allocations = 0;    // allocation calls during the call
    size_t largest_request = 0;  // the largest block asked for during the call
};

// After a failure neither output may point at a block: either the caller's
// value is still there or the decoder cleared it.
bool refers_to_nothing(const uint8_t *pointer) {
    return pointer == untouched || pointer == nullptr;
}

// The failure `result`, with these sizes written (or `unset`), neither output
// pointing at a block and nothing left allocated.
void expect_failure(const Decoded &d, int32_t result, int32_t width, int32_t height) {
    EXPECT_EQ(d.result, result);
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
    EXPECT_TRUE(refers_to_nothing(d.palette_out));
    EXPECT_TRUE(refers_to_nothing(d.indices_out));
    EXPECT_EQ(d.blocks_left, 0);
}

Decoded decode(const char *path) {
    Decoded d;
    uint8_t *palette = untouched, *indices = untouched;
    const long live_before = heap.live_blocks, calls_before = heap.allocation_calls;
    heap.largest_request = 0;
    d.result = read_pcx(path, &d.width, &d.height, &palette, &indices);
    d.blocks_left = heap.live_blocks - live_before;
    d.allocations = heap.allocation_calls - calls_before;
    d.largest_request = heap.largest_request;
    d.palette_out = palette;
    d.indices_out = indices;
    if (d.result == PCX_OK) {
        d.palette.assign(palette, palette + 768);
        d.indices.assign(indices, indices + static_cast<size_t>(d.width) * static_cast<size_t>(d.height));
        free(palette);
        free(indices);
    }
    return d;
}

Decoded decode_bytes(const Bytes &file) {
    TempDir dir;
    return decode(dir.write("skin.pcx", file).c_str());
}

// Runs the decoder on a named pipe that a second thread fills with `file`.
Decoded decode_through_pipe(const Bytes &file) {
    TempDir dir;
    const FifoWriter pipe(dir, "skin.pcx", file);
    return decode(pipe.path.c_str());
}

// ---- fixtures ----------------------------------------------------------------

std::array<uint8_t, 768> test_palette() {
    std::array<uint8_t, 768> palette{};
    for (size_t i = 0; i < palette.size(); i++) palette[i] = static_cast<uint8_t>(i * 7 + 3);
    return palette;
}

// The 2 x 2 image 7 7 / 5 200, its lines exactly the width long.
PcxDesc two_by_two() {
    PcxDesc desc;
    desc.xmax = 1;
    desc.ymax = 1;
    desc.bytes_per_line = 2;
    desc.data = {0xC2, 0x07, 0x05, 0xC1, 0xC8};
    desc.palette = test_palette();
    return desc;
}

// Indices with long runs, single pixels and values of 0xC0 and above.
std::vector<uint8_t> random_indices(int width, int height, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> indices;
    while (indices.size() < count) {
        const auto value = static_cast<uint8_t>(random() & 0xFF);
        const size_t length = random() % 4 == 0 ? 1 + random() % 100 : 1;
        indices.insert(indices.end(), length, value);
    }
    indices.resize(count);
    return indices;
}

// ---- decoding ------------------------------------------------------------------

struct DecodeCase {
    const char *name;
    uint16_t xmin, ymin, xmax, ymax;
    uint16_t bytes_per_line;  // written as is, 0 included
    Bytes data;
    Bytes gap;  // between the data and the palette marker
    int32_t width, height;
    Bytes indices;
};

void PrintTo(const DecodeCase &c, std::ostream *out) { *out << c.name; }

class Decoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesTheImage) {
    const DecodeCase &c = GetParam();
    PcxDesc desc;
    desc.xmin = c.xmin;
    desc.ymin = c.ymin;
    desc.xmax = c.xmax;
    desc.ymax = c.ymax;
    desc.data = c.data;
    desc.gap = c.gap;
    desc.palette = test_palette();
    Bytes file = pcx_bytes(desc);
    put_u16(file, 66, c.bytes_per_line);

    const Decoded d = decode_bytes(file);
    ASSERT_EQ(d.result, PCX_OK);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.indices, c.indices);
    EXPECT_EQ(d.blocks_left, 2);
}

const Bytes ten_threes(10, 3);

INSTANTIATE_TEST_SUITE_P(
    ReadPcx, Decoding,
    testing::Values(
        DecodeCase{"runs_and_a_literal", 0, 0, 1, 1, 2, {0xC2, 0x07, 0x05, 0xC1, 0xC8}, {}, 2, 2,
                   {7, 7, 5, 200}},
        // The two 9s left over from the run are dropped; row 1 starts with a fresh code.
        DecodeCase{"run_cut_at_row_end", 0, 0, 2, 1, 3, {0xC5, 0x09, 0x04, 0x04, 0x04}, {}, 3, 2,
                   {9, 9, 9, 4, 4, 4}},
        // C0 writes nothing but still takes its value byte.
        DecodeCase{"zero_length_run", 0, 0, 0, 0, 1, {0xC0, 0x33, 0x05}, {}, 1, 1, {5}},
        DecodeCase{"bounds_need_not_start_at_0", 10, 5, 19, 5, 10, {0xCA, 0x03}, {}, 10, 1,
                   ten_threes},
        DecodeCase{"bytes_before_the_marker_ignored", 0, 0, 1, 1, 2, {0xC2, 0x07, 0x05, 0xC1, 0xC8},
                   {0xC5, 0x01, 0x0C, 0x00, 0x0C}, 2, 2, {7, 7, 5, 200}},
        // Lines no longer than the width: rows are the width long.
        DecodeCase{"bytes_per_line_0", 0, 0, 2, 1, 0, {0xC5, 0x09, 0x04, 0x04, 0x04}, {}, 3, 2,
                   {9, 9, 9, 4, 4, 4}},
        DecodeCase{"bytes_per_line_below_width", 0, 0, 2, 1, 2, {0xC5, 0x09, 0x04, 0x04, 0x04}, {},
                   3, 2, {9, 9, 9, 4, 4, 4}},
        // Odd width, lines padded to 4: row 0 ends in a literal padding byte,
        // row 1's run covers its padding byte too.
        DecodeCase{"padded_lines", 0, 0, 2, 1, 4, {0x01, 0x02, 0x03, 0x00, 0xC4, 0x07}, {}, 3, 2,
                   {1, 2, 3, 7, 7, 7}},
        // A run is cut at the end of the padded line, not at the width.
        DecodeCase{"run_cut_at_padded_line_end", 0, 0, 2, 1, 4,
                   {0xC6, 0x05, 0x08, 0x09, 0x0A, 0x0B}, {}, 3, 2, {5, 5, 5, 8, 9, 10}},
        // No data of its own: the marker and the palette's first bytes are its pixels.
        DecodeCase{"data_run_into_the_palette", 0, 0, 3, 0, 4, {}, {}, 4, 1, {12, 3, 10, 17}}),
    [](const testing::TestParamInfo<DecodeCase> &p) { return std::string(p.param.name); });

TEST(ReadPcx, ManufacturerAndUntestedHeaderBytesChangeNothing) {
    const Decoded plain = decode_bytes(pcx_bytes(two_by_two()));
    ASSERT_EQ(plain.result, PCX_OK);
    for (const int fill : {0x00, 0xFF, 0xC3, 0x0C}) {
        SCOPED_TRACE(fill);
        Bytes file = pcx_bytes(two_by_two());
        file[0] = static_cast<uint8_t>(fill);
        for (size_t offset = 12; offset < 128; offset++)
            if (offset < 65 || offset > 67) file[offset] = static_cast<uint8_t>(fill + offset);
        const Decoded d = decode_bytes(file);
        ASSERT_EQ(d.result, PCX_OK);
        EXPECT_EQ(d.width, 2);
        EXPECT_EQ(d.height, 2);
        EXPECT_EQ(d.indices, plain.indices);
        EXPECT_EQ(d.palette, plain.palette);
    }
}

TEST(ReadPcx, PaletteIsTheFilesLast768Bytes) {
    const std::array<uint8_t, 768> palette = test_palette();
    const Decoded d = decode_bytes(pcx_bytes(two_by_two()));
    ASSERT_EQ(d.result, PCX_OK);
    EXPECT_EQ(d.palette, Bytes(palette.begin(), palette.end()));
}

// The palette is the file's last 768 bytes wherever they fall: in a file of
// exactly 769 bytes the marker is the manufacturer byte and the palette takes
// in the header. One byte less leaves no room for the marker.
TEST(ReadPcx, PaletteOfA769ByteFileStartsAtByte1) {
    PcxDesc desc = two_by_two();
    desc.manufacturer = 12;
    desc.has_palette = false;
    Bytes file = pcx_bytes(desc);
    for (uint8_t fill = 0; file.size() < 769; fill++) file.push_back(fill);
    const Decoded d = decode_bytes(file);
    ASSERT_EQ(d.result, PCX_OK);
    EXPECT_EQ(d.indices, (Bytes{7, 7, 5, 200}));
    EXPECT_EQ(d.palette, Bytes(file.begin() + 1, file.end()));

    file[0] = 11;
    expect_failure(decode_bytes(file), PCX_ERR_PALETTE, 2, 2);
    file[0] = 12;
    file.pop_back();
    expect_failure(decode_bytes(file), PCX_ERR_PALETTE, 2, 2);
}

// Images from the fixture writer, which pads odd widths to even lines.
TEST(ReadPcx, EncodedImagesComeBackIndexForIndex) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{300, 40}, Size{301, 7}, Size{1, 3}, Size{200, 1}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const std::vector<uint8_t> indices =
            random_indices(size.width, size.height, static_cast<uint32_t>(size.width * size.height));
        const Decoded d =
            decode_bytes(pcx_bytes(pcx_image(size.width, size.height, indices, test_palette())));
        ASSERT_EQ(d.result, PCX_OK);
        EXPECT_EQ(d.width, size.width);
        EXPECT_EQ(d.height, size.height);
        EXPECT_TRUE(d.indices == indices);  // not EXPECT_EQ: 12,000 values in a failure message
    }
}

// ---- failures --------------------------------------------------------------------

struct FailureCase {
    const char *name;
    Bytes file;
    int32_t result;
    int32_t width, height;  // `unset`: the decoder must not write them
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class Failure : public testing::TestWithParam<FailureCase> {};

// Nor is the file left open.
TEST_P(Failure, GivesItsCodeAndLeavesNothingAllocated) {
    const FailureCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.write("skin.pcx", c.file);
    const Held before = held_now();
    const Decoded d = decode(path.c_str());
    EXPECT_EQ(held_now(), before);
    expect_failure(d, c.result, c.width, c.height);
}

Bytes two_by_two_with(void (*change)(PcxDesc &)) {
    PcxDesc desc = two_by_two();
    change(desc);
    return pcx_bytes(desc);
}

// 65,536 x 65,536 pixels declared in a file of 140 bytes.
Bytes huge_image_file() {
    PcxDesc huge;
    huge.xmax = 0xFFFF;
    huge.ymax = 0xFFFF;
    huge.data = Bytes(12, 0xFF);
    huge.has_palette = false;
    return pcx_bytes(huge);
}

std::vector<FailureCase> failure_cases() {
    return {
        {"version_4", two_by_two_with([](PcxDesc &d) { d.version = 4; }), PCX_ERR_VERSION, unset, unset},
        // Refused before the encoding byte is read: the file has none.
        {"version_4_file_of_2_bytes", {0x0A, 0x04}, PCX_ERR_VERSION, unset, unset},
        {"encoding_0", two_by_two_with([](PcxDesc &d) { d.encoding = 0; }), PCX_ERR_VERSION, unset, unset},
        {"file_ends_before_encoding", {0x0A, 0x05}, PCX_ERR_VERSION, unset, unset},
        {"4_bits_per_pixel", two_by_two_with([](PcxDesc &d) { d.bits_per_pixel = 4; }), PCX_ERR_DEPTH,
         unset, unset},
        {"3_planes", two_by_two_with([](PcxDesc &d) { d.planes = 3; }), PCX_ERR_DEPTH, 2, 2},
        {"xmax_below_xmin", two_by_two_with([](PcxDesc &d) { d.xmin = 5; d.xmax = 3; }), PCX_ERR_SIZE,
         -1, 2},
        {"ymax_below_ymin", two_by_two_with([](PcxDesc &d) { d.ymin = 9; }), PCX_ERR_SIZE, 2, -7},
        // The missing bounds read as -1: width 0 (xmax - xmin + 1 = -1 - 0 + 1).
        {"file_ends_inside_bounds", {0x0A, 0x05, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00}, PCX_ERR_SIZE, 0,
         0},
        // All eight bound bytes read as -1, so the image is 1 x 1, and there is no data.
        {"file_of_4_bytes", {0x0A, 0x05, 0x01, 0x08}, PCX_ERR_DATA, 1, 1},
        // xmin's high byte is missing: xmin = 0x10 - 256, xmax = -1, width 256 - 16.
        {"file_ends_inside_xmin", {0x0A, 0x05, 0x01, 0x08, 0x10}, PCX_ERR_DATA, 240, 1},
        {"file_ends_after_xmin", {0x0A, 0x05, 0x01, 0x08, 0x00, 0x00}, PCX_ERR_SIZE, 0, 1},
        // xmax = 5 - 256, ymax = -1.
        {"file_ends_inside_xmax", {0x0A, 0x05, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x05}, PCX_ERR_SIZE,
         -250, 0},
        // Cut before the plane count: not refused for it, but the data are missing.
        {"file_ends_before_planes", cut(two_by_two_with([](PcxDesc &d) { d.planes = 3; }), 65), PCX_ERR_DATA,
         2, 2},
        {"file_ends_after_planes", cut(two_by_two_with([](PcxDesc &d) { d.planes = 3; }), 66), PCX_ERR_DEPTH,
         2, 2},
        // The size is tested before the planes, and the planes before the data.
        {"size_before_planes", two_by_two_with([](PcxDesc &d) { d.xmin = 5; d.xmax = 3; d.planes = 3; }),
         PCX_ERR_SIZE, -1, 2},
        {"planes_before_data",
         two_by_two_with([](PcxDesc &d) { d.planes = 2; d.data.clear(); d.has_palette = false; }),
         PCX_ERR_DEPTH, 2, 2},
        {"header_without_data",
         two_by_two_with([](PcxDesc &d) { d.data.clear(); d.has_palette = false; }), PCX_ERR_DATA, 2, 2},
        {"data_end_early", two_by_two_with([](PcxDesc &d) { d.data = {0xC2, 0x07}; d.has_palette = false; }),
         PCX_ERR_DATA, 2, 2},
        {"data_end_inside_a_run",
         two_by_two_with([](PcxDesc &d) { d.data = {0xC2, 0x07, 0xC2}; d.has_palette = false; }),
         PCX_ERR_DATA, 2, 2},
        {"huge_image_in_140_bytes", huge_image_file(), PCX_ERR_DATA, 65536, 65536},
        {"wrong_marker", two_by_two_with([](PcxDesc &d) { d.marker = 0x0B; }), PCX_ERR_PALETTE, 2, 2},
        {"file_too_short_for_a_palette", two_by_two_with([](PcxDesc &d) { d.has_palette = false; }),
         PCX_ERR_PALETTE, 2, 2},
    };
}

INSTANTIATE_TEST_SUITE_P(
    ReadPcx, Failure, testing::ValuesIn(failure_cases()),
    [](const testing::TestParamInfo<FailureCase> &p) { return std::string(p.param.name); });

TEST(ReadPcx, NoPathOrMissingFileIsAnOpenFailure) {
    TempDir dir;
    const std::string missing = dir.path + "/missing.pcx";
    for (const char *path : {static_cast<const char *>(nullptr), missing.c_str()}) {
        SCOPED_TRACE(path ? path : "null");
        const Decoded d = decode(path);
        EXPECT_EQ(d.result, PCX_ERR_OPEN);
        EXPECT_EQ(d.width, unset);
        EXPECT_EQ(d.height, unset);
        EXPECT_EQ(d.palette_out, untouched);
        EXPECT_EQ(d.indices_out, untouched);
        EXPECT_EQ(d.blocks_left, 0);
    }
}

// Two bytes of data make at most 63 pixels, so 12 bytes cannot hold 2^32 of
// them: the decoder must say so without asking for the 4 GiB image. The one
// block it takes holds the file's 140 bytes.
TEST(ReadPcx, FileTooShortForItsImageIsRefusedBeforeAllocating) {
    const Bytes file = huge_image_file();
    ASSERT_EQ(file.size(), 140u);
    const Decoded d = decode_bytes(file);
    EXPECT_EQ(d.result, PCX_ERR_DATA);
    EXPECT_EQ(d.allocations, 1);
    EXPECT_EQ(d.largest_request, file.size());
}

TEST(ReadPcx, FailedAllocationsLeaveNothingAllocated) {
    const Bytes file = pcx_bytes(two_by_two());
    const Bytes wide = pcx_bytes(pcx_image(300, 300, random_indices(300, 300, 300), test_palette()));
    struct Case {
        const char *name;
        long failing;  // the allocation that fails, counted from 0
        bool through_pipe;
        int32_t result, width, height;
        bool indices_null, palette_null;  // the output written null, not merely left alone
    };
    const Case cases[] = {
        // Read before the header: nothing is known of the image yet.
        {"the file's bytes", 0, false, PCX_ERR_OPEN, unset, unset, false, false},
        {"the index image", 1, false, PCX_ERR_IMAGE_MEMORY, 2, 2, true, false},
        {"the palette", 2, false, PCX_ERR_PALETTE_MEMORY, 2, 2, false, true},
        // A stream's rows pass through one line, its only block.
        {"a stream's line", 0, true, PCX_ERR_IMAGE_MEMORY, 300, 300, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heap.allocations_until_failure = c.failing;
        const Decoded d = c.through_pipe ? decode_through_pipe(wide) : decode_bytes(file);
        heap.allocations_until_failure = -1;
        expect_failure(d, c.result, c.width, c.height);
        if (c.indices_null) {
            EXPECT_EQ(d.indices_out, nullptr);
        }
        if (c.palette_null) {
            EXPECT_EQ(d.palette_out, nullptr);
        }
    }
}

// Whatever a stream's header declares, its rows pass through one line of the
// image's width, the only block the decoder takes for it.
TEST(ReadPcx, PipeHoldsOneLine) {
    PcxDesc desc;
    desc.xmax = 4095;
    desc.ymax = 65534;
    for (int row = 0; row < 50; row++)
        for (int run = 0; run < 65; run++) desc.data.insert(desc.data.end(), {0xFF, 0x01});
    desc.has_palette = false;
    const Decoded d = decode_through_pipe(pcx_bytes(desc));
    expect_failure(d, PCX_ERR_DATA, 4096, 65535);
    EXPECT_EQ(d.allocations, 1);
    EXPECT_EQ(d.largest_request, 4096u);
}

// A pipe cannot be positioned: the palette is never found, and a header cut
// short in its bounds cannot be skipped past.
TEST(ReadPcx, PipeNeverDecodes) {
    PcxDesc big_header;  // 64 x 64 declared; the pipe holds only the header
    big_header.xmax = 63;
    big_header.ymax = 63;
    big_header.has_palette = false;

    const std::vector<uint8_t> wide_indices = random_indices(300, 300, 300);

    struct PipeCase {
        const char *name;
        Bytes file;
        int32_t result, width, height;
    };
    const PipeCase cases[] = {
        {"complete_file", pcx_bytes(two_by_two()), PCX_ERR_PALETTE, 2, 2},
        {"header_of_a_larger_image", pcx_bytes(big_header), PCX_ERR_DATA, 64, 64},
        // More than the first 64 KiB the decoder takes for a stream of unknown size.
        {"complete_300x300_image", pcx_bytes(pcx_image(300, 300, wide_indices, test_palette())),
         PCX_ERR_PALETTE, 300, 300},
        {"huge_image_in_140_bytes", huge_image_file(), PCX_ERR_DATA, 65536, 65536},
        {"file_of_4_bytes", {0x0A, 0x05, 0x01, 0x08}, PCX_ERR_SEEK, 1, 1},
    };
    for (const PipeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode_through_pipe(c.file);
        expect_failure(d, c.result, c.width, c.height);
    }
}

}  // namespace
