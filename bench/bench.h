// bench.h - what the benchmark program's parts share: the input files written
// at start, the X display, and the registration of each group of benchmarks.
#ifndef MORVEX_BENCH_H
#define MORVEX_BENCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "model.h"

// One input file and what it holds, for the figures' labels and rates.
struct BenchFile {
    std::string key;    // short name used in benchmark names: "typical", "runs4096"
    std::string label;  // what a reader of the table sees
    std::string path;
    int64_t file_bytes = 0;
    int64_t pixels = 0;  // PCX only: width x height, the decoded pixels
    int32_t frames = 0, vertices = 0, triangles = 0;  // MD2 only
    int64_t model_bytes = 0;  // MD2 only: the frame arrays, the frame table and the triangles
};

struct BenchInputs {
    std::string folder;
    BenchFile typical_md2, largest_md2, tiny_md2;
    BenchFile skin256, skin512, runs4096, literals4096, runs16384, tiny_pcx;
};

// Writes every input with the project's fixture writers into a fresh folder
// under $TMPDIR (or /tmp). Returns false (with a message on stderr) when it cannot.
bool write_inputs(BenchInputs *inputs);
void remove_inputs(const BenchInputs &inputs);

// The X display for the drawing and start-up benchmarks: $DISPLAY when set,
// otherwise an Xvfb this program starts on first use and stops at exit.
// Returns ":N", or an empty string when no server could be had.
std::string bench_display();
void stop_display();

// Loads an MD2 input into `m` (all zero first); false when it is refused.
// release_model gives back what a load handed over.
bool load_model(const BenchFile &file, Model &m);
void release_model(Model &m);

// A field of a process's status file ("VmRSS", "VmHWM" of /proc/<pid>/status) in kB;
// 0 when unknown.
long status_kb(const std::string &status_path, const char *field);

// `morvex_bench --skin-peak <pcx file>`, run by the skin-memory benchmark in a
// fresh process: loads the skin once and prints the kB that load_skin added
// to the process's peak resident memory, and its time in seconds.
int measure_skin_peak(const char *path);

// Each group registers its benchmarks, in the order the table prints them.
void register_loader_benchmarks(const BenchInputs &inputs);
void register_draw_benchmarks(const BenchInputs &inputs);
// Closes the drawing benchmarks' window, if one was opened.
void close_window();
void register_startup_benchmarks(const BenchInputs &inputs, const std::string &morvex_binary);

// A line under the table, such as the OpenGL renderer that drew the frames.
void add_note(const std::string &note);
const std::vector<std::string> &notes();

#endif
