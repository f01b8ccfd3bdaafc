// window_test.cpp - the viewer's window and what it draws, through the real
// binary on the shared X server: fixture files made here, the pixels read back
// from the window.
//
// Screen units: the starting view shows model points (0, -u, v) at u to the
// right and v up of the window's centre, 100 x 100 units over the window, so a
// triangle is described by where it lands on the screen. Skins hold flat tiles
// of distinct palette colours, and with decal texturing each pixel's colour
// tells which tile it shows.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "viewer_start.h"
#include "window_harness.h"
#include "xwindow.h"

namespace {

// ---- fixtures ----

using Rgb = std::array<uint8_t, 3>;

// A corner: model position, and the skin pixel it shows.
struct Corner {
    int x, y, z;
    int s, t;
};

// Corners in the order they run on screen, which is the viewer's stored order;
// the file holds them reversed.
using Tri = std::array<Corner, 3>;

// The corner at screen units (u right, v up) and `depth` units behind the
// origin's plane.
Corner at(int u, int v, int s, int t, int depth = 0) { return {depth, -u, v, s, t}; }

// Positions are whole units from -128 to 127: one byte each, scale 1, offset -128.
Md2Desc model_of(const std::vector<Tri> &tris) {
    Md2Desc desc;
    Md2FrameDesc frame;
    for (float &offset : frame.translate) offset = -128.0f;
    for (const Tri &tri : tris) {
        Md2TriangleDesc file_tri;
        for (int k = 0; k < 3; k++) {
            const Corner &c = tri[2 - k];
            const int16_t index = static_cast<int16_t>(frame.vertices.size());
            frame.vertices.push_back({static_cast<uint8_t>(c.x + 128), static_cast<uint8_t>(c.y + 128),
                                      static_cast<uint8_t>(c.z + 128), 0});
            desc.tex_coords.push_back({static_cast<int16_t>(c.s), static_cast<int16_t>(c.t)});
            file_tri.vertex[k] = index;
            file_tri.tex_coord[k] = index;
        }
        desc.triangles.push_back(file_tri);
    }
    desc.frames = {frame};
    return desc;
}

// The rectangle from screen units (left, bottom) to (right, top) as two front
// faces; (s0, t0) shows at its top left and (s1, t1) at its bottom right.
void add_quad(std::vector<Tri> &tris, int left, int bottom, int right, int top, int s0, int t0, int s1,
              int t1, int depth = 0) {
    const Corner bl = at(left, bottom, s0, t1, depth), br = at(right, bottom, s1, t1, depth);
    const Corner tr = at(right, top, s1, t0, depth), tl = at(left, top, s0, t0, depth);
    tris.push_back({bl, br, tr});
    tris.push_back({bl, tr, tl});
}

// The tile skin: 64 x 64 pixels, 4 x 4 tiles of 16 x 16, tile (column c, row r)
// in palette colour 1 + c + 4r; row 0 of the file is the top row of tiles.
constexpr int tile = 16;

Rgb tile_colour(int c, int r) {
    const int k = c + 4 * r;
    return {static_cast<uint8_t>(40 + 13 * k), static_cast<uint8_t>(200 - 11 * k),
            static_cast<uint8_t>((67 * k + 90) % 256)};
}

PcxDesc tile_skin() {
    std::array<uint8_t, 768> palette{};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            const Rgb colour = tile_colour(c, r);
            for (int i = 0; i < 3; i++) palette[3 * (1 + c + 4 * r) + i] = colour[i];
        }
    std::vector<uint8_t> indices(64 * 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) indices[y * 64 + x] = static_cast<uint8_t>(1 + x / tile + 4 * (y / tile));
    return pcx_image(64, 64, indices, palette);
}

// Every corner of a flat quad or triangle at the middle of one tile.
int tile_s(int c) { return tile * c + tile / 2; }
int tile_t(int r) { return tile * r + tile / 2; }

void add_flat_quad(std::vector<Tri> &tris, int left, int bottom, int right, int top, int c, int r,
                   int depth = 0) {
    add_quad(tris, left, bottom, right, top, tile_s(c), tile_t(r), tile_s(c), tile_t(r), depth);
}

// A colour for each palette index, all different (the red part is the index).
Rgb coded_colour(int index) {
    return {static_cast<uint8_t>(index), static_cast<uint8_t>((index * 7 + 50) % 256),
            static_cast<uint8_t>(255 - index)};
}

// Palette index (7x + 13y) mod 256 for pixel (x, y): a pixel differs from
// its neighbours and from the pixels that a wrong mapping would pick.
int coded_index(int x, int y) { return (7 * x + 13 * y) % 256; }

// 320 x 200, a 512 x 256 texture.
PcxDesc coded_skin_320x200() {
    std::array<uint8_t, 768> palette{};
    for (int i = 0; i < 256; i++) {
        const Rgb colour = coded_colour(i);
        for (int c = 0; c < 3; c++) palette[3 * i + c] = colour[c];
    }
    std::vector<uint8_t> indices(320 * 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) indices[y * 320 + x] = static_cast<uint8_t>(coded_index(x, y));
    return pcx_image(320, 200, indices, palette);
}

// ---- the running viewer ----

// Shows the files and returns the settled picture; the viewer must still be
// running afterwards.
RgbImage picture_of(const Bytes &model, const Bytes &skin_file) {
    TempDir dir;
    Viewer viewer;
    const std::vector<std::string> args = {dir.write("model.md2", model), dir.write("skin.pcx", skin_file)};
    if (!start_viewer(viewer, args, 60)) {
        ADD_FAILURE() << "no window";
        return {};
    }
    RgbImage picture = settled_picture(viewer);
    EXPECT_TRUE(still_running(viewer.process));
    return picture;
}

RgbImage picture_of(const std::vector<Tri> &tris, const PcxDesc &skin_desc) {
    return picture_of(md2_bytes(model_of(tris)), pcx_bytes(skin_desc));
}

// ---- reading the picture ----

Rgb pixel(const RgbImage &image, int x, int y) {
    const uint8_t *p = image.at(x, y);
    return {p[0], p[1], p[2]};
}

// The pixel that shows screen units (u, v).
Rgb pixel_at(const RgbImage &image, double u, double v) {
    const int x = static_cast<int>(std::floor((u + 50) * image.width / 100));
    const int y = static_cast<int>(std::floor((50 - v) * image.height / 100));
    return pixel(image, x, y);
}

std::string describe(const Rgb &c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

constexpr Rgb black = {0, 0, 0};

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right and bottom exclusive
    long pixels = 0;
};

// Where `colour` shows, exactly.
Box box_of(const RgbImage &image, const Rgb &colour) {
    Box box;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
            if (pixel(image, x, y) == colour) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
                box.pixels++;
            }
    return box;
}

long non_black_pixels(const RgbImage &image) {
    long count = 0;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) count += pixel(image, x, y) != black;
    return count;
}

// Edges land within this many pixels of where the view puts them.
constexpr double edge_slack = 1.5;

// ---- the window ----

TEST(Window, OneWindowTitledAtItsPlaceWhateverGeometryAsks) {
    const std::vector<std::vector<std::string>> option_lists = {{}, {"-geometry", "500x500+100+100"}};
    for (const std::vector<std::string> &options : option_lists) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> args = options;
        args.push_back(sample_model());
        args.push_back(sample_skin());
        Viewer viewer;
        ASSERT_TRUE(start_viewer(viewer, args, 60));
        EXPECT_EQ(find_windows(viewer.display, window_title).size(), 1u);
        EXPECT_EQ(viewer.window.name, window_title);
        EXPECT_EQ(viewer.window.icon_name, window_title);
        EXPECT_EQ(viewer.window.x, 20);
        EXPECT_EQ(viewer.window.y, 20);
        EXPECT_EQ(viewer.window.width, 350);
        EXPECT_EQ(viewer.window.height, 350);
    }
}

// The sample box shows textured: a good part of the window covered, in the
// several colours of its faces' tiles.
TEST(Window, SampleModelShowsTextured) {
    Viewer viewer;
    ASSERT_TRUE(start_viewer(viewer, {sample_model(), sample_skin()}, 60));
    const RgbImage picture = settled_picture(viewer);
    ASSERT_EQ(picture.width, 350);
    EXPECT_GT(non_black_pixels(picture), 350L * 350 / 10);
    std::set<Rgb> colours;
    for (int y = 0; y < picture.height; y++)
        for (int x = 0; x < picture.width; x++) colours.insert(pixel(picture, x, y));
    EXPECT_GE(colours.size(), 6u);
}

// ---- the view ----

// A flat square in its own tile colour on the origin (10 units across) and on
// the middle of each edge (4 units across, half of it outside the window).
struct Marker {
    const char *name;
    int u, v, half;
    int c, r;
};

const Marker markers[] = {
    {"origin", 0, 0, 5, 0, 0},    {"(0,0,50) top", 0, 50, 2, 1, 0},   {"(0,0,-50) bottom", 0, -50, 2, 2, 0},
    {"(0,50,0) left", -50, 0, 2, 3, 0}, {"(0,-50,0) right", 50, 0, 2, 0, 1},
};

std::vector<Tri> marker_model() {
    std::vector<Tri> tris;
    for (const Marker &m : markers) add_flat_quad(tris, m.u - m.half, m.v - m.half, m.u + m.half, m.v + m.half, m.c, m.r);
    return tris;
}

// Each marker where the view puts it, for a window of any size: the same
// 100 x 100 units stretched over the whole viewport.
void expect_markers_in_place(const RgbImage &picture) {
    const double per_unit_x = picture.width / 100.0, per_unit_y = picture.height / 100.0;
    for (const Marker &m : markers) {
        SCOPED_TRACE(m.name);
        const Box box = box_of(picture, tile_colour(m.c, m.r));
        ASSERT_GT(box.pixels, 0);
        const double left = std::max(0.0, (m.u - m.half + 50) * per_unit_x);
        const double right = std::min(1.0 * picture.width, (m.u + m.half + 50) * per_unit_x);
        const double top = std::max(0.0, (50 - m.v - m.half) * per_unit_y);
        const double bottom = std::min(1.0 * picture.height, (50 - m.v + m.half) * per_unit_y);
        EXPECT_NEAR(box.left, left, edge_slack);
        EXPECT_NEAR(box.right, right, edge_slack);
        EXPECT_NEAR(box.top, top, edge_slack);
        EXPECT_NEAR(box.bottom, bottom, edge_slack);
        // Filled, not merely outlined.
        EXPECT_GE(box.pixels, (box.right - box.left - 2) * (box.bottom - box.top - 2));
    }
}

TEST(View, OriginAtTheCentreAndEdgeMiddlesFiftyUnitsOut) {
    const RgbImage picture = picture_of(marker_model(), tile_skin());
    ASSERT_EQ(picture.width, 350);
    ASSERT_EQ(picture.height, 350);
    expect_markers_in_place(picture);
    // 10 units across at the origin's depth: 35 pixels, 3.5 a unit.
    const Box origin = box_of(picture, tile_colour(0, 0));
    EXPECT_NEAR(origin.right - origin.left, 35, 1);
    EXPECT_NEAR(origin.bottom - origin.top, 35, 1);
}

// Model x runs along the line of sight: a point at x = 50 is 150 units from
// the eye and one at x = -50 is 50 units, so the same square shows a third
// and three times as large, both centred.
TEST(View, DepthAlongModelXScalesAboutTheCentre) {
    std::vector<Tri> tris;
    add_flat_quad(tris, -3, -3, 3, 3, 1, 1, -50);  // drawn first, in front
    add_flat_quad(tris, -30, -30, 30, 30, 2, 1, 50);
    const RgbImage picture = picture_of(tris, tile_skin());
    const Box near_box = box_of(picture, tile_colour(1, 1)), far_box = box_of(picture, tile_colour(2, 1));
    // 6 units at 50 from the eye: 6 x 3.5 x 2 pixels; 60 units at 150: 60 x 3.5 / 1.5.
    EXPECT_NEAR(near_box.left, 175 - 21, edge_slack);
    EXPECT_NEAR(near_box.right, 175 + 21, edge_slack);
    EXPECT_NEAR(near_box.top, 175 - 21, edge_slack);
    EXPECT_NEAR(far_box.left, 175 - 70, edge_slack);
    EXPECT_NEAR(far_box.right, 175 + 70, edge_slack);
    EXPECT_NEAR(far_box.bottom, 175 + 70, edge_slack);
}

// Corners at x = -50 (ahead of the near plane at 40 units from the eye) and
// an apex at x = -70 (30 units from the eye). Only the part with x >= -60
// remains: a trapezoid whose top, where the plane cuts, is the centre row;
// unclipped, the apex would reach 58 pixels above it.
TEST(View, NearPlaneClipsPointsBelowMinusSixty) {
    const int s = tile_s(3), t = tile_t(2);
    const std::vector<Tri> tris = {{{{-50, 10, -5, s, t}, {-50, -10, -5, s, t}, {-70, 0, 5, s, t}}}};
    const RgbImage picture = picture_of(tris, tile_skin());
    const Rgb colour = tile_colour(3, 2);
    const Box box = box_of(picture, colour);
    ASSERT_GT(box.pixels, 0);
    // The base: y = +-10 at 50 units is +-0.4 of the half-width; z = -5 is 35 pixels below the centre.
    EXPECT_NEAR(box.left, 175 - 70, edge_slack);
    EXPECT_NEAR(box.right, 175 + 70, edge_slack);
    EXPECT_NEAR(box.bottom, 175 + 35, edge_slack);
    EXPECT_NEAR(box.top, 175, edge_slack);
    EXPECT_EQ(pixel(picture, 175, 190), colour);
    EXPECT_EQ(pixel(picture, 175, 165), black);
    EXPECT_EQ(pixel(picture, 175, 130), black);
}

// Without a window manager the test resizes the window itself; the toolkit
// sets the viewport to the new size and the projection stays, so the same
// view stretches: (0, 50, 0) stays at the left edge, (0, -50, 0) at the right.
TEST(View, ResizedWindowStretchesTheSameView) {
    TempDir dir;
    Viewer viewer;
    ASSERT_TRUE(start_viewer(viewer, {dir.write("model.md2", md2_bytes(model_of(marker_model()))),
                                      dir.write("skin.pcx", pcx_bytes(tile_skin()))},
                             60));
    settled_picture(viewer);
    XResizeWindow(viewer.display, viewer.window.id, 700, 350);
    XSync(viewer.display, False);
    WindowInfo resized;
    for (int tries = 0; tries < 100; tries++) {
        ASSERT_TRUE(describe_window(viewer.display, viewer.window.id, &resized));
        if (resized.width == 700) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(resized.width, 700);
    ASSERT_EQ(resized.height, 350);
    const RgbImage picture = settled_picture(viewer);
    ASSERT_EQ(picture.width, 700);
    expect_markers_in_place(picture);
    const Box origin = box_of(picture, tile_colour(0, 0));
    EXPECT_NEAR(origin.right - origin.left, 70, 1);
    EXPECT_NEAR(origin.bottom - origin.top, 35, 1);
    EXPECT_TRUE(still_running(viewer.process));
}

// ---- culling and winding ----

// The witness square shows that the picture was drawn; the triangle shows
// only while its stored corners run counter-clockwise on screen.
TEST(Culling, OnlyCounterClockwiseStoredCornersAreDrawn) {
    std::vector<Tri> tris;
    add_flat_quad(tris, -40, 30, -30, 40, 0, 0);
    const int s = tile_s(1), t = tile_t(1);
    tris.push_back({at(-20, -20, s, t), at(20, -20, s, t), at(0, 20, s, t)});
    Md2Desc front = model_of(tris);
    const RgbImage drawn = picture_of(md2_bytes(front), pcx_bytes(tile_skin()));
    EXPECT_EQ(pixel_at(drawn, 0, 0), tile_colour(1, 1));
    EXPECT_EQ(pixel_at(drawn, -35, 35), tile_colour(0, 0));

    // Two corners exchanged in the file: the same triangle, clockwise.
    Md2Desc back = front;
    Md2TriangleDesc &last = back.triangles.back();
    std::swap(last.vertex[0], last.vertex[1]);
    std::swap(last.tex_coord[0], last.tex_coord[1]);
    const RgbImage culled = picture_of(md2_bytes(back), pcx_bytes(tile_skin()));
    EXPECT_EQ(box_of(culled, tile_colour(1, 1)).pixels, 0);
    EXPECT_EQ(pixel_at(culled, 0, 0), black);
    EXPECT_EQ(pixel_at(culled, -35, 35), tile_colour(0, 0));
}

// ---- the texture ----

// The whole tile skin over a square: each tile where its coordinates put it,
// the file's first row at the top (t = 0), in its palette colour exactly.
TEST(Texture, TilesShowWhereTheirCoordinatesPutThemInTheirOwnColours) {
    std::vector<Tri> tris;
    add_quad(tris, -40, -40, 40, 40, 0, 0, 64, 64);
    const RgbImage picture = picture_of(tris, tile_skin());
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            SCOPED_TRACE("tile " + std::to_string(c) + ", " + std::to_string(r));
            const double u = -40 + 20 * (c + 0.5), v = 40 - 20 * (r + 0.5);
            EXPECT_EQ(pixel_at(picture, u, v), tile_colour(c, r)) << describe(pixel_at(picture, u, v));
        }
}

// Coordinates from -64 to 128 over a 64-pixel skin, -1 to 2 of its size:
// the part outside 0 .. 1 repeats the edge tiles, never wraps around.
TEST(Texture, CoordinatesOutsideTheSkinClampToItsEdges) {
    std::vector<Tri> tris;
    add_quad(tris, -45, -45, 45, 45, -64, -64, 128, 128);
    const RgbImage picture = picture_of(tris, tile_skin());
    struct Sample {
        double s, t;  // in skin sizes
        int c, r;
    };
    const Sample samples[] = {
        {-0.5, -0.5, 0, 0}, {1.5, -0.5, 3, 0}, {-0.5, 1.5, 0, 3}, {1.5, 1.5, 3, 3},
        {-0.5, 0.6, 0, 2},  {0.3, -0.5, 1, 0}, {1.7, 0.1, 3, 0},  {0.6, 1.6, 2, 3},
        {0.3, 0.6, 1, 2},
    };
    for (const Sample &sample : samples) {
        SCOPED_TRACE("s " + std::to_string(sample.s) + ", t " + std::to_string(sample.t));
        const double u = -45 + 90 * (sample.s + 1) / 3, v = 45 - 90 * (sample.t + 1) / 3;
        EXPECT_EQ(pixel_at(picture, u, v), tile_colour(sample.c, sample.r))
            << describe(pixel_at(picture, u, v));
    }
}

// The 320 x 200 skin is stretched to a 512 x 256 texture. Coordinates are
// fractions of the image: the corner (160, 100) is (0.5, 0.5), texel
// (256, 128), which holds image pixel (160, 100). (Fractions of the texture
// would show pixel (100, 78), and a texture read with its sides exchanged
// pixel (80, 100).)
TEST(Texture, CoordinatesAreFractionsOfTheImageNotOfTheTexture) {
    const std::vector<Tri> tris = {{at(-20, -20, 160, 100), at(20, -20, 160, 100), at(0, 20, 160, 100)}};
    const RgbImage picture = picture_of(tris, coded_skin_320x200());
    const Rgb expected = coded_colour(coded_index(160, 100));
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{100, 78}, {80, 100}, {159, 100}, {160, 99}})
        ASSERT_NE(coded_colour(coded_index(x, y)), expected);
    for (const auto &[u, v] : std::vector<std::pair<double, double>>{{0, 0}, {-10, -15}, {10, -15}, {0, 10}})
        EXPECT_EQ(pixel_at(picture, u, v), expected) << describe(pixel_at(picture, u, v));
    EXPECT_EQ(box_of(picture, expected).pixels, non_black_pixels(picture));
}

// ---- depth ----

// A near square (on the origin's plane) and a far one (20 units behind) that
// overlap on screen; the near one shows in the overlap in either drawing order.
TEST(Depth, NearerTriangleShowsInTheOverlapWhicheverIsDrawnFirst) {
    std::vector<Tri> near_quad, far_quad;
    add_flat_quad(near_quad, -30, -20, 10, 20, 0, 0);
    add_flat_quad(far_quad, -10, -24, 30, 24, 1, 0, 20);  // 5/6 of that on screen
    std::vector<Tri> near_first = near_quad, far_first = far_quad;
    near_first.insert(near_first.end(), far_quad.begin(), far_quad.end());
    far_first.insert(far_first.end(), near_quad.begin(), near_quad.end());
    for (const auto &[name, tris] : {std::pair{"near first", near_first}, std::pair{"far first", far_first}}) {
        SCOPED_TRACE(name);
        const RgbImage picture = picture_of(tris, tile_skin());
        EXPECT_EQ(pixel_at(picture, -20, 0), tile_colour(0, 0));
        EXPECT_EQ(pixel_at(picture, 0, 0), tile_colour(0, 0));
        EXPECT_EQ(pixel_at(picture, 5, 10), tile_colour(0, 0));
        EXPECT_EQ(pixel_at(picture, 20, 0), tile_colour(1, 0));
        EXPECT_EQ(pixel_at(picture, 0, 30), black);
    }
}

// Two triangles on the same corners, one in each of two tile colours: where
// depths are equal the triangle drawn first stays, in either file order.
TEST(Depth, AtEqualDepthTheFirstDrawnStays) {
    const auto triangle_in = [](int c) {
        const int s = tile_s(c), t = tile_t(0);
        return Tri{at(-20, -20, s, t), at(20, -20, s, t), at(0, 20, s, t)};
    };
    for (const auto &[first, second] : {std::pair{0, 1}, std::pair{1, 0}}) {
        SCOPED_TRACE("tile " + std::to_string(first) + " first");
        const RgbImage picture = picture_of({triangle_in(first), triangle_in(second)}, tile_skin());
        EXPECT_EQ(pixel_at(picture, 0, 0), tile_colour(first, 0)) << describe(pixel_at(picture, 0, 0));
        EXPECT_EQ(box_of(picture, tile_colour(second, 0)).pixels, 0);
    }
}

// ---- a model with nothing to draw ----

// No frames, but a triangle with good indices into its three vertices: the
// window is cleared to black and the viewer keeps running.
TEST(Draw, ModelWithoutFramesLeavesTheWindowBlack) {
    Md2Desc desc = model_of({{at(-20, -20, 8, 8), at(20, -20, 8, 8), at(0, 20, 8, 8)}});
    desc.frames.clear();
    desc.num_vertices = 3;
    const RgbImage picture = picture_of(md2_bytes(desc), pcx_bytes(tile_skin()));
    ASSERT_EQ(picture.width, 350);
    EXPECT_EQ(non_black_pixels(picture), 0);
}

}  // namespace
