// skin_test.cpp - load_skin and texture_size over skins written by the tests.
//
// The binary links with the heap counter (tests/support/heap_counter.h), so a
// case can make one allocation of the loader fail and count what is left.
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "heap_counter.h"
#include "skin.h"

namespace {

using Palette = std::array<uint8_t, 768>;

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Rgba &p) {
    return out << "(" << int{p.r} << ", " << int{p.g} << ", " << int{p.b} << ", " << int{p.a} << ")";
}

// Every case starts from the all-zero skin of program start and releases the
// texture it got.
class LoadSkin : public testing::Test {
protected:
    void SetUp() override { skin = {}; }
    void TearDown() override {
        free(skin.pixels);
        skin = {};
    }

    int32_t load(const Bytes &file) { return load_skin(dir.write("skin.pcx", file).c_str(), &skin.pixels); }

    int32_t load_image(int width, int height, const std::vector<uint8_t> &indices, const Palette &palette) {
        return load(pcx_bytes(pcx_image(width, height, indices, palette)));
    }

    Rgba texel(int32_t row, int32_t column) const {
        const uint8_t *p = skin.pixels + 4 * (static_cast<size_t>(row) * static_cast<size_t>(skin.texture_width) +
                                              static_cast<size_t>(column));
        return {p[0], p[1], p[2], p[3]};
    }

    bool every_alpha_is_255() const {
        const size_t count = static_cast<size_t>(skin.texture_width) * static_cast<size_t>(skin.texture_height);
        for (size_t i = 0; i < count; i++)
            if (skin.pixels[4 * i + 3] != 255) return false;
        return true;
    }

    TempDir dir;
};

// Entry k is (k, 255 - k, k ^ 0x5A): R names the index, and every channel differs.
Palette coding_palette() {
    Palette palette{};
    for (int k = 0; k < 256; k++) {
        palette[3 * k + 0] = static_cast<uint8_t>(k);
        palette[3 * k + 1] = static_cast<uint8_t>(255 - k);
        palette[3 * k + 2] = static_cast<uint8_t>(k ^ 0x5A);
    }
    return palette;
}

Rgba coded(int k) {
    return {static_cast<uint8_t>(k & 0xFF), static_cast<uint8_t>(255 - (k & 0xFF)),
            static_cast<uint8_t>((k & 0xFF) ^ 0x5A), 255};
}

// An image whose index is its column (or row), modulo 256.
std::vector<uint8_t> coded_image(int width, int height, bool by_column) {
    std::vector<uint8_t> indices;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) indices.push_back(static_cast<uint8_t>((by_column ? c : r) & 0xFF));
    return indices;
}

TEST(TextureSize, SmallestPowerOfTwoNotBelowAtMost512) {
    const std::pair<int32_t, int32_t> cases[] = {
        {1, 1},     {2, 2},     {3, 4},     {4, 4},     {5, 8},      {128, 128},  {129, 256},
        {256, 256}, {257, 512}, {512, 512}, {513, 512}, {1024, 512}, {65536, 512},
    };
    for (const auto &[image, texture] : cases) EXPECT_EQ(texture_size(image), texture) << "image side " << image;
}

TEST_F(LoadSkin, SameSizeTextureIsThePaletteColourOfEachPixel) {
    std::mt19937 random(256);
    std::vector<uint8_t> indices(256 * 256);
    for (uint8_t &index : indices) index = static_cast<uint8_t>(random() & 0xFF);
    Palette palette{};
    for (uint8_t &byte : palette) byte = static_cast<uint8_t>(random() & 0xFF);

    ASSERT_EQ(load_image(256, 256, indices, palette), 1);
    EXPECT_EQ(skin.image_width, 256);
    EXPECT_EQ(skin.image_height, 256);
    ASSERT_EQ(skin.texture_width, 256);
    ASSERT_EQ(skin.texture_height, 256);
    int wrong = 0;
    for (int r = 0; r < 256; r++)
        for (int c = 0; c < 256; c++) {
            const size_t k = indices[static_cast<size_t>(r * 256 + c)];
            const Rgba expected{palette[3 * k], palette[3 * k + 1], palette[3 * k + 2], 255};
            if (texel(r, c) != expected && wrong++ < 5)
                ADD_FAILURE() << "texel " << r << ", " << c << " is " << texel(r, c) << ", not " << expected;
        }
    EXPECT_EQ(wrong, 0);
}

// Which image column each listed texture column takes, and which image row
// each listed texture row takes: one load with each pixel's index its column,
// one with its row.
struct ResampleCase {
    const char *name;
    int width, height;
    int32_t texture_width, texture_height;
    std::vector<std::pair<int, int>> columns, rows;  // {texture, image}
};

std::vector<std::pair<int, int>> pairs(const std::vector<int> &image_of_each) {
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < image_of_each.size(); i++) out.emplace_back(static_cast<int>(i), image_of_each[i]);
    return out;
}

std::vector<ResampleCase> resample_cases() {
    std::vector<std::pair<int, int>> even_columns;
    for (int j = 0; j < 512; j++) even_columns.emplace_back(j, 2 * j);

    std::vector<std::pair<int, int>> columns_320 = pairs({0, 0, 1, 1, 2, 3, 3, 4});
    columns_320.emplace_back(511, 319);
    std::vector<std::pair<int, int>> rows_200 = pairs({0, 0, 1, 2, 3, 3, 4, 5});
    rows_200.emplace_back(255, 199);

    return {
        {"320x200", 320, 200, 512, 256, columns_320, rows_200},
        {"300x40", 300, 40, 512, 64, {{0, 0}, {511, 299}}, {{0, 0}, {63, 39}}},
        {"1024_wide_takes_even_columns", 1024, 2, 512, 2, even_columns, {{0, 0}, {1, 1}}},
        {"3_into_4", 3, 2, 4, 2, pairs({0, 0, 1, 2}), pairs({0, 1})},
        {"1_pixel_wide", 1, 5, 1, 8, pairs({0}), pairs({0, 0, 1, 1, 2, 3, 3, 4})},
        {"1_pixel_high", 7, 1, 8, 1, pairs({0, 0, 1, 2, 3, 4, 5, 6}), pairs({0})},
    };
}

TEST_F(LoadSkin, ResamplesFromTheTopLeft) {
    for (const ResampleCase &c : resample_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(load_image(c.width, c.height, coded_image(c.width, c.height, true), coding_palette()), 1);
        EXPECT_EQ(skin.image_width, c.width);
        EXPECT_EQ(skin.image_height, c.height);
        ASSERT_EQ(skin.texture_width, c.texture_width);
        ASSERT_EQ(skin.texture_height, c.texture_height);
        EXPECT_TRUE(every_alpha_is_255());
        for (const auto &[j, image_column] : c.columns)
            for (int32_t i = 0; i < skin.texture_height; i++)
                EXPECT_EQ(texel(i, j), coded(image_column)) << "texture column " << j << ", row " << i;
        free(skin.pixels);
        skin = {};

        ASSERT_EQ(load_image(c.width, c.height, coded_image(c.width, c.height, false), coding_palette()), 1);
        for (const auto &[i, image_row] : c.rows)
            for (int32_t j = 0; j < skin.texture_width; j++)
                EXPECT_EQ(texel(i, j), coded(image_row)) << "texture row " << i << ", column " << j;
        free(skin.pixels);
        skin = {};
    }
}

// The texture is sampled straight from the index image: no block of four bytes
// a pixel, the size of the image expanded to RGBA, is ever asked for.
TEST_F(LoadSkin, TextureComesStraightFromTheIndexImage) {
    const int width = 2047, height = 1025;
    std::vector<uint8_t> indices(static_cast<size_t>(width) * height, 7);
    // Texel (511, 511) takes image pixel (511 * 1025 / 512, 511 * 2047 / 512).
    indices[static_cast<size_t>(1022) * width + 2043] = 200;
    heap.largest_request = 0;
    ASSERT_EQ(load_image(width, height, indices, coding_palette()), 1);
    EXPECT_EQ(heap.largest_request, indices.size());  // the index image is the largest block
    EXPECT_EQ(texel(511, 511), coded(200));
    EXPECT_EQ(texel(0, 0), coded(7));
}

// Index 255 must take the palette's last three bytes, and A is 255 even where
// the palette holds nothing but zeros.
TEST_F(LoadSkin, LastPaletteEntryAndOpaqueAlpha) {
    Palette palette{};
    palette[762] = palette[763] = palette[764] = 9;  // entry 254, to catch an entry off by one
    palette[765] = 1;
    palette[766] = 2;
    palette[767] = 3;
    ASSERT_EQ(load_image(2, 2, {255, 0, 128, 255}, palette), 1);
    EXPECT_EQ(texel(0, 0), (Rgba{1, 2, 3, 255}));
    EXPECT_EQ(texel(0, 1), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(texel(1, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(texel(1, 1), (Rgba{1, 2, 3, 255}));
}

TEST_F(LoadSkin, MissingFileLeavesTheSkinAsItWas) {
    EXPECT_EQ(load_skin((dir.path + "/missing.pcx").c_str(), &skin.pixels), 0);
    EXPECT_EQ(skin.image_width, 0);
    EXPECT_EQ(skin.image_height, 0);
    EXPECT_EQ(skin.texture_width, 0);
    EXPECT_EQ(skin.texture_height, 0);
    EXPECT_EQ(skin.pixels, nullptr);
}

// A 5 x 3 skin that decodes but whose palette marker is missing.
Bytes skin_without_marker() {
    PcxDesc desc = pcx_image(5, 3, std::vector<uint8_t>(15, 1), coding_palette());
    desc.marker = 0;
    return pcx_bytes(desc);
}

// After a failure the texture fields and the output pointer keep what they
// held; the image fields hold what the decoder had stored.
TEST_F(LoadSkin, FailureLeavesTextureFieldsAndPixelsUntouched) {
    uint8_t untouched_byte = 0;
    uint8_t *const untouched = &untouched_byte;
    struct FailureCase {
        const char *name;
        Bytes file;  // empty: no file at all
        int32_t image_width, image_height;
    };
    const FailureCase cases[] = {
        {"missing_file", {}, -5, -6},
        {"version_4", [] { Bytes b = skin_without_marker(); b[1] = 4; return b; }(), -5, -6},
        {"no_marker", skin_without_marker(), 5, 3},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        skin = {-5, -6, 77, 88, nullptr};
        uint8_t *pixels = untouched;
        const std::string path = c.file.empty() ? dir.path + "/missing.pcx" : dir.write("skin.pcx", c.file);
        // Neither a block nor the file stays behind.
        const Held before = held_now();
        EXPECT_EQ(load_skin(path.c_str(), &pixels), 0);
        EXPECT_EQ(held_now(), before);
        EXPECT_EQ(skin.image_width, c.image_width);
        EXPECT_EQ(skin.image_height, c.image_height);
        EXPECT_EQ(skin.texture_width, 77);
        EXPECT_EQ(skin.texture_height, 88);
        EXPECT_EQ(pixels, untouched);
    }
    skin = {};
}

// load_skin takes four blocks in turn: the file's bytes, the index image and
// the palette inside the decoder, then the texture. Whichever of them fails,
// it returns 0, leaves the texture fields and the output alone and keeps none.
TEST_F(LoadSkin, FailedAllocationLeavesNothingAllocated) {
    uint8_t untouched_byte = 0;
    uint8_t *const untouched = &untouched_byte;
    const Bytes file = pcx_bytes(pcx_image(3, 2, {1, 2, 3, 4, 5, 6}, coding_palette()));
    for (long failing = 0; failing < 4; failing++) {
        SCOPED_TRACE("allocation " + std::to_string(failing + 1) + " fails");
        skin = {0, 0, 77, 88, nullptr};
        uint8_t *pixels = untouched;
        const std::string path = dir.write("skin.pcx", file);
        const long live_before = heap.live_blocks;
        heap.allocations_until_failure = failing;
        const int32_t result = load_skin(path.c_str(), &pixels);
        heap.allocations_until_failure = -1;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(heap.live_blocks, live_before);
        // Without the file's bytes the header is never read.
        EXPECT_EQ(skin.image_width, failing == 0 ? 0 : 3);
        EXPECT_EQ(skin.image_height, failing == 0 ? 0 : 2);
        EXPECT_EQ(skin.texture_width, 77);
        EXPECT_EQ(skin.texture_height, 88);
        EXPECT_EQ(pixels, untouched);
    }
    skin = {};

    // With no failure the texture is the one block left.
    const long live_before = heap.live_blocks;
    ASSERT_EQ(load(file), 1);
    EXPECT_EQ(heap.live_blocks, live_before + 1);
}

}  // namespace
