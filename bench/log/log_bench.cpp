// Records per second to the log file from 1 and from 4 threads, against a bare write(2) of the
// same line, and the cost of a record dropped by the level check. Allocations during the dropped
// loop and write(2) calls per written record are counted, not assumed.
//
//     log_bench [records]          the full comparison
//     log_bench --written-only N   only N written records (for strace -c)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "platform/log_file.hpp"
#include "plugins/log/log_plugin.hpp"

namespace {

// Switched on only around the dropped loop in main, so allocations made by set-up, the written
// runs or the printing are not counted.
std::atomic<bool> counting{false};
// Incremented by the replaced operator new while counting is on; reset to zero before each dropped
// loop and added to dropped_allocations after it.
std::atomic<std::uint64_t> allocations{0};
// Incremented each time a Counted argument is actually formatted, so a nonzero total after the
// dropped loops shows that formatting ran for records below the level.
std::atomic<std::uint64_t> formatted{0};

// Argument type for the dropped records; its formatter counts every call, which lets the benchmark
// tell whether a dropped record was formatted at all.
struct Counted {
    int value;
};

} // namespace

// Replaces the global allocation function for the whole program, so every new expression,
// including those inside the logger and fmt, passes through the counter.
void *operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request becomes a one-byte malloc because operator new must return a distinct
    // non-null pointer even for size zero; failure throws bad_alloc as the standard operator does.
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC cannot see that this operator new allocates with malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
// The sized form also frees with free, matching the malloc above; both forms are replaced because
// the compiler may call either one.
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

// Formats Counted as its int value by reusing fmt's int formatter, including its parsing of format
// specs, and counts each call in formatted.
template <> struct fmt::formatter<Counted> : fmt::formatter<int> {
    auto format(Counted c, fmt::format_context &ctx) const {
        formatted.fetch_add(1, std::memory_order_relaxed);
        return fmt::formatter<int>::format(c.value, ctx);
    }
};

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Takes the vector by value so sorting leaves the caller's samples in order; returns the upper
// middle element, e.g. index 2 of the five rounds. It expects a non-empty vector.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Creates a new directory under the system temp directory, named with a random_device number so
// that separate runs are unlikely to share a log folder; main removes it at the end.
fs::path temp_folder() {
    std::random_device rd;
    auto dir = fs::temp_directory_path() / fmt::format("zorvi-log-bench-{}", rd());
    fs::create_directories(dir);
    return dir;
}

// Builds a writer whose single configured target is the log folder under `data` and installs it as
// the process logger; any failure ends the process with status 1 before timing starts.
void install_file_logger(const fs::path &data) {
    fw::LogSettings settings;
    settings.targets = {{fw::LogTargetKind::log_folder, {}}};
    auto writer = fw::build_log_writer(settings, {data, "com.zorvi.desktop", "Zorvi"});
    if (!writer) {
        std::fprintf(stderr, "set-up failed: %s\n", writer.error().text().c_str());
        std::exit(1);
    }
    fw::install_log_writer(std::move(*writer));
}

// These are the records main counts as written: one info record per iteration, each with an
// integer argument.
void emit_written(int count) {
    for (int i = 0; i < count; ++i) {
        FW_LOG(fw::log::Level::info, "zorvi::updates", "update check failed: attempt {}", i);
    }
}

// Seconds for `total` records spread over `threads` threads.
double run_written(int threads, int total) {
    std::vector<std::thread> pool;
    auto start = Clock::now();
    // Each thread gets total / threads records, so 1001 records over 4 threads emits only 1000;
    // main accounts for this with records / 4 * 4. Thread creation and joining fall inside the
    // timed span.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(emit_written, total / threads);
    for (auto &th : pool)
        th.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: one write(2) of an already formatted line per record, single-threaded.
double run_raw(const fs::path &file, int total) {
    // Opens the baseline file directly through the platform file type, bypassing the logger; if it
    // cannot be opened the benchmark exits.
    auto out = fw::platform::LogFile::open_append(file);
    if (!out) std::exit(1);
    // A fixed, already formatted line, so the loop measures only the write call, not formatting or
    // time stamping.
    const std::string line = "[2024-03-05][07:08:09][zorvi::updates][INFO] update check failed: "
                             "attempt 1234\n";
    auto start = Clock::now();
    for (int i = 0; i < total; ++i) {
        std::size_t written = 0;
        (void)out->write_all(line, written);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Issues debug records carrying a Counted argument; sink accumulates a value that depends on i, so
// the loop has an observable effect and is not removed.
double run_dropped(long long total, int &sink) {
    auto start = Clock::now();
    for (long long i = 0; i < total; ++i) {
        FW_LOG(fw::log::Level::debug, "zorvi::window", "dropped {}", Counted{static_cast<int>(i)});
        sink += static_cast<int>(i & 1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    const fs::path data = temp_folder();
    install_file_logger(data);

    // Skips the timing rounds and only emits N records, so a tracer sees the logger's own system
    // calls plus set-up.
    if (argc == 3 && std::string(argv[1]) == "--written-only") {
        emit_written(std::atoi(argv[2]));
        fs::remove_all(data);
        return 0;
    }

    // At least 1000 records per run when a count is given, e.g. 50 becomes 1000; 200000 without an
    // argument.
    const int records = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
    const long long dropped_records = 50'000'000;
    constexpr int rounds = 5;
    std::vector<double> one, four, raw, dropped;
    std::uint64_t dropped_allocations = 0, dropped_formats = 0;
    std::uint64_t writes = 0, written = 0, dropped_writes = 0;
    int sink = 0;

    for (int r = 0; r < rounds; ++r) {
        const auto writes_before = fw::platform::log_file_write_calls();
        one.push_back(run_written(1, records));
        four.push_back(run_written(4, records));
        // Write calls from both written runs are counted together; the matching record count added
        // to written is records for one thread plus records / 4 * 4 for four, e.g. 200000 +
        // 200000.
        writes += fw::platform::log_file_write_calls() - writes_before;
        written += static_cast<std::uint64_t>(records + records / 4 * 4);
        raw.push_back(run_raw(data / "raw.log", records));
        // Removed each round so the next raw run starts again from an empty file.
        fs::remove(data / "raw.log");

        // Reset before counting is switched on and summed after it is switched off, so each round
        // contributes only its own dropped loop's allocations and formats.
        formatted = 0;
        allocations = 0;
        const auto writes_before_dropped = fw::platform::log_file_write_calls();
        counting = true;
        const double seconds = run_dropped(dropped_records, sink);
        counting = false;
        dropped.push_back(seconds);
        // Write calls made during the dropped loop are counted as well and reported per dropped
        // record.
        dropped_writes += fw::platform::log_file_write_calls() - writes_before_dropped;
        dropped_allocations += allocations;
        dropped_formats += formatted;
    }
    fs::remove_all(data);

    const double one_rate = records / median(one);
    // Divides by the number the four threads actually emitted, e.g. 1001 records gives 1000.
    const double four_rate = (records / 4 * 4) / median(four);
    const double raw_rate = records / median(raw);
    const double written_ns = 1e9 / one_rate;
    // Median seconds of one dropped loop scaled to nanoseconds per record, e.g. 0.1 s over
    // 50,000,000 records is 2 ns.
    const double dropped_ns = median(dropped) * 1e9 / static_cast<double>(dropped_records);

    std::printf("log bench: %d records per run, %d rounds, medians; file cap 40000 bytes\n\n",
                records, rounds);
    std::printf("%-34s %14s %14s %10s\n", "written records/s", "1 thread", "4 threads", "4/1");
    std::printf("%-34s %14.0f %14.0f %10.2f\n", "logger to Zorvi.log", one_rate, four_rate,
                four_rate / one_rate);
    std::printf("%-34s %14.0f %14s %10s\n", "baseline: bare write(2) per line", raw_rate, "-", "-");
    std::printf("%-34s %14.2f\n\n", "logger / baseline (1 thread)", one_rate / raw_rate);

    std::printf("%-34s %14s %14s %10s\n", "cost per record", "dropped", "written", "w/d");
    std::printf("%-34s %14.2f %14.1f %10.0f\n", "ns/op", dropped_ns, written_ns,
                written_ns / dropped_ns);
    std::printf("%-34s %14llu %14s\n", "allocations (all dropped loops)",
                static_cast<unsigned long long>(dropped_allocations), "-");
    std::printf("%-34s %14llu %14s\n", "formatted arguments (dropped)",
                static_cast<unsigned long long>(dropped_formats), "-");
    std::printf("%-34s %14.3f %14.3f\n", "write(2) calls per record",
                static_cast<double>(dropped_writes) / static_cast<double>(rounds * dropped_records),
                static_cast<double>(writes) / static_cast<double>(written));
    return sink == -1; // keeps the dropped loop's side effect alive
}
