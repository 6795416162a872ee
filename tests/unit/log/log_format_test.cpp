/*
 * Tests the log text formats and LogWriter's dispatch. format_log_line turns a record and a time
 * into one line with the UTC date, time, target and level in brackets. fit_log_line cuts a line
 * longer than a limit and marks the cut, and format_logging_error builds the report sent when an
 * output fails. LogWriter filters records by level and gives every output the same fitted text.
 * The last test installs a writer process-wide and uses a counting fmt formatter to show that
 * arguments of records below the level are never formatted.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "plugins/log/log_plugin.hpp"

namespace fw::test {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

struct LineCase {
    long long epoch_seconds;
    log::Level level;
    const char *target;
    const char *message;
    const char *expected;
};

TEST(LogLine, FormatsDateTimeTargetLevelAndMessage) {
    // Epochs 0 and -1 fix the origin and the count backwards, and 1709622489 gives the same stamp
    // that fixed_clock gives in the other tests.
    const LineCase cases[] = {
        {0, log::Level::info, "zorvi::window", "x",
         "[1970-01-01][00:00:00][zorvi::window][INFO] x\n"},
        {1709622489, log::Level::warn, "zorvi::updates", "update check failed: timed out",
         "[2024-03-05][07:08:09][zorvi::updates][WARN] update check failed: timed out\n"},
        // Leap day, last second of the day.
        {1709251199, log::Level::error, "t", "", "[2024-02-29][23:59:59][t][ERROR] \n"},
        // A line break inside the message stays as it is; one LF ends the record.
        {951782400, log::Level::info, "zorvi::deep_link", "one\ntwo\r\nthree",
         "[2000-02-29][00:00:00][zorvi::deep_link][INFO] one\ntwo\r\nthree\n"},
        // Before the epoch the date still counts back correctly.
        {-1, log::Level::info, "t", "m", "[1969-12-31][23:59:59][t][INFO] m\n"},
    };
    for (const LineCase &c : cases) {
        auto at = system_clock::time_point(seconds(c.epoch_seconds));
        EXPECT_EQ(format_log_line(record(c.level, c.target, c.message), at), c.expected)
            << c.epoch_seconds;
    }
}

TEST(LogLine, DropsFractionOfASecond) {
    // A time 999 ms past the fixed second still prints that second, so the fraction is dropped,
    // not rounded.
    auto at = fixed_time() + std::chrono::milliseconds(999);
    EXPECT_EQ(format_log_line(record(log::Level::info, "t", "m"), at),
              "[2024-03-05][07:08:09][t][INFO] m\n");
}

// A line the file could never hold keeps its start, cut at a character's boundary, and says how
// much was cut; lines up to the limit stay exactly as they are.
TEST(LogLine, ALineLongerThanTheLimitKeepsItsStartAndMarksTheCut) {
    // In "one byte over", 40000 content bytes shrink to 39978 kept plus a 19-byte marker, since
    // the ellipsis is 3 bytes; 22 are reported cut, and the trailing newline is never counted. In
    // "inside a character", the 20 ASCII bytes are kept and all 20 bytes of é are cut. In the last
    // case the inner newline counts as content: 61 bytes, 21 kept, 40 cut.
    const struct {
        const char *what;
        std::string line;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"at the limit", std::string(39999, 'a') + "\n", 40000, std::string(39999, 'a') + "\n"},
        {"one byte over", std::string(40000, 'a') + "\n", 40000,
         std::string(39978, 'a') + "… [22 bytes cut]\n"},
        {"a link of 131070 bytes", "[w] ignored deep link " + std::string(131070, 'z') + "\n",
         40000, "[w] ignored deep link " + std::string(39955, 'z') + "… [91115 bytes cut]\n"},
        // "é" is two bytes: the cut backs up to the start of the one it would split.
        {"inside a character", "ab" + std::string(18, 'x') + "éééééééééé\n", 40,
         "ab" + std::string(18, 'x') + "… [20 bytes cut]\n"},
        {"line breaks in the message", std::string(30, 'l') + "\n" + std::string(30, 'm') + "\n",
         40, std::string(21, 'l') + "… [40 bytes cut]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fitted = fit_log_line(c.line, c.limit);
        EXPECT_EQ(fitted, c.expected);
        EXPECT_LE(fitted.size(), c.limit);
    }
}

TEST(LogWriter, ALineTooLongForTheFileIsCutTheSameOnEveryOutput) {
    std::vector<std::string> first, second;
    std::vector<std::unique_ptr<LogOutput>> outputs;
    outputs.push_back(std::make_unique<CaptureOutput>(first));
    outputs.push_back(std::make_unique<CaptureOutput>(second));
    // The last argument sets the line limit to 80, so the long warning is cut while the short line
    // passes unchanged to both outputs.
    LogWriter writer(log::Level::info, std::move(outputs), fixed_clock(), {}, 80);
    writer.log(
        record(log::Level::warn, "zorvi::deep_link", "ignored deep link " + std::string(100, 'z')));
    writer.log(record(log::Level::info, "t", "short"));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, second);
    EXPECT_LE(first[0].size(), 80u);
    EXPECT_TRUE(first[0].starts_with("[2024-03-05][07:08:09][zorvi::deep_link][WARN] "))
        << first[0];
    EXPECT_TRUE(first[0].ends_with(" bytes cut]\n")) << first[0];
    EXPECT_EQ(first[1], "[2024-03-05][07:08:09][t][INFO] short\n");
}

TEST(LogLine, FailureReportNamesMessageRecordAndError) {
    auto r = record(log::Level::warn, "zorvi::updates", "update check failed: x");
    // The report has four lines: a fixed heading, then tab-indented lines for the message, the
    // record's fields and the error text passed in.
    EXPECT_EQ(format_logging_error(r, "cannot open /x/Zorvi.log: Is a directory (os error 21)"),
              "Error performing logging.\n"
              "\tattempted to log: update check failed: x\n"
              "\trecord: level WARN, target \"zorvi::updates\", module \"zorvi::updates\", file "
              "\"src/updates.cpp\", line 42\n"
              "\tlogging error: cannot open /x/Zorvi.log: Is a directory (os error 21)\n");
}

TEST(LogWriter, DropsDebugAndTraceAndSendsTheSameLineToEveryOutput) {
    std::vector<std::string> first, second;
    std::vector<std::unique_ptr<LogOutput>> outputs;
    outputs.push_back(std::make_unique<CaptureOutput>(first));
    outputs.push_back(std::make_unique<CaptureOutput>(second));
    // With info as the level, error, warn and info pass in the order logged, and debug and trace
    // are dropped.
    LogWriter writer(log::Level::info, std::move(outputs), fixed_clock());

    for (log::Level level : {log::Level::error, log::Level::warn, log::Level::info,
                             log::Level::debug, log::Level::trace}) {
        writer.log(record(level, "hyper::client", "m"));
    }
    const std::vector<std::string> expected = {
        "[2024-03-05][07:08:09][hyper::client][ERROR] m\n",
        "[2024-03-05][07:08:09][hyper::client][WARN] m\n",
        "[2024-03-05][07:08:09][hyper::client][INFO] m\n",
    };
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

// Counts how many times a Counted argument is formatted; the formatter below adds one on each use.
int formatted_arguments = 0;
struct Counted {};

} // namespace
} // namespace fw::test

// Formats Counted as the text "counted" while bumping the counter, so a test can see whether a
// record's arguments were formatted at all.
template <> struct fmt::formatter<fw::test::Counted> : fmt::formatter<std::string_view> {
    auto format(fw::test::Counted, fmt::format_context &ctx) const {
        ++fw::test::formatted_arguments;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace fw::test {
namespace {

// The only test that installs a process logger: the maximum level is process-wide.
TEST(LogWriter, InstalledWriterAdmitsInfoAndNeverFormatsDroppedRecords) {
    std::vector<std::string> lines;
    std::vector<std::unique_ptr<LogOutput>> outputs;
    outputs.push_back(std::make_unique<CaptureOutput>(lines));
    // Before any writer is installed the process-wide maximum level is off, so the next log
    // neither formats nor goes anywhere.
    EXPECT_EQ(log::max_level(), log::Level::off);
    FW_LOG(log::Level::error, "early", "{}", Counted{}); // before installation: goes nowhere
    install_log_writer(
        std::make_unique<LogWriter>(log::Level::info, std::move(outputs), fixed_clock()));
    EXPECT_EQ(log::max_level(), log::Level::info);

    FW_LOG(log::Level::debug, "zorvi::window", "{}", Counted{});
    FW_LOG(log::Level::trace, "zorvi::window", "{}", Counted{});
    // Debug and trace are below the installed info level, so the counter stays at 0, and only the
    // info record formats its argument.
    EXPECT_EQ(formatted_arguments, 0);
    FW_LOG(log::Level::info, "zorvi::window", "value {}", Counted{});
    EXPECT_EQ(formatted_arguments, 1);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[2024-03-05][07:08:09][zorvi::window][INFO] value counted\n"});
}

} // namespace
} // namespace fw::test
