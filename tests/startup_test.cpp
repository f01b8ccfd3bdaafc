// startup_test.cpp - the command line, the progress texts and the exit status,
// through the real binary on the shared X server.
//
// Where a file must never be opened, its name is a FIFO that nobody writes:
// opening it would block, so a run that ends promptly (not killed by the
// harness) shows that it stayed closed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "viewer_start.h"
#include "window_harness.h"
#include "xwindow.h"

namespace {

const char usage_text[] =
    "\nMorvex for Linux 1.0\n\nUsage: morvex <md2 file> <pcx file>\n\nControls (Use Keypad):\n"
    "Translations: 8, 2, 4, 6\nRotations   : 7, 9\nZoom        : +, -\nFrames      : a, d\n\n";

// Runs that should end by themselves are killed after this long; a test that
// sees `timed_out` has caught a hang (or a file opened that should not be).
constexpr double run_timeout = 10;

ProcessOptions options_for(const std::string &display) {
    ProcessOptions options;
    options.display = display;
    options.timeout_seconds = run_timeout;
    return options;
}

ProcessResult run_viewer(const std::vector<std::string> &args, const std::string &display) {
    std::vector<std::string> argv = {morvex_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options_for(display));
}

// A display number with no server behind it: no lock file, no socket file and
// no abstract socket of that name.
std::string unused_display() {
    std::stringstream sockets;
    sockets << std::ifstream("/proc/net/unix").rdbuf();
    const std::string listing = sockets.str();
    for (int number = 700; number < 1000; number++) {
        const std::string n = std::to_string(number);
        struct stat info;
        if (stat(("/tmp/.X" + n + "-lock").c_str(), &info) == 0) continue;
        if (stat(("/tmp/.X11-unix/X" + n).c_str(), &info) == 0) continue;
        if (listing.find("/tmp/.X11-unix/X" + n + "\n") != std::string::npos) continue;
        return ":" + n;
    }
    return ":999";
}

// The processor seconds the process `pid` has used so far: its user and system
// times, in clock ticks as fields 14 and 15 of /proc/<pid>/stat (counted after
// the name in parentheses, which may hold blanks).
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string skipped;
    for (int field = 3; field <= 13; field++) fields >> skipped;
    long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---- a viewer left running: started, watched, then killed ----

// Starts the viewer, waits for the good-start texts (and, given `window`, for
// its window, described there), checks it is still running a moment later,
// kills it and checks what it wrote.
void expect_start_and_keep_running(const std::vector<std::string> &args, WindowInfo *window = nullptr) {
    Viewer viewer;
    start_morvex(viewer, args, 60);
    EXPECT_TRUE(wait_for_stderr(viewer.process, video_text, 20)) << viewer.process.err;
    if (window) {
        EXPECT_TRUE(wait_for_viewer_window(viewer));
        *window = viewer.window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(still_running(viewer.process));
    const ProcessResult result = kill_process(viewer.process, viewer.options);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.err, sample_start_text());
    EXPECT_EQ(result.out, "");
}

// ---- argument count ----

// Fewer than three entries in the argument vector, whatever they are: the
// usage text, before the toolkit would have looked for a display.
TEST(StartupUsage, FewerThanTwoArgumentsPrintTheUsageText) {
    const std::vector<std::vector<std::string>> arg_lists = {
        {}, {"model.md2"}, {"-iconic"}, {"-display"}};
    for (const std::vector<std::string> &args : arg_lists) {
        for (const std::string &display : {test_display(), std::string()}) {
            SCOPED_TRACE("args: " + testing::PrintToString(args) + ", display '" + display + "'");
            const ProcessResult result = run_viewer(args, display);
            EXPECT_FALSE(result.timed_out);
            EXPECT_TRUE(result.exited);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, usage_text);
            EXPECT_EQ(result.out, "");
        }
    }
}

TEST(StartupUsage, EmptyArgumentVectorPrintsTheUsageText) {
    for (const std::string &display : {test_display(), std::string()}) {
        SCOPED_TRACE("display '" + display + "'");
        const ProcessOptions options = options_for(display);
        Process process = start_process({morvex_binary()}, options, true);
        const ProcessResult result = finish_process(process, options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, usage_text);
        EXPECT_EQ(result.out, "");
    }
}

// ---- closed standard streams ----

// Started with standard streams closed, as a launcher or a daemon may start
// it: a normal start whose texts go nowhere; "q" ends it with status 1 and the
// window manager's close with 0.
TEST(StartupStreams, ClosedStandardStreamsStartNormally) {
    struct Case {
        const char *name;
        std::vector<int> closed;
    };
    const Case cases[] = {{"stderr closed", {2}}, {"stdin, stdout and stderr closed", {0, 1, 2}}};
    for (const Case &c : cases) {
        for (const int status : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (status == 1 ? ", q" : ", close request"));
            Viewer viewer;
            viewer.options.closed = c.closed;
            ASSERT_TRUE(start_viewer(viewer, {sample_model(), sample_skin()}, 30));
            expect_ending(viewer, status == 1 ? "q" : "", status, "");
        }
    }
}

// ---- the toolkit cannot start ----

// Only the toolkit's own message, whatever the names; neither file is opened:
// a READING text would show a load, and a FIFO would have blocked its open.
TEST(StartupToolkit, NoReachableDisplayGivesOnlyTheToolkitsMessage) {
    TempDir dir;
    const std::vector<std::string> samples = {sample_model(), sample_skin()};
    const std::vector<std::string> missing = {dir.path + "/absent.md2", dir.path + "/absent.pcx"};
    const std::vector<std::string> fifos = {make_fifo(dir, "model.md2"), make_fifo(dir, "skin.pcx")};
    const std::string nobody = unused_display();
    for (const std::string &display : {std::string(), nobody}) {
        for (const std::vector<std::string> &names : {samples, missing, fifos}) {
            SCOPED_TRACE("display '" + display + "', files " + names[0]);
            const ProcessResult result = run_viewer(names, display);
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find("failed to open display"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("READING"), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
}

TEST(StartupToolkit, MalformedToolkitOptionEndsBeforeAnyLoad) {
    TempDir dir;
    const std::string model = make_fifo(dir, "model.md2"), skin_path = make_fifo(dir, "skin.pcx");
    const ProcessResult result = run_viewer({model, skin_path, "-display"}, test_display());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("-display"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("READING"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

// ---- the model stage ----

TEST(StartupModelStage, MissingModelPrintsZeroCountsAndNeverOpensTheSkin) {
    TempDir dir;
    const std::string skin_path = make_fifo(dir, "skin.pcx");
    const ProcessResult result = run_viewer({dir.path + "/absent.md2", skin_path}, test_display());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, model_text(0, 0));
    EXPECT_EQ(result.out, "");
}

// A refused model prints the counts its header gave (a header cut short gives
// none), leaves the line open, and the skin is never opened.
TEST(StartupModelStage, RefusedModelPrintsTheHeaderCountsAndNeverOpensTheSkin) {
    Md2Desc bad_index = small_model();
    bad_index.triangles[0].vertex[1] = 3;  // one past the last of 3 vertices
    const Bytes good = md2_bytes(small_model());
    struct Case {
        const char *name;
        Bytes bytes;
        int vertices, triangles;
    };
    const std::vector<Case> cases = {
        {"negative triangle count", with_i32(good, MD2_NUM_TRIANGLES, -2), 3, -2},
        {"negative skin count", with_i32(good, MD2_NUM_SKINS, -1), 3, 1},
        {"vertex index out of range", md2_bytes(bad_index), 3, 1},
        {"last frame cut short", cut(good, good.size() - 1), 3, 1},
        {"header cut short", cut(good, 67), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string model = dir.write("model.md2", c.bytes);
        const std::string skin_path = make_fifo(dir, "skin.pcx");
        const ProcessResult result = run_viewer({model, skin_path}, test_display());
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, model_text(c.vertices, c.triangles));
        EXPECT_EQ(result.out, "");
    }
}

// ---- toolkit options before the names ----

// The toolkit leaves a stale copy of the last name after the remaining ones;
// a model served once by a FIFO shows that it is not taken as the skin's name,
// since a second open of the FIFO would block.
TEST(StartupOptions, OptionsThatLeaveTooFewNames) {
    TempDir dir;
    const std::string model = dir.write("model.md2", md2_bytes(small_model()));
    const FifoWriter served_once(dir, "once.md2", md2_bytes(small_model()));
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"-iconic", model}, model_text(3, 1) + skin_text(0, 0)},
        {{"-iconic", served_once.path}, model_text(3, 1) + skin_text(0, 0)},
        {{"-iconic", "-sync"}, model_text(0, 0)},
        {{"-geometry", "500x500+100+100"}, model_text(0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult result = run_viewer(c.args, test_display());
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.expected);
        EXPECT_EQ(result.out, "");
    }
}

TEST(StartupOptions, IconicBeforeTheNamesLoadsBoth) {
    expect_start_and_keep_running({"-iconic", sample_model(), sample_skin()});
}

// Names after the second are never opened: a FIFO there would block.
TEST(StartupOptions, NamesAfterTheSecondAreIgnored) {
    TempDir dir;
    const std::string third = make_fifo(dir, "third.pcx");
    expect_start_and_keep_running({sample_model(), sample_skin(), third, dir.path + "/absent"});
}

// -geometry is accepted, and the viewer's own size and position win.
TEST(StartupOptions, GeometryIsAcceptedAndHasNoEffect) {
    WindowInfo window;
    expect_start_and_keep_running({"-geometry", "500x500+100+100", sample_model(), sample_skin()}, &window);
    EXPECT_EQ(window.width, 350);
    EXPECT_EQ(window.height, 350);
    EXPECT_EQ(window.x, 20);
    EXPECT_EQ(window.y, 20);
}

// ---- the skin stage ----

// Sizes 0 when the skin does not open or its header is refused; the header's
// size when it fails later.
TEST(StartupSkinStage, FailedSkinPrintsItsSummaryAfterTheModel) {
    PcxDesc version_4 = small_skin();
    version_4.version = 4;
    PcxDesc no_marker = small_skin();
    no_marker.marker = 0;
    struct Case {
        const char *name;
        bool write;
        Bytes bytes;
        int width, height;
    };
    const std::vector<Case> cases = {
        {"missing skin", false, {}, 0, 0},
        {"version 4", true, pcx_bytes(version_4), 0, 0},
        {"no palette marker", true, pcx_bytes(no_marker), 4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string skin_path =
            c.write ? dir.write("skin.pcx", c.bytes) : dir.path + "/absent.pcx";
        const ProcessResult result = run_viewer({sample_model(), skin_path}, test_display());
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, sample_model_text() + skin_text(c.width, c.height));
        EXPECT_EQ(result.out, "");
    }
}

// Exactly the three progress texts and two summaries, then the event loop
// keeps the viewer running until something ends it.
TEST(StartupSkinStage, GoodStartWritesTheProgressTextsAndKeepsRunning) {
    WindowInfo window;
    expect_start_and_keep_running({sample_model(), sample_skin()}, &window);
}

// ---- the event loop ----

// With the idle callback the event loop polls instead of waiting for events,
// so an idle viewer keeps using the processor: a waiting loop uses next to
// none of it, a polling one about a whole core. Tests run side by side on a
// few cores, hence the low bar.
TEST(StartupEventLoop, IdleViewerKeepsPolling) {
    Viewer viewer;
    ASSERT_TRUE(start_viewer(viewer, {sample_model(), sample_skin()}, 30));
    settled_picture(viewer);
    const double before = cpu_seconds(viewer.process.pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = cpu_seconds(viewer.process.pid) - before;
    EXPECT_TRUE(still_running(viewer.process));
    EXPECT_GE(used, 0.2) << "processor seconds in 2 s of idling";
}

}  // namespace
