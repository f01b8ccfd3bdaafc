// report.cpp - the figures table printed after the benchmark's own output.
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// Formats one number through a caller-given printf pattern, which may come from a row's
// counter_format; anything past 63 characters is cut off by snprintf.
std::string format(const char *pattern, double value) {
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

// Three significant digits: 0.0012345 s gives "1.23 ms", 0.25 s gives "250 ms".
std::string milliseconds(double seconds) { return format("%.3g ms", seconds * 1e3); }

// Fewer decimals as the ratio grows: 3.456 gives "3.46x", 45.6 gives "45.6x", 456.7 gives "457x".
std::string ratio(double value) {
    return format(value < 10 ? "%.2fx" : value < 100 ? "%.1fx" : "%.0fx", value);
}

// Pads each cell to its column's width, so each width must be at least its cell's length;
// print_table works the widths out from every row, which guarantees this.
void print_line(const std::vector<std::string> &cells, const std::vector<size_t> &widths) {
    std::string line = "|";
    for (size_t i = 0; i < cells.size(); i++)
        line += " " + cells[i] + std::string(widths[i] - cells[i].size(), ' ') + " |";
    puts(line.c_str());
}

// Row 0 is the header and must exist. Widths cover the header and every data row; the rule line
// adds 2 dashes per column for the spaces on either side of each cell.
void print_table(const std::vector<std::vector<std::string>> &table) {
    std::vector<size_t> widths(table[0].size(), 0);
    for (const auto &row : table)
        for (size_t i = 0; i < row.size(); i++) widths[i] = std::max(widths[i], row[i].size());
    print_line(table[0], widths);
    std::string rule = "|";
    for (size_t w : widths) rule += std::string(w + 2, '-') + "|";
    puts(rule.c_str());
    for (size_t r = 1; r < table.size(); r++) print_line(table[r], widths);
}

}  // namespace

// The "min" statistic is the smallest per-repetition value; an empty set of values gives 0.
benchmark::internal::Benchmark *with_min(benchmark::internal::Benchmark *benchmark) {
    return benchmark->ComputeStatistics("min", [](const std::vector<double> &values) {
        return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
    });
}

FigureReporter::FigureReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

// Keeps one result per function name, ranked: min 2, median 1, plain run 0, and other aggregates
// such as mean or stddev -1 and ignored. A rank equal to or above the kept one replaces it, so the
// plain repetitions overwrite each other until the median and then the min take over.
void FigureReporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        int rank = 0;
        if (run.run_type == Run::RT_Aggregate)
            rank = run.aggregate_name == "min" ? 2 : run.aggregate_name == "median" ? 1 : -1;
        if (rank < 0) continue;
        Measured &kept = results_[run.run_name.function_name];
        if (kept.rank > rank) continue;
        // Cleared first so that counters or an error from a lower-ranked run cannot linger.
        kept = Measured{};
        kept.rank = rank;
        if (run.error_occurred) {
            kept.error = run.error_message;
            continue;
        }
        // Converts the per-iteration time from the run's unit to seconds: 12 in milliseconds
        // divided by 1e3 gives 0.012 s.
        kept.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto &[name, counter] : run.counters) kept.counters[name] = counter.value;
    }
}

void print_figures(const std::map<std::string, Measured> &results, const std::vector<FigureRow> &rows,
                   const std::vector<BaselineRow> &baselines, const std::vector<std::string> &notes) {
    // A result that errored counts as absent, just like one never run.
    const auto found = [&](const std::string &name) -> const Measured * {
        const auto at = results.find(name);
        return at == results.end() || !at->second.error.empty() ? nullptr : &at->second;
    };
    std::vector<std::vector<std::string>> table = {
        {"figure", "input", "time / size", "rate", "baseline (same data)", "baseline", "ratio"}};
    // A row is dropped when its figure, its minus part or its counter is absent; a missing
    // baseline only leaves the baseline cells blank and the ratio "-".
    for (const FigureRow &row : rows) {
        const Measured *figure = found(row.name);
        if (!figure) continue;
        Measured difference;
        // Only seconds are carried over: a 10 ms load minus 4 ms of compute_normals shows as 6 ms.
        if (!row.minus.empty()) {
            const Measured *part = found(row.minus);
            if (!part) continue;
            difference.seconds = figure->seconds - part->seconds;
            figure = &difference;
        }
        const Measured *base = found(row.baseline);
        std::string value, rate, base_value, times = "-";
        if (!row.counter.empty()) {
            const auto counter = figure->counters.find(row.counter);
            if (counter == figure->counters.end()) continue;
            value = format(row.counter_format.c_str(), counter->second);
            // With no baseline counter, a figure counted in ms is divided by the baseline's time
            // in ms: load_ms 20 against a 0.004 s baseline gives 5.00x.
            if (base && row.baseline_counter.empty()) {
                base_value = milliseconds(base->seconds);
                times = ratio(counter->second / (base->seconds * 1e3));
            } else if (base && base->counters.count(row.baseline_counter)) {
                const double base_count = base->counters.at(row.baseline_counter);
                base_value = format(row.counter_format.c_str(), base_count);
                times = ratio(counter->second / base_count);
            }
        } else {
            value = milliseconds(figure->seconds);
            // With bytes, a rate in MB/s: 2e6 bytes in 0.004 s gives "500 MB/s file"; with no
            // bytes but a unit, runs per second: 0.002 s gives "500 frames/s"; with neither, no
            // rate.
            rate = row.bytes > 0 ? format("%.0f ", row.bytes / figure->seconds / 1e6) + row.rate_unit
                   : row.rate_unit.empty() ? ""
                                           : format("%.0f ", 1.0 / figure->seconds) + row.rate_unit;
            if (base) {
                base_value = milliseconds(base->seconds);
                times = ratio(figure->seconds / base->seconds);
            }
        }
        table.push_back({row.figure, row.input, value, rate, row.baseline_label, base_value, times});
    }
    puts("");
    puts("Figures (repeated: the fastest repetition in-process, the median start-up;");
    puts("ratio = figure / baseline, measured in the same run;");
    puts("MB = 10^6 bytes; peak resident memory is the viewer's VmHWM at its first frame,");
    puts("load_skin's peak memory what the call adds to a fresh process's VmHWM)");
    puts("");
    // The table is printed only when at least one figure row was measured.
    if (table.size() > 1) print_table(table);

    std::vector<std::vector<std::string>> base_table = {{"baseline", "time", "rate"}};
    for (const BaselineRow &row : baselines) {
        const Measured *base = found(row.name);
        if (!base) continue;
        std::string rate;
        // The 64 MiB fresh-pages baseline is 16384 pages, so 0.05 s gives 3.05 us per page; a row
        // without a known unit shows the peak_rss_MB counter when it has one, else no rate.
        if (row.rate_unit == "MB/s")
            rate = format("%.0f MB/s", row.bytes / base->seconds / 1e6);
        else if (row.rate_unit == "us per 4 KB page")
            rate = format("%.2f us per 4 KB page", base->seconds / (row.bytes / 4096) * 1e6);
        else if (row.rate_unit == "frames/s")
            rate = format("%.0f frames/s", 1 / base->seconds);
        else if (base->counters.count("peak_rss_MB"))
            rate = format("peak %.1f MB", base->counters.at("peak_rss_MB"));
        base_table.push_back({row.name, milliseconds(base->seconds), rate});
    }
    if (base_table.size() > 1) {
        puts("");
        print_table(base_table);
    }
    if (!notes.empty()) puts("");
    for (const std::string &note : notes) puts(note.c_str());
    // Every errored result is listed here, including results that no table row names.
    for (const auto &[name, result] : results)
        if (!result.error.empty()) printf("%s: not measured: %s\n", name.c_str(), result.error.c_str());
}
