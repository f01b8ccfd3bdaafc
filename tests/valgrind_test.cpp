// valgrind_test.cpp - one whole run of the real viewer under valgrind's
// memcheck: load the sample, open the window, a few keys, quit with "q".
//
// What it must show: no invalid read or write anywhere, no use of an
// uninitialised value where the viewer's own code is on the stack, and no block
// that the loaders allocated still held at exit (the quit key releases the
// model and the skin before it exits; still-reachable blocks count).
//
// Blocks of Mesa, freeglut and Xlib are left alone: they are still held at exit
// by design, and Mesa's driver is unloaded before the leak check, so its stacks
// cannot be read. Leaks therefore do not set valgrind's exit status
// (--errors-for-leak-kinds=none); the test reads each loss record instead.
// Every other error anywhere does (status 99), but for one report of the
// dynamic loader that valgrind is known to get wrong (suppressed below).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "viewer_start.h"
#include "window_harness.h"

namespace {

// One error or loss record of the log: its first line and the functions of
// its stacks (the allocation stack and an uninitialised value's origin included).
struct Record {
    std::string headline;
    std::vector<std::string> functions;
    std::string text;
};

// "   by 0x10A4FB: main (main.cpp:63)" gives "main";
// "   at 0x1: (anonymous namespace)::build_model(Md2Counts const&, ...) (md2.cpp:1)"
// gives "build_model"; "(below main)" gives no project name.
std::string frame_function(const std::string &line) {
    const size_t colon = line.find(": ");
    std::string name = line.substr(colon + 2);
    const std::string anonymous = "(anonymous namespace)::";
    if (name.compare(0, anonymous.size(), anonymous) == 0) name.erase(0, anonymous.size());
    return name.substr(0, name.find_first_of(" ("));
}

// The log's lines all start with "==pid== "; a line with nothing after that
// ends a record.
std::vector<Record> parse_log(const std::string &log) {
    std::vector<Record> records;
    Record current;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 2, "==") != 0) continue;
        const size_t end = line.find("== ");
        std::string body = end == std::string::npos ? "" : line.substr(end + 3);
        if (body.find_first_not_of(' ') == std::string::npos) {
            if (!current.headline.empty()) records.push_back(current);
            current = Record{};
            continue;
        }
        current.text += body + "\n";
        if (current.headline.empty()) {
            current.headline = body;
        } else if (body.find(" at 0x") != std::string::npos || body.find(" by 0x") != std::string::npos) {
            current.functions.push_back(frame_function(body));
        }
    }
    if (!current.headline.empty()) records.push_back(current);
    return records;
}

bool on_stack(const Record &record, const std::set<std::string> &names) {
    for (const std::string &f : record.functions)
        if (names.count(f)) return true;
    return false;
}

// The dynamic loader's own strncmp compares in whole words and may read past
// the end of a string while Mesa loads its driver; valgrind does not replace
// that copy, so it reports it. The one case, nothing wider.
const char loader_suppression[] =
    "{\n"
    "   ld.so strncmp reads a string in whole words\n"
    "   Memcheck:Addr8\n"
    "   fun:strncmp\n"
    "   fun:is_dst\n"
    "}\n";

std::string read_whole(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(Valgrind, FullRunReadsNothingInvalidAndReleasesWhatTheLoadersTook) {
    TempDir dir;
    const std::string log_path = dir.path + "/valgrind.log";
    const std::string suppressions =
        dir.write("loader.supp", Bytes(std::begin(loader_suppression), std::end(loader_suppression) - 1));
    Viewer viewer;
    viewer.options.wrapper = {"valgrind", "--error-exitcode=99", "--errors-for-leak-kinds=none",
                       "--leak-check=full", "--show-leak-kinds=all", "--track-origins=yes",
                       "--num-callers=30", "--suppressions=" + suppressions,
                       "--log-file=" + log_path};
    // Mesa's plain software rasteriser: llvmpipe's JIT is slow and noisy under valgrind.
    setenv("GALLIUM_DRIVER", "softpipe", 1);

    start_morvex(viewer, {sample_model(), sample_skin()}, 280);
    const bool shown = wait_for_viewer_window(viewer, 120);
    const std::string &display = viewer.options.display;
    const bool keys_sent = shown && send_keys(display, viewer.window.id, {"d", "d", "7", "plus", "a"}) &&
                           send_keys(display, viewer.window.id, {"q"});
    // Without a window no key can end the run.
    const ProcessResult result =
        shown ? finish_process(viewer.process, viewer.options) : kill_process(viewer.process, viewer.options);
    std::cout << "valgrind run: " << result.seconds << " s, peak RSS " << result.max_rss_kb
              << " kB\n";
    ASSERT_TRUE(shown) << "no window under valgrind\n" << result.err;
    ASSERT_TRUE(keys_sent);

    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited);
    // 99 would be valgrind's own status for an error found.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(video_text), std::string::npos) << result.err;

    const std::string log = read_whole(log_path);
    const std::vector<Record> records = parse_log(log);
    // The log is read as meant: it ends with its summaries and names main.
    ASSERT_NE(log.find("ERROR SUMMARY"), std::string::npos) << log;
    bool main_seen = false;
    for (const Record &r : records) main_seen = main_seen || on_stack(r, {"main"});
    ASSERT_TRUE(main_seen) << log;

    const std::set<std::string> project = {"load_md2", "read_pcx", "load_skin", "compute_normals",
                                           "display_callback", "keyboard_callback",
                                           "init_graphics", "main"};
    // Every block a loader takes is taken below one of these.
    const std::set<std::string> loaders = {"load_md2", "read_pcx", "load_skin", "compute_normals"};
    int leak_records = 0, loader_leaks = 0;
    for (const Record &r : records) {
        const std::string &h = r.headline;
        EXPECT_EQ(h.find("Invalid read"), std::string::npos) << r.text;
        EXPECT_EQ(h.find("Invalid write"), std::string::npos) << r.text;
        EXPECT_EQ(h.find("Invalid free"), std::string::npos) << r.text;
        if (h.find("uninitialised") != std::string::npos) {
            EXPECT_FALSE(on_stack(r, project)) << r.text;
        }
        if (h.find(" in loss record ") != std::string::npos) {
            leak_records++;
            if (on_stack(r, loaders)) loader_leaks++;
            EXPECT_FALSE(on_stack(r, loaders)) << r.text;
        }
    }
    std::cout << "valgrind log: " << records.size() << " records, " << leak_records
              << " loss records, " << loader_leaks << " of them from the loaders\n";
    for (const char *summary : {"definitely lost:", "still reachable:", "ERROR SUMMARY:"}) {
        const size_t at = log.find(summary);
        if (at != std::string::npos) std::cout << "  " << log.substr(at, log.find('\n', at) - at) << "\n";
    }
}
