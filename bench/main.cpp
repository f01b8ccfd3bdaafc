// morvex_bench - how long Morvex takes to load, to draw and to start, and how
// much memory it holds, each next to a baseline measured on the same data in
// the same run, so that the ratios compare across machines.
//
//   morvex_bench [Google Benchmark options, e.g. --benchmark_filter=load_md2]
//
// The inputs are written into a scratch folder at start and removed at the
// end. Drawing and start-up need an X server: $DISPLAY when it is set,
// otherwise an Xvfb this program starts and stops. Nothing here is a test:
// the figures are only printed.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <climits>
#include <cstdio>

#include "bench.h"
#include "report.h"

namespace {

std::vector<std::string> note_lines;

std::string size_text(int64_t bytes) {
    char text[32];
    if (bytes >= 1000000)
        snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1e3);
    return text;
}

std::string model_input(const BenchFile &file) {
    return file.label + ": " + std::to_string(file.frames) + " fr, " + std::to_string(file.vertices) +
           " v, " + std::to_string(file.triangles) + " tri, " + size_text(file.file_bytes);
}

std::string skin_input(const BenchFile &file) { return file.label + ", " + size_text(file.file_bytes); }

std::vector<FigureRow> figure_rows(const BenchInputs &in) {
    std::vector<FigureRow> rows;
    for (const BenchFile *f : {&in.typical_md2, &in.largest_md2}) {
        const double bytes = static_cast<double>(f->file_bytes);
        const std::string load = "load_md2/" + f->key, normals = "compute_normals/" + f->key;
        rows.push_back({"load_md2 (with normals)", model_input(*f), load, "baseline_fread/" + f->key,
                        "", "fread of the file", bytes, "MB/s file", "", "", ""});
        rows.push_back({"  compute_normals alone", f->label, normals, "baseline_fread/" + f->key, "",
                        "fread of the file", bytes, "MB/s file", "", "", ""});
        rows.push_back({"  the rest: reading", f->label + ", " + size_text(f->model_bytes) + " out",
                        load, "baseline_fread_write/" + f->key, normals, "fread + write the model",
                        bytes, "MB/s file", "", "", ""});
    }
    for (const char *function : {"read_pcx", "load_skin"})
        for (const BenchFile *f : {&in.skin256, &in.runs4096, &in.literals4096})
            rows.push_back({function, skin_input(*f), std::string(function) + "/" + f->key,
                            "baseline_fread_write/" + f->key, "", "fread + write the pixels",
                            static_cast<double>(f->pixels), "MB/s pixels", "", "", ""});
    const BenchFile &huge = in.runs16384;
    rows.push_back({"load_skin peak memory", skin_input(huge), "load_skin_peak/" + huge.key,
                    "load_skin_peak/" + huge.key, "", "its index image", 0, "", "peak_MB", "%.0f MB",
                    "index_MB"});
    for (const BenchFile *f : {&in.typical_md2, &in.largest_md2})
        rows.push_back({"display_callback + glFinish",
                        f->label + ", " + std::to_string(f->triangles) + " tri, 256x256 skin",
                        "display_callback/" + f->key, "baseline_clear_swap", "", "clear + swap frame", 0,
                        "frames/s", "", "", ""});
    const std::string start_input = "typical + 512x512 skin";
    const std::string start_baseline = "1 triangle, 2x2 skin";
    rows.push_back({"start-up to first frame", start_input, "startup/typical", "baseline_startup/tiny", "",
                    start_baseline, 0, "", "", "", ""});
    rows.push_back({"  exec + glutInit (to READING)", start_input, "startup/typical",
                    "baseline_startup/tiny", "", start_baseline, 0, "", "toolkit_ms", "%.3g ms",
                    "toolkit_ms"});
    rows.push_back({"  loading both files (cold)", start_input, "startup/typical",
                    "load_md2_and_skin/typical+skin512", "", "the same loads in-process, warm", 0, "",
                    "load_ms", "%.3g ms", ""});
    rows.push_back({"  window to first frame", start_input, "startup/typical",
                    "baseline_startup/tiny", "", start_baseline, 0, "", "window_ms", "%.3g ms",
                    "window_ms"});
    rows.push_back({"peak resident memory", start_input, "startup/typical", "baseline_startup/tiny", "",
                    start_baseline, 0, "", "peak_rss_MB", "%.1f MB", "peak_rss_MB"});
    return rows;
}

std::vector<BaselineRow> baseline_rows(const BenchInputs &in) {
    std::vector<BaselineRow> rows;
    for (const BenchFile *f : {&in.typical_md2, &in.largest_md2, &in.skin256, &in.runs4096,
                               &in.literals4096}) {
        const double file_bytes = static_cast<double>(f->file_bytes);
        // What fread+write writes: the decoded pixels, or the model.
        const double output_bytes = static_cast<double>(f->pixels ? f->pixels : f->model_bytes);
        rows.push_back({"baseline_fread/" + f->key, "MB/s", file_bytes});
        rows.push_back({"baseline_fread_write/" + f->key, "MB/s", output_bytes});
        rows.push_back({"baseline_memcpy/" + f->key, "MB/s", file_bytes});
    }
    rows.push_back({"load_md2_and_skin/typical+skin512", "", 0});
    rows.push_back({"baseline_fresh_pages/64MB", "us per 4 KB page", 64.0 * 1024 * 1024});
    rows.push_back({"baseline_clear_swap", "frames/s", 0});
    rows.push_back({"baseline_startup/tiny", "", 0});
    return rows;
}

}  // namespace

void add_note(const std::string &note) { note_lines.push_back(note); }
const std::vector<std::string> &notes() { return note_lines; }

int main(int argc, char **argv) {
    // Before the allocator is tuned below: the skin is loaded as the viewer would.
    if (argc == 3 && std::string(argv[1]) == "--skin-peak") return measure_skin_peak(argv[2]);
    // Freed memory stays with the process and is handed out again, so that
    // after the first iteration every loader and baseline finds its blocks
    // already mapped: the figures are the code's, not the kernel's page
    // faults. (Those differ a hundredfold between machines; the start-up
    // figures, a fresh process each time, include them, and
    // baseline_fresh_pages shows their price here.)
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchInputs inputs;
    if (!write_inputs(&inputs)) {
        remove_inputs(inputs);
        return 1;
    }
    add_note("In-process figures read files from the page cache, and freed heap memory is kept and");
    add_note("reused, so they leave out page faults; baseline_fresh_pages shows what those cost here.");
    add_note("The start-up figures are fresh processes and include them.");
    add_note("\"Library was built as DEBUG\" above is about Debian's libbenchmark, not about this build.");
    register_loader_benchmarks(inputs);
    register_draw_benchmarks(inputs);
    register_startup_benchmarks(inputs, MORVEX_BINARY_PATH);

    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_figures(reporter.results(), figure_rows(inputs), baseline_rows(inputs), notes());

    remove_inputs(inputs);
    close_window();
    stop_display();
    benchmark::Shutdown();
    return 0;
}
