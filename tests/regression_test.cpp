// regression_test.cpp - inputs that the fuzz targets found, kept as the bytes
// that showed each fault, with what the loader must do with them now.
//
// The binary links with the heap counter (tests/support/heap_counter.h): each
// case records the largest single request and the blocks still held, so that a
// load out of proportion to its input fails here even where the system would
// have granted the memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "heap_counter.h"
#include "model.h"
#include "skin.h"

namespace {

// Kept small: a case that asks for more is refused here, as a small machine would.
constexpr size_t request_limit = size_t{1} << 30;

long blocks_at_start = 0;

// Starts a case's counts: the largest request from here on, the blocks held
// against those held now.
void reset_counts() {
    heap.request_limit = request_limit;
    heap.largest_request = 0;
    blocks_at_start = heap.live_blocks;
}

long blocks_held() { return heap.live_blocks - blocks_at_start; }

}  // namespace

// A 78-byte MD2 with no frames but a vertex count of 1,795,162,112: the
// reader took a buffer for one frame (40 + 4 x the vertex count, 7 GB) though
// no frame was to be read. It loads as an empty model and costs next to nothing.
TEST(FuzzRegression, VertexCountWithoutFramesTakesNoFrameBuffer) {
    const Bytes bytes = {
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6b, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0xff, 0xff, 0xff, 0x85, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    TempDir dir;
    const std::string path = dir.write("no_frames.md2", bytes);
    reset_counts();
    Vertex **frames = nullptr;
    Triangle *triangles = nullptr;
    int32_t num_frames = -1, num_vertices = -1, num_triangles = -1;
    ASSERT_EQ(load_md2(path.c_str(), &frames, &triangles, &num_frames, &num_vertices, &num_triangles), 1);
    EXPECT_EQ(num_frames, 0);
    EXPECT_EQ(num_vertices, 0x6b000000);
    EXPECT_EQ(num_triangles, 0);
    EXPECT_NE(frames, nullptr);
    EXPECT_NE(triangles, nullptr);
    EXPECT_LE(heap.largest_request, size_t{65536});
    free(frames);
    free(triangles);
    EXPECT_EQ(blocks_held(), 0);
}

// A 120-byte PCX through a pipe, declaring 65,535 x 65,536 pixels: the decoder
// took the whole 4 GB index image before the first byte of pixel data arrived.
// Now a stream's rows pass through one reused line: this one ends early (-5)
// holding one line of 65,535 bytes.
TEST(FuzzRegression, PipeDeclaringHugeSkinCostsWhatItSends) {
    const Bytes bytes = {
        0x0a, 0x05, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff, 0x48, 0x00, 0x48, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x01, 0x0e, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xc3, 0x86, 0xaf, 0x77, 0xaf, 0xc3, 0xd8,
        0xc2, 0x01, 0xc1, 0xc9, 0x00, 0xc3, 0x2a, 0xc3, 0x53, 0x44, 0xc2, 0x7c, 0xc3, 0xa5, 0xc1, 0xce,
        0xce, 0x00, 0x96, 0xc1, 0xc3, 0xf7, 0xc2, 0x20, 0xc1, 0xe8, 0xc3, 0x49, 0xc2, 0x72, 0x00, 0x72,
        0x63, 0xc2, 0x9b, 0xc3, 0xc4, 0xc1, 0xed, 0xb5,
    };
    ASSERT_EQ(bytes.size(), 120u);

    TempDir dir;
    reset_counts();
    int32_t width = 0, height = 0;
    uint8_t *palette = nullptr, *indices = nullptr;
    int32_t result;
    {
        FifoWriter fifo(dir, "pipe", bytes);
        result = read_pcx(fifo.path.c_str(), &width, &height, &palette, &indices);
    }
    EXPECT_EQ(result, PCX_ERR_DATA);
    EXPECT_EQ(width, 65535);
    EXPECT_EQ(height, 65536);
    EXPECT_EQ(indices, nullptr);
    EXPECT_LE(heap.largest_request, size_t{65536});
    EXPECT_EQ(blocks_held(), 0);
}
