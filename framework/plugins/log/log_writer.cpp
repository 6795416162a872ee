/*
 * Formats log records into timestamped lines and sends each line to a set of outputs. One output
 * writes to standard output and stops waiting for a stalled reader. The other is a file that is
 * deleted and reopened when a write would take it past its size limit. LogWriter filters by level,
 * shortens an over-long line once for all outputs, and passes each output's failure to a reporter,
 * stderr by default. The rotating file keeps unwritten lines in a bounded hold and retries them
 * with the next line; its public methods take its mutex and the private helpers run with it held.
 */
#include "plugins/log/log_writer.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace fw {

namespace {

struct CivilTime {
    long long year;
    unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil inverse).
CivilTime to_civil(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const long long secs = duration_cast<seconds>(now.time_since_epoch()).count();
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
    // a day brings rem into 0..86399; for example, -1 s becomes day -1 at 23:59:59.
    long long days = secs / 86400;
    long long rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // For day 0: z is 719468, era 4 and doe 135080, giving yoe 369 and doy 306. Then mp is 10, so
    // month 1, day 1 and year 369 + 1600 + 1 = 1970.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, and 153 days span five months. doy 0 gives mp 0, day 1 and
    // month 3, which is March 1st.
    const long long mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(rem / 3600),
            static_cast<unsigned>(rem % 3600 / 60),
            static_cast<unsigned>(rem % 60)};
}

} // namespace

std::string_view log_level_name(log::Level level) {
    switch (level) {
    case log::Level::error:
        return "ERROR";
    case log::Level::warn:
        return "WARN";
    case log::Level::info:
        return "INFO";
    case log::Level::debug:
        return "DEBUG";
    case log::Level::trace:
        return "TRACE";
    case log::Level::off:
        break;
    }
    // Off, and any value outside the listed cases, gives "OFF".
    return "OFF";
}

std::string format_log_line(const log::Record &record, std::chrono::system_clock::time_point now) {
    const CivilTime t = to_civil(now);
    // Gives, for example, "[1970-01-01][00:00:00][fw::dialog][INFO] text" followed by a line feed.
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.year, t.month,
                       t.day, t.hour, t.minute, t.second, record.target,
                       log_level_name(record.level), record.message);
}

std::string fit_log_line(std::string line, std::size_t max_bytes) {
    if (line.size() <= max_bytes) return line;
    // The line is expected to end in the line feed that format_log_line adds. That last byte is
    // dropped here and the mark supplies a new one.
    const std::string_view text = std::string_view(line).substr(0, line.size() - 1); // no LF
    auto mark = [](std::size_t cut) { return fmt::format("… [{} bytes cut]\n", cut); };
    // The mark for the whole text is at least as long as the one for the part that is cut.
    const std::size_t room =
        max_bytes > mark(text.size()).size() ? max_bytes - mark(text.size()).size() : 0;
    std::size_t keep = std::min(room, text.size());
    // Never in the middle of a character: back up over UTF-8 continuation bytes.
    while (keep > 0 && keep < text.size() &&
           (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    std::string fitted(text.substr(0, keep));
    fitted += mark(text.size() - keep);
    return fitted;
}

std::string describe_log_record(const log::Record &record) {
    const log::Location &at = record.location;
    return fmt::format(R"(level {}, target "{}", module "{}", file "{}", line {})",
                       log_level_name(record.level), record.target,
                       at.module_path ? at.module_path : "", at.file ? at.file : "", at.line);
}

std::string format_logging_error(const log::Record &record, std::string_view error) {
    return fmt::format("Error performing logging.\n\tattempted to log: {}\n\trecord: {}\n\tlogging "
                       "error: {}\n",
                       record.message, describe_log_record(record), error);
}

void report_to_stderr(std::string_view report) {
    // One mutex keeps reports from different threads from interleaving. Each write waits at most
    // one second, and its result is ignored.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    (void)platform::write_std_stream(platform::StdStream::err, report,
                                     std::chrono::milliseconds(1000));
}

Result<> StdoutLogOutput::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    // A reader that stops reading must not hold every logging thread: wait for it once, then only
    // write what it takes at once until it keeps up again.
    auto budget = std::chrono::milliseconds(stalled_ ? 0 : 1000);
    // A write that returns no value marks the stream stalled, so the next line gets a zero budget;
    // a complete write clears the flag. This output never reports a failure.
    stalled_ = !platform::write_std_stream(platform::StdStream::out, line, budget).has_value();
    return {};
}

RotatingLogFile::RotatingLogFile(std::filesystem::path path, std::uint64_t size_limit_bytes,
                                 std::size_t max_held_bytes)
    : path_(std::move(path)), size_limit_bytes_(size_limit_bytes), max_held_bytes_(max_held_bytes) {
}

std::uint64_t RotatingLogFile::current_size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

std::size_t RotatingLogFile::held_bytes() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

bool RotatingLogFile::is_open() const {
    std::lock_guard lock(mutex_);
    return file_.is_open();
}

Result<> RotatingLogFile::open_file() {
    auto opened = platform::LogFile::open_append(path_);
    if (!opened) return fail(std::move(opened).error());
    file_ = std::move(*opened);
    // size_ starts at the file's length when opened, so bytes already in an existing file count
    // toward the limit.
    size_ = file_.length_at_open();
    return {};
}

Result<> RotatingLogFile::rotate() {
    file_.close();
    // If removal fails, file_ stays closed, and the next flush_held reopens the file before trying
    // again.
    if (auto removed = platform::remove_log_file(path_); !removed) return removed;
    return open_file();
}

Result<> RotatingLogFile::open_at_start(bool rotate_non_empty) {
    std::lock_guard lock(mutex_);
    if (auto opened = open_file(); !opened) return opened;
    // With a 40000-byte limit, a 40000-byte file is deleted at start. A 39999-byte file is kept
    // unless rotate_non_empty is set.
    if (size_ >= size_limit_bytes_ || (rotate_non_empty && size_ > 0)) return rotate();
    return {};
}

void RotatingLogFile::hold(std::string_view line) {
    held_.append(line);
    held_lines_.push_back(line.size());
}

std::size_t RotatingLogFile::trim_held() {
    std::size_t drop = 0;
    // Drops whole lines from the front until the held bytes fit max_held_bytes_. The newest line
    // is always kept, even when it alone exceeds the cap.
    while (held_.size() - drop > max_held_bytes_ && held_lines_.size() > 1) {
        drop += held_lines_.front();
        held_lines_.pop_front();
    }
    held_.erase(0, drop);
    return drop;
}

void RotatingLogFile::forget_written(std::size_t count) {
    // The written bytes leave the front of held_. Line lengths are used up from the front, so a
    // partly written line stays with only its unwritten length.
    held_.erase(0, count);
    while (count > 0 && !held_lines_.empty()) {
        std::size_t &front = held_lines_.front();
        std::size_t part = std::min(front, count);
        front -= part;
        count -= part;
        if (front == 0) held_lines_.pop_front();
    }
}

Result<> RotatingLogFile::flush_held() {
    if (!file_.is_open()) {
        if (auto opened = open_file(); !opened) return opened;
    }
    // A non-empty file that the held bytes would take past the limit is rotated first. An empty
    // file takes them even when they exceed the limit, so one large batch cannot trigger a
    // rotation on every attempt.
    if (size_ != 0 && size_ + held_.size() > size_limit_bytes_) {
        if (auto rotated = rotate(); !rotated) return rotated;
    }
    std::size_t written = 0;
    auto result = file_.write_all(held_, written);
    // Bytes written before a failure are counted and removed from the hold, so a retry never
    // writes them twice.
    size_ += written;
    forget_written(written);
    if (!result) {
        // A fresh open at the next line recovers from a descriptor that went bad.
        file_.close();
        return result;
    }
    held_.clear();
    held_lines_.clear();
    return {};
}

Result<> RotatingLogFile::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    hold(line);
    auto result = flush_held();
    // On failure the unwritten bytes stay held for the next write. The error text is extended only
    // when trimming had to drop some of them.
    if (result) return result;
    if (std::size_t dropped = trim_held(); dropped > 0) {
        return fail(fmt::format("{} (the oldest {} bytes waiting for the file were dropped)",
                                result.error().text(), dropped));
    }
    return result;
}

LogWriter::LogWriter(log::Level level, std::vector<std::unique_ptr<LogOutput>> outputs,
                     LogClock clock, LogErrorReporter reporter, std::size_t max_line_bytes)
    : level_(level), outputs_(std::move(outputs)), clock_(std::move(clock)),
      reporter_(std::move(reporter)), max_line_bytes_(max_line_bytes) {
    // A missing clock defaults to the system clock and a missing reporter to stderr, so log can
    // call both without checking.
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
    if (!reporter_) reporter_ = report_to_stderr;
}

void LogWriter::log(const log::Record &record) {
    // A record passes when its numeric level is at most level_. At Info this drops Debug and
    // Trace, and Off records are never written.
    if (record.level == log::Level::off ||
        static_cast<int>(record.level) > static_cast<int>(level_))
        return;
    // Logging must never take the caller down: an allocation failure drops the record.
    try {
        // A record longer than the file may hold is shortened, the same on every output, so that
        // no single record can carry the file past its size limit.
        const std::string line = fit_log_line(format_log_line(record, clock_()), max_line_bytes_);
        for (auto &output : outputs_) {
            // Every output receives the same line. One output's failure is reported and does not
            // stop the rest.
            if (auto written = output->write(line); !written) {
                reporter_(format_logging_error(record, written.error().text()));
            }
        }
    } catch (...) {
    }
}

} // namespace fw
