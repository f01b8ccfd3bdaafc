// loaders.cpp - load_md2, compute_normals, read_pcx and load_skin on the
// input files, with the baselines they are judged by:
//   fread        the file read whole with one fread into a fresh buffer: what
//                any loader pays to get the bytes (the MD2 figures' baseline)
//   fread+write  the same, then the output written once with memset into a
//                second buffer: the decoded index image for a PCX file, the
//                frames and triangles for an MD2 file; the least work of any
//                loader (the PCX figures' baseline, and that of MD2 reading)
//   memcpy       the file's bytes copied from memory: the machine's speed of
//                moving bytes, with no file and no allocation
// Files are read from the page cache: they were written moments before.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "report.h"
#include "model.h"
#include "skin.h"

extern char **environ;

long status_kb(const std::string &status_path, const char *field) {
    FILE *status = fopen(status_path.c_str(), "r");
    if (!status) return 0;
    const std::string pattern = std::string(field) + ": %ld kB";
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, pattern.c_str(), &kb) == 1) break;
    fclose(status);
    return kb;
}

int measure_skin_peak(const char *path) {
    // Writing 5 resets the peak to what is resident now.
    if (FILE *clear = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", clear);
        fclose(clear);
    }
    const long before_kb = status_kb("/proc/self/status", "VmRSS");
    const auto start = std::chrono::steady_clock::now();
    uint8_t *pixels = nullptr;
    const int32_t loaded = load_skin(path, &pixels);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak_kb = status_kb("/proc/self/status", "VmHWM");
    free(pixels);
    if (loaded != 1) return 1;
    printf("%ld %.6f\n", peak_kb - before_kb, seconds);
    return 0;
}

bool load_model(const BenchFile &file, Model &m) {
    m = Model{};
    return load_md2(file.path.c_str(), &m.frame_vertices, &m.triangles, &m.num_frames,
                    &m.num_vertices, &m.num_triangles) == 1;
}

void release_model(Model &m) {
    for (int32_t f = 0; f < m.num_frames; f++) free(m.frame_vertices[f]);
    free(m.frame_vertices);
    free(m.triangles);
}

namespace {

void bench_load_md2(benchmark::State &state, const BenchFile &file) {
    for (auto _ : state) {
        Model m;
        if (!load_model(file, m)) {
            state.SkipWithError("load_md2 refused the file");
            break;
        }
        benchmark::DoNotOptimize(m.frame_vertices);
        release_model(m);
    }
    state.SetBytesProcessed(state.iterations() * file.file_bytes);
}

// The normals alone, on a model already in memory: the part of load_md2 that
// is not reading. The pass writes the same normals every time.
void bench_compute_normals(benchmark::State &state, const BenchFile &file) {
    Model m;
    if (!load_model(file, m)) {
        state.SkipWithError("load_md2 refused the file");
        return;
    }
    for (auto _ : state) {
        if (compute_normals(m.num_frames, m.num_triangles, m.frame_vertices, m.triangles) != 1) {
            state.SkipWithError("compute_normals ran out of memory");
            break;
        }
        benchmark::ClobberMemory();
    }
    release_model(m);
    state.SetBytesProcessed(state.iterations() * file.file_bytes);
}

void bench_read_pcx(benchmark::State &state, const BenchFile &file) {
    for (auto _ : state) {
        int32_t width = 0, height = 0;
        uint8_t *palette = nullptr, *indices = nullptr;
        if (read_pcx(file.path.c_str(), &width, &height, &palette, &indices) != PCX_OK) {
            state.SkipWithError("read_pcx refused the file");
            break;
        }
        benchmark::DoNotOptimize(indices);
        free(palette);
        free(indices);
    }
    state.SetBytesProcessed(state.iterations() * file.pixels);
}

void bench_load_skin(benchmark::State &state, const BenchFile &file) {
    for (auto _ : state) {
        uint8_t *pixels = nullptr;
        if (load_skin(file.path.c_str(), &pixels) != 1) {
            state.SkipWithError("load_skin refused the file");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        free(pixels);
    }
    state.SetBytesProcessed(state.iterations() * file.pixels);
}

// What the viewer loads at start-up, one after the other, as it does.
void bench_load_both(benchmark::State &state, const BenchFile &md2, const BenchFile &pcx) {
    for (auto _ : state) {
        Model m;
        uint8_t *pixels = nullptr;
        if (!load_model(md2, m) || load_skin(pcx.path.c_str(), &pixels) != 1) {
            state.SkipWithError("the start-up files do not load");
            break;
        }
        benchmark::DoNotOptimize(pixels);
        release_model(m);
        free(pixels);
    }
}

// load_skin's own peak memory, from a fresh process of this program (in this
// one, freed memory is kept and reused), next to the size of the index image
// that read_pcx must hand over: the least that any decoder of the file holds.
void bench_load_skin_peak(benchmark::State &state, const BenchFile &file) {
    double peak_kb = 0, seconds = 0;
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string self = "/proc/self/exe", flag = "--skin-peak", path = file.path;
        char *argv[] = {self.data(), flag.data(), path.data(), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char text[128] = {};
        const ssize_t got = spawned == 0 ? read(out[0], text, sizeof text - 1) : -1;
        close(out[0]);
        int status = 0;
        if (spawned == 0) waitpid(pid, &status, 0);
        if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            sscanf(text, "%lf %lf", &peak_kb, &seconds) != 2) {
            state.SkipWithError("the skin did not load in the measuring process");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_MB"] = peak_kb * 1024 / 1e6;
    state.counters["index_MB"] = static_cast<double>(file.pixels) / 1e6;
}

// Opens and reads the whole file with one fread into a fresh buffer, as a
// loader must at the least; `write_bytes` more are then written with memset
// into a second fresh buffer (the decoded image), when not 0.
bool read_whole(const BenchFile &file, int64_t write_bytes) {
    FILE *stream = fopen(file.path.c_str(), "rb");
    if (!stream) return false;
    auto *buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(file.file_bytes)));
    const size_t got = buffer ? fread(buffer, 1, static_cast<size_t>(file.file_bytes), stream) : 0;
    fclose(stream);
    benchmark::DoNotOptimize(buffer);
    bool ok = got == static_cast<size_t>(file.file_bytes);
    if (ok && write_bytes > 0) {
        auto *image = static_cast<uint8_t *>(malloc(static_cast<size_t>(write_bytes)));
        ok = image != nullptr;
        if (image) memset(image, buffer[file.file_bytes / 2], static_cast<size_t>(write_bytes));
        benchmark::DoNotOptimize(image);
        benchmark::ClobberMemory();
        free(image);
    }
    free(buffer);
    return ok;
}

void bench_fread(benchmark::State &state, const BenchFile &file, bool write_output) {
    const int64_t output_bytes = file.pixels ? file.pixels : file.model_bytes;
    for (auto _ : state)
        if (!read_whole(file, write_output ? output_bytes : 0)) {
            state.SkipWithError("cannot read the file");
            break;
        }
    state.SetBytesProcessed(state.iterations() * (write_output ? output_bytes : file.file_bytes));
}

void bench_memcpy(benchmark::State &state, const BenchFile &file) {
    const size_t size = static_cast<size_t>(file.file_bytes);
    std::vector<uint8_t> from(size, 0x5A), to(size);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * file.file_bytes);
}

// Maps 64 MB of memory the process has never touched and writes every page:
// what a first load pays, per page, before the loader's own work. Fresh
// memory is the one cost the other figures leave out.
void bench_fresh_pages(benchmark::State &state) {
    const size_t size = size_t{64} << 20;
    for (auto _ : state) {
        void *block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        memset(block, 1, size);
        benchmark::ClobberMemory();
        munmap(block, size);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    state.counters["us/page"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(size / 4096),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The settings of every in-process timing: milliseconds of wall time, each
// repetition at least 0.2 s long, and the fastest repetition kept.
void timed(benchmark::internal::Benchmark *benchmark) {
    with_min(benchmark)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2);
}

void add(const std::string &name, void (*function)(benchmark::State &, const BenchFile &),
         const BenchFile &file) {
    timed(benchmark::RegisterBenchmark(name.c_str(), function, file));
}

void add_fread(const std::string &name, const BenchFile &file, bool write_output) {
    timed(benchmark::RegisterBenchmark(name.c_str(), bench_fread, file, write_output));
}

}  // namespace

void register_loader_benchmarks(const BenchInputs &inputs) {
    for (const BenchFile *file : {&inputs.typical_md2, &inputs.largest_md2}) {
        add("load_md2/" + file->key, bench_load_md2, *file);
        add("compute_normals/" + file->key, bench_compute_normals, *file);
        add_fread("baseline_fread/" + file->key, *file, false);
        add_fread("baseline_fread_write/" + file->key, *file, true);
        add("baseline_memcpy/" + file->key, bench_memcpy, *file);
    }
    for (const BenchFile *file : {&inputs.skin256, &inputs.runs4096, &inputs.literals4096}) {
        add("read_pcx/" + file->key, bench_read_pcx, *file);
        add("load_skin/" + file->key, bench_load_skin, *file);
        add_fread("baseline_fread/" + file->key, *file, false);
        add_fread("baseline_fread_write/" + file->key, *file, true);
        add("baseline_memcpy/" + file->key, bench_memcpy, *file);
    }
    timed(benchmark::RegisterBenchmark("load_md2_and_skin/typical+skin512", bench_load_both,
                                       inputs.typical_md2, inputs.skin512));
    with_min(benchmark::RegisterBenchmark(("load_skin_peak/" + inputs.runs16384.key).c_str(),
                                          bench_load_skin_peak, inputs.runs16384))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    timed(benchmark::RegisterBenchmark("baseline_fresh_pages/64MB", bench_fresh_pages));
}
