// report.h - collecting the benchmark runs and printing the figures table.
#ifndef MORVEX_BENCH_REPORT_H
#define MORVEX_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// One benchmark's result: when it was repeated, its "min" aggregate where it
// has one, else its median; otherwise its one run.
struct Measured {
    double seconds = 0;  // real (or manual) time per iteration
    std::map<std::string, double> counters;
    int rank = 0;        // 2: min, 1: median, 0: a single run
    std::string error;
};

// Adds the "min" aggregate to a benchmark: on a machine that other work
// shares, the fastest repetition is the one least disturbed.
benchmark::internal::Benchmark *with_min(benchmark::internal::Benchmark *benchmark);

// The console output as usual, and every result kept by benchmark name.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal: a reporter passed in does not get the
    // library's own choice.
    FigureReporter();
    void ReportRuns(const std::vector<Run> &runs) override;
    const std::map<std::string, Measured> &results() const { return results_; }

private:
    std::map<std::string, Measured> results_;
};

// A line of the table: a figure and the baseline it is divided by. The figure
// is the benchmark's time, or one of its counters when `counter` is set.
struct FigureRow {
    std::string figure, input;
    std::string name, baseline;    // benchmark names
    std::string minus;             // a benchmark whose time is taken off the figure's
    std::string baseline_label;
    double bytes = 0;              // bytes per run behind the rate; 0: rate_unit per second
    std::string rate_unit;         // "MB/s file", "MB/s pixels", "frames/s", or none
    std::string counter;           // "peak_rss_MB", "load_ms"
    std::string counter_format;    // printf format of the counter, e.g. "%.1f MB"
    // The baseline's counter to divide by; empty: the baseline's time, in ms
    // (for a figure counted in ms).
    std::string baseline_counter;
};

// A line of the baselines' own table. Its rate is worked out from the time
// that the table shows (that of the fastest repetition): the library's "min"
// of a rate counter is the slowest repetition's rate, not the fastest's.
struct BaselineRow {
    std::string name;
    std::string rate_unit;  // "MB/s", "us per 4 KB page", "frames/s", or none
    double bytes = 0;       // bytes per run, for the first two
};

// Prints the rows whose figures were measured, then the baselines themselves
// and the notes.
void print_figures(const std::map<std::string, Measured> &results, const std::vector<FigureRow> &rows,
                   const std::vector<BaselineRow> &baselines, const std::vector<std::string> &notes);

#endif
