// keyboard_test.cpp - the keys, in two ways.
//
// In process: the real init_graphics opens the real window on the shared X
// server, and the tests call keyboard_callback themselves, then read the
// model-view matrix back from OpenGL and pump the toolkit's loop once to see
// whether a redraw was requested. The expected matrix comes from OpenGL too:
// the same glTranslatef or glRotatef applied to a saved copy.
//
// End to end: the real binary with keys typed by xdotool, for the frame keys'
// picture and for the ways out (the quit keys call exit and cannot run here).
#include <gtest/gtest.h>

#include <GL/freeglut.h>  // Required for: glutMainLoopEvent()

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "viewer.h"
#include "viewer_start.h"
#include "window_harness.h"
#include "xwindow.h"

namespace {

using Matrix = std::array<float, 16>;

Matrix modelview() {
    Matrix m;
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    return m;
}

void set_modelview(const Matrix &m) { glLoadMatrixf(m.data()); }

std::string describe(const Matrix &m) {
    std::string text;
    for (float value : m) text += std::to_string(value) + " ";
    return text;
}

double largest_difference(const Matrix &a, const Matrix &b) {
    double largest = 0;
    for (size_t i = 0; i < a.size(); i++) largest = std::max(largest, std::fabs(double(a[i]) - double(b[i])));
    return largest;
}

// ---- the window, opened once per process ----

int display_calls = 0;
bool window_shown = false;

void counting_display() {
    display_calls++;
    display_callback();
}

// One pass of the toolkit's loop: true when it drew exactly once.
bool one_pass_draws_once() {
    display_calls = 0;
    glutMainLoopEvent();
    return display_calls == 1;
}

// Three frames, each a triangle of three vertices in the plane of the origin.
Md2Desc three_frame_model() {
    Md2Desc desc;
    desc.tex_coords = {{0, 0}, {16, 0}, {0, 16}};
    desc.triangles = {{{2, 1, 0}, {2, 1, 0}}};
    for (int f = 0; f < 3; f++) {
        Md2FrameDesc frame;
        for (float &offset : frame.translate) offset = -128.0f;
        frame.name = "f" + std::to_string(f);
        const uint8_t size = static_cast<uint8_t>(10 + 5 * f);
        frame.vertices = {{128, 128, 128, 0}, {128, static_cast<uint8_t>(128 - size), 128, 0},
                          {128, 128, static_cast<uint8_t>(128 + size), 0}};
        desc.frames.push_back(frame);
    }
    return desc;
}

// A 16 x 16 skin of seven colours.
PcxDesc sixteen_square_skin() {
    std::array<uint8_t, 768> palette{};
    for (size_t i = 0; i < palette.size(); i++) palette[i] = static_cast<uint8_t>(i * 5);
    std::vector<uint8_t> indices(16 * 16);
    for (size_t i = 0; i < indices.size(); i++) indices[i] = static_cast<uint8_t>(1 + i % 7);
    return pcx_image(16, 16, indices, palette);
}

class KeysInWindow : public testing::Test {
protected:
    static Matrix start;

    static void SetUpTestSuite() {
        setenv("DISPLAY", test_display().c_str(), 1);
        int argc = 1;
        char name[] = "keyboard_test";
        char *argv[] = {name, nullptr};
        glutInit(&argc, argv);
        TempDir dir;
        const std::string model_path = dir.write("model.md2", md2_bytes(three_frame_model()));
        const std::string skin_path = dir.write("skin.pcx", pcx_bytes(sixteen_square_skin()));
        ASSERT_EQ(load_md2(model_path.c_str(), &model.frame_vertices, &model.triangles, &model.num_frames,
                           &model.num_vertices, &model.num_triangles),
                  1);
        ASSERT_EQ(load_skin(skin_path.c_str(), &skin.pixels), 1);
        init_graphics();
        glutDisplayFunc(counting_display);
        glutKeyboardFunc(keyboard_callback);
        // The toolkit maps the window in its loop; the first picture follows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (display_calls == 0 && std::chrono::steady_clock::now() < deadline) {
            glutMainLoopEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GT(display_calls, 0) << "the window was never drawn";
        window_shown = true;
        // Let the exposures of the first showing pass.
        for (int i = 0; i < 40; i++) {
            glutMainLoopEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        start = modelview();
    }

    // The window goes, so that it hides no other window the process looks at.
    static void TearDownTestSuite() {
        if (!window_shown) return;
        glutDestroyWindow(glutGetWindow());
        for (int i = 0; i < 10; i++) glutMainLoopEvent();
        free_model();
        free_skin();
    }

    // Each case starts from the state that the suite's set-up and every
    // case's TearDown leave: the start matrix, frame 0 of three.
    void SetUp() override {
        ASSERT_TRUE(window_shown) << "no window";
        // Nothing is pending before a key.
        display_calls = 0;
        glutMainLoopEvent();
        ASSERT_EQ(display_calls, 0);
    }

    void TearDown() override {
        model.num_frames = 3;
        current_frame = 0;
        set_modelview(start);
        glutMainLoopEvent();  // the redraw that the case's last key asked for
    }
};

Matrix KeysInWindow::start{};

// ---- each row of the key table ----

struct Move {
    const char *keys;
    bool turn;  // glRotatef(a, b, c, d), else glTranslatef(a, b, c)
    float a, b, c, d;
};

const Move moves[] = {
    {"+", false, 1, 0, 0, 0},    {"-", false, -1, 0, 0, 0},  {"8Mm", false, 0, 0, 1, 0},
    {"2Ii", false, 0, 0, -1, 0}, {"4Jj", false, 0, 1, 0, 0}, {"6Ll", false, 0, -1, 0, 0},
    {"7Ff", true, 2, 0, 0, 1},   {"9Hh", true, 2, 0, 0, -1},
};

Matrix after_move(const Matrix &before, const Move &move) {
    set_modelview(before);
    if (move.turn)
        glRotatef(move.a, move.b, move.c, move.d);
    else
        glTranslatef(move.a, move.b, move.c);
    const Matrix expected = modelview();
    set_modelview(before);
    return expected;
}

// From the start orientation and from one already moved and turned, so that
// each key multiplies the matrix it finds rather than building its own. The
// pointer position varies and plays no part.
TEST_F(KeysInWindow, EachMoveAndTurnKeyMultipliesItsCallOntoTheMatrix) {
    set_modelview(start);
    glTranslatef(3, -2, 5);
    glRotatef(37, 0, 0, 1);
    const Matrix moved = modelview();
    const int pointers[][2] = {{0, 0}, {349, 349}, {-40, 9000}};
    for (const Matrix &before : {start, moved}) {
        for (const Move &move : moves)
            for (const char *key = move.keys; *key; key++)
                for (const auto &pointer : pointers) {
                    SCOPED_TRACE(std::string("key '") + *key + "', pointer " + std::to_string(pointer[0]) +
                                 ", " + std::to_string(pointer[1]));
                    const Matrix expected = after_move(before, move);
                    keyboard_callback(static_cast<unsigned char>(*key), pointer[0], pointer[1]);
                    const Matrix got = modelview();
                    EXPECT_EQ(got, expected) << "got " << describe(got) << "\nexpected " << describe(expected);
                    GLint mode = 0;
                    glGetIntegerv(GL_MATRIX_MODE, &mode);
                    EXPECT_EQ(mode, GL_MODELVIEW);
                    EXPECT_EQ(current_frame, 0);
                    EXPECT_TRUE(one_pass_draws_once());
                    // The display callback gives back the matrix it found, and the stack as it was.
                    EXPECT_EQ(modelview(), expected);
                    GLint depth = 0;
                    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
                    EXPECT_EQ(depth, 1);
                    set_modelview(before);
                }
    }
}

// "d" and "a" step one frame and stop at both ends, without wrapping.
TEST_F(KeysInWindow, FrameKeysStepWithinTheFrames) {
    struct Step {
        char key;
        int from, to;
    };
    const Step steps[] = {{'d', 0, 1}, {'D', 1, 2}, {'d', 2, 2}, {'D', 2, 2},
                          {'a', 2, 1}, {'A', 1, 0}, {'a', 0, 0}, {'A', 0, 0}};
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string("key '") + step.key + "' on frame " + std::to_string(step.from));
        current_frame = step.from;
        keyboard_callback(static_cast<unsigned char>(step.key), 10, 10);
        EXPECT_EQ(current_frame, step.to);
        EXPECT_EQ(modelview(), start);
        EXPECT_TRUE(one_pass_draws_once());
    }
}

// With one frame nothing moves; with none, "d" compares 0 with -1 and stays.
TEST_F(KeysInWindow, FrameKeysLeaveTheOnlyFrameOrNoFrameAtZero) {
    for (int frames : {1, 0}) {
        model.num_frames = frames;
        for (char key : {'d', 'D', 'a', 'A'}) {
            SCOPED_TRACE(std::string("key '") + key + "', " + std::to_string(frames) + " frames");
            keyboard_callback(static_cast<unsigned char>(key), 0, 0);
            EXPECT_EQ(current_frame, 0);
            EXPECT_TRUE(one_pass_draws_once());
        }
    }
}

// Every code outside the table (the quit keys aside: they end the process)
// changes neither frame nor matrix and still asks for a redraw.
TEST_F(KeysInWindow, UnboundCodesChangeNothingAndStillRedraw) {
    std::set<int> bound = {27, 'Q', 'q', 'D', 'd', 'A', 'a'};
    for (const Move &move : moves)
        for (const char *key = move.keys; *key; key++) bound.insert(*key);
    ASSERT_EQ(bound.size(), 27u);  // and so no key stands in two rows of the table
    for (int code = 0; code < 256; code++) {
        if (bound.count(code)) continue;
        SCOPED_TRACE("code " + std::to_string(code));
        current_frame = 1;
        keyboard_callback(static_cast<unsigned char>(code), 5, 5);
        EXPECT_EQ(current_frame, 1);
        EXPECT_EQ(modelview(), start);
        EXPECT_TRUE(one_pass_draws_once());
    }
}

// ---- what the keys do to the view ----

// The model's origin in window pixels (y up) and its distance from the eye.
struct OnScreen {
    double x, y, distance;
};

OnScreen origin_on_screen() {
    Matrix projection;
    glGetFloatv(GL_PROJECTION_MATRIX, projection.data());
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const Matrix m = modelview();
    // The origin's eye coordinates are the translation column.
    const double eye[4] = {m[12], m[13], m[14], m[15]};
    double clip[4];
    for (int row = 0; row < 4; row++) {
        clip[row] = 0;
        for (int k = 0; k < 4; k++) clip[row] += double(projection[k * 4 + row]) * eye[k];
    }
    return {viewport[0] + (clip[0] / clip[3] + 1) * viewport[2] / 2,
            viewport[1] + (clip[1] / clip[3] + 1) * viewport[3] / 2, -eye[2]};
}

void press(char key, int times = 1) {
    for (int i = 0; i < times; i++) keyboard_callback(static_cast<unsigned char>(key), 0, 0);
}

// One unit at the origin's distance of 100 is 3.5 pixels. At the start
// orientation the keys move as their names say; after 45 presses of "7"
// (90 degrees counter-clockwise seen from above) "+" moves left and "4"
// toward the viewer, while "8" still moves up.
TEST_F(KeysInWindow, MovesFollowTheTurnedModel) {
    struct Case {
        int turns;
        char key;
        double dx, dy, ddistance;
    };
    const Case cases[] = {
        {0, '+', 0, 0, 1},     {0, '-', 0, 0, -1},    {0, '4', -3.5, 0, 0},   {0, '6', 3.5, 0, 0},
        {0, '8', 0, 3.5, 0},   {0, '2', 0, -3.5, 0},  {45, '+', -3.5, 0, 0},  {45, '4', 0, 0, -1},
        {45, '8', 0, 3.5, 0},  {45, '-', 3.5, 0, 0},
        // Half way round the model faces the other way: its x axis points at the viewer.
        {90, '+', 0, 0, -1},
    };
    const OnScreen at_start = origin_on_screen();
    EXPECT_NEAR(at_start.x, 175, 1e-3);
    EXPECT_NEAR(at_start.y, 175, 1e-3);
    EXPECT_NEAR(at_start.distance, 100, 1e-3);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("key '") + c.key + "' after " + std::to_string(c.turns) + " turns");
        set_modelview(start);
        press('7', c.turns);
        const OnScreen before = origin_on_screen();
        press(c.key);
        const OnScreen after = origin_on_screen();
        EXPECT_NEAR(after.x - before.x, c.dx, 1e-3);
        EXPECT_NEAR(after.y - before.y, c.dy, 1e-3);
        EXPECT_NEAR(after.distance - before.distance, c.ddistance, 1e-3);
    }
}

// Turns spin the model about its own vertical axis, so "8" moves the origin
// straight up the screen whatever the turns, also when it is off the centre.
TEST_F(KeysInWindow, UpStaysStraightUpAfterAnyTurns) {
    const int turns[] = {1, 7, 45, 90, 133};
    for (int n : turns) {
        for (char turn : {'7', '9'}) {
            SCOPED_TRACE(std::to_string(n) + " presses of '" + turn + "'");
            set_modelview(start);
            press('4', 6);
            press('+', 10);
            press(turn, n);
            const OnScreen before = origin_on_screen();
            press('8');
            const OnScreen after = origin_on_screen();
            EXPECT_NEAR(after.x, before.x, 1e-3);
            EXPECT_NEAR(after.distance, before.distance, 1e-3);
            EXPECT_NEAR(after.y - before.y, 3.5 * 100 / before.distance, 1e-3);
        }
    }
}

// Nothing wraps or renormalises; the round trips return up to rounding.
TEST_F(KeysInWindow, RoundTripsReturnToTheStartUpToRounding) {
    struct Trip {
        const char *name;
        std::vector<std::pair<char, int>> presses;
    };
    const std::vector<Trip> trips = {
        {"180 x '7'", {{'7', 180}}},
        {"180 x '9'", {{'9', 180}}},
        {"'7' then '9'", {{'7', 1}, {'9', 1}}},
        {"'+' then '-'", {{'+', 1}, {'-', 1}}},
        {"'4' then '6'", {{'4', 1}, {'6', 1}}},
        {"'8' then '2'", {{'8', 1}, {'2', 1}}},
    };
    for (const Trip &trip : trips) {
        SCOPED_TRACE(trip.name);
        set_modelview(start);
        for (const auto &[key, times] : trip.presses) press(key, times);
        const Matrix back = modelview();
        EXPECT_LT(largest_difference(back, start), 1e-4) << describe(back);
    }
}

// ---- end to end, the real binary ----

bool start_sample(Viewer &viewer) { return start_viewer(viewer, {sample_model(), sample_skin()}, 30); }

// Waits for the picture to differ from `old`, then for it to settle.
RgbImage changed_picture(const Viewer &viewer, const RgbImage &old) {
    for (int tries = 0; tries < 100; tries++) {
        if (!same_picture(grab_window(viewer.display, viewer.window.id), old)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return settled_picture(viewer);
}

// The picture holds still until a key; "d" shows frame 1 of the turning box,
// and "a" brings back frame 0 exactly.
TEST(KeysEndToEnd, FrameKeysChangeThePicture) {
    Viewer viewer;
    ASSERT_TRUE(start_sample(viewer));
    const RgbImage first = settled_picture(viewer);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(same_picture(grab_window(viewer.display, viewer.window.id), first));

    ASSERT_TRUE(send_keys(viewer.options.display, viewer.window.id, {"d"}));
    const RgbImage second = changed_picture(viewer, first);
    EXPECT_FALSE(same_picture(second, first));

    ASSERT_TRUE(send_keys(viewer.options.display, viewer.window.id, {"a"}));
    const RgbImage back = changed_picture(viewer, second);
    EXPECT_TRUE(same_picture(back, first));
}

// Each quit key ends the viewer with status 1 and prints nothing of its own.
TEST(KeysEndToEnd, QuitKeysEndWithStatusOne) {
    for (const char *key : {"q", "Q", "Escape"}) {
        SCOPED_TRACE(key);
        Viewer viewer;
        ASSERT_TRUE(start_sample(viewer));
        // Nothing printed but the start texts.
        expect_ending(viewer, key, 1, sample_start_text());
    }
}

// A window manager's close request ends the viewer with status 0.
TEST(KeysEndToEnd, CloseRequestEndsWithStatusZero) {
    Viewer viewer;
    ASSERT_TRUE(start_sample(viewer));
    expect_ending(viewer, "", 0, sample_start_text());
}

}  // namespace
