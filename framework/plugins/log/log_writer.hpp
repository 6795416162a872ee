#pragma once
// The log component's writer: one line per record, formatted once, handed to each output under
// that output's own lock. The file output keeps the log under a size cap by deleting a full file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "platform/log_file.hpp"

namespace fw {

using LogClock = std::function<std::chrono::system_clock::time_point()>;
/// Receives the report of a failed output write (by default: standard error).
using LogErrorReporter = std::function<void(std::string_view report)>;

/// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(log::Level level);

/// `[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message` and one LF; date and time in UTC.
std::string format_log_line(const log::Record &record, std::chrono::system_clock::time_point now);

/// `line` (ended by its LF) when it has at most `max_bytes` bytes. A longer one keeps its start,
/// cut at a character's boundary, followed by "… [N bytes cut]" and the LF, within `max_bytes`.
std::string fit_log_line(std::string line, std::size_t max_bytes);

/// The record's fields in readable form, for failure reports.
std::string describe_log_record(const log::Record &record);

/// "Error performing logging." and the three indented lines naming message, record and error.
std::string format_logging_error(const log::Record &record, std::string_view error);

/// One destination of log lines. `write` may be called from any thread; each output serialises
/// its own writes so that a line goes out whole.
class LogOutput {
  public:
    virtual ~LogOutput() = default;
    virtual Result<> write(std::string_view line) = 0;
};

/// Standard output. Best effort: a stream that is not attached, closed or stays full is no
/// failure; after a full stream the output stops waiting for it until a line goes out whole.
class StdoutLogOutput : public LogOutput {
  public:
    Result<> write(std::string_view line) override;

  private:
    std::mutex mutex_;
    bool stalled_ = false;
};

/// The size-capped log file (keep one: a full file is deleted, nothing is kept aside).
///
/// Bytes that could not be written are held and go out ahead of the next line. What stays held
/// after a failure is bounded by `max_held_bytes`: past it the oldest held lines are dropped (the
/// newest line is always kept whole) and the failure says so, so a file that stays unwritable
/// cannot exhaust memory.
class RotatingLogFile : public LogOutput {
  public:
    static constexpr std::size_t default_max_held_bytes = std::size_t{1} << 20;

    RotatingLogFile(std::filesystem::path path, std::uint64_t size_limit_bytes,
                    std::size_t max_held_bytes = default_max_held_bytes);

    /// Set-up: opens the file (creating it) and deletes it when it holds `size_limit_bytes` or
    /// more, or any bytes at all when `rotate_non_empty` is set.
    Result<> open_at_start(bool rotate_non_empty = false);
    Result<> write(std::string_view line) override;

    const std::filesystem::path &path() const { return path_; }
    std::uint64_t current_size() const;
    std::size_t held_bytes() const;
    bool is_open() const;

  private:
    Result<> open_file();
    Result<> rotate();
    Result<> flush_held();
    void hold(std::string_view line);
    std::size_t trim_held();
    void forget_written(std::size_t count);

    mutable std::mutex mutex_;
    std::filesystem::path path_;
    platform::LogFile file_;
    std::uint64_t size_limit_bytes_;
    std::uint64_t size_ = 0;
    std::size_t max_held_bytes_;
    std::string held_;
    std::deque<std::size_t> held_lines_; // lengths of the lines in held_, oldest first
};

/// The process logger: admits records up to `level`, formats each once, shortens a line longer
/// than `max_line_bytes` (fit_log_line) and writes it to every output in order. Never throws;
/// failures of an output are reported and the record is kept by that output when it can.
class LogWriter : public log::Logger {
  public:
    static constexpr std::size_t no_line_limit = static_cast<std::size_t>(-1);

    LogWriter(log::Level level, std::vector<std::unique_ptr<LogOutput>> outputs, LogClock clock,
              LogErrorReporter reporter = {}, std::size_t max_line_bytes = no_line_limit);
    void log(const log::Record &record) override;
    log::Level level() const { return level_; }

  private:
    log::Level level_;
    std::vector<std::unique_ptr<LogOutput>> outputs_;
    LogClock clock_;
    LogErrorReporter reporter_;
    std::size_t max_line_bytes_;
};

/// Writes a failure report to standard error, one report at a time.
void report_to_stderr(std::string_view report);

} // namespace fw
