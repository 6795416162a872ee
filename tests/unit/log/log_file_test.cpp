/*
 * Tests RotatingLogFile, which appends records to one file under a byte cap. At start, a file
 * already at or above the cap is emptied, and a record that would carry the file past the cap
 * deletes it first and starts a new one. When opening, deleting or writing fails, the file stays
 * closed and the unwritten bytes are held, up to a bound, then written before the next record once
 * the path works again. Failures are provoked by putting a folder, a FIFO or a link to /dev/full
 * at the file's path, and the last test runs one through LogWriter's report callback.
 */
#include <atomic>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_test_support.hpp"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

// The cap the tests use. A file of exactly this size counts as full.
constexpr std::uint64_t cap = 40000;

class RotatingLogFileTest : public ::testing::Test {
  protected:
    fs::path path() const { return dir_.path() / "Zorvi.log"; }
    TempDir dir_;
};

TEST_F(RotatingLogFileTest, StartUpDeletesAFullFileAndKeepsASmallerOne) {
    struct Case {
        std::size_t existing;
        bool kept;
    };
    // 40000 and 40001 are at or over the cap and are emptied, while 39999 and an empty file are
    // kept as they are.
    for (Case c : {Case{40000, false}, Case{40001, false}, Case{39999, true}, Case{0, true}}) {
        write_file(path(), std::string(c.existing, 'x'));
        RotatingLogFile file(path(), cap);
        ASSERT_TRUE(file.open_at_start()) << c.existing;
        const std::size_t left = c.kept ? c.existing : 0;
        EXPECT_EQ(fs::file_size(path()), left) << c.existing;
        EXPECT_EQ(file.current_size(), left);
        // One byte still fits under the cap after 39999: appended, not rotated.
        ASSERT_TRUE(file.write("\n"));
        EXPECT_TRUE(read_file(path()) == std::string(left, 'x') + "\n") << c.existing;
    }
}

TEST_F(RotatingLogFileTest, StartUpCanDeleteAnyNonEmptyFile) {
    write_file(path(), "old\n");
    RotatingLogFile file(path(), cap);
    // Passing true empties the file at start whatever its size, here only 4 bytes.
    ASSERT_TRUE(file.open_at_start(true));
    EXPECT_EQ(fs::file_size(path()), 0u);
}

TEST_F(RotatingLogFileTest, RotatesOnlyWhenARecordWouldExceedTheCap) {
    const std::string line = "[2024-03-05][07:08:09][t][INFO] m\n";
    struct Case {
        std::size_t existing;
        bool rotated;
    };
    // The line is 34 bytes, so 39966 existing bytes plus the line land exactly on the cap and are
    // appended. With 39967 the total would reach 40001, so the file rotates first and holds only
    // the line.
    for (Case c : {Case{cap - line.size(), false}, Case{cap - line.size() + 1, true}}) {
        write_file(path(), std::string(c.existing, 'x'));
        RotatingLogFile file(path(), cap);
        ASSERT_TRUE(file.open_at_start());
        ASSERT_TRUE(file.write(line));
        if (c.rotated) {
            EXPECT_EQ(read_file(path()), line);
        } else {
            EXPECT_EQ(fs::file_size(path()), cap);
            EXPECT_EQ(read_file(path()).substr(c.existing), line);
        }
    }
}

TEST_F(RotatingLogFileTest, OversizedRecordOnEmptyFileIsWrittenWholeThenDeletedByTheNext) {
    RotatingLogFile file(path(), cap);
    ASSERT_TRUE(file.open_at_start());
    const std::string huge = std::string(100000, 'h') + "\n";
    // The write counter shows that a record bigger than the cap on an empty file goes out in one
    // write call, not split. The file then stands above the cap, so the next record deletes it
    // first.
    const auto writes_before = platform::log_file_write_calls();
    ASSERT_TRUE(file.write(huge));
    EXPECT_EQ(platform::log_file_write_calls() - writes_before, 1u);
    EXPECT_EQ(read_file(path()), huge);
    ASSERT_TRUE(file.write("next\n"));
    EXPECT_EQ(read_file(path()), "next\n");
}

TEST_F(RotatingLogFileTest, WholeLinesFromManyThreadsInEachThreadsOrder) {
    // A cap large enough that no rotation hides a line.
    RotatingLogFile file(path(), 64u << 20);
    ASSERT_TRUE(file.open_at_start());
    // 8 threads writing 400 lines of about 3000 bytes make under 10 MB, well below the 64 MiB cap.
    constexpr int threads = 8, per_thread = 400;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&file, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Long lines make torn writes visible.
                std::string line = "t" + std::to_string(t) + " " + std::to_string(i) + " " +
                                   std::string(3000, char('a' + t)) + "\n";
                ASSERT_TRUE(file.write(line));
            }
        });
    }
    for (auto &th : pool)
        th.join();

    std::istringstream in(read_file(path()));
    // next holds, for each thread, the index its next line must carry. A missing key starts at 0,
    // so any reordering within a thread fails the check.
    std::map<int, int> next;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        // "t<thread> <index> <3000 letters>"
        ASSERT_GT(line.size(), 3003u) << line.substr(0, 40);
        ASSERT_EQ(line[0], 't');
        // A single digit suffices because there are fewer than ten threads; the index runs from
        // position 3 to the next space.
        const int t = line[1] - '0';
        ASSERT_TRUE(t >= 0 && t < threads);
        const std::size_t gap = line.find(' ', 3);
        ASSERT_NE(gap, std::string::npos);
        EXPECT_EQ(std::stoi(line.substr(3, gap - 3)), next[t]++);
        ASSERT_EQ(line.substr(gap + 1), std::string(3000, char('a' + t)));
        ++count;
    }
    EXPECT_EQ(count, threads * per_thread);
}

TEST_F(RotatingLogFileTest, FileThatCannotBeOpenedLosesNothingOnceItCan) {
    // A folder standing at the file's path makes every open fail, root or not.
    fs::create_directories(path() / "blocker");
    RotatingLogFile file(path(), cap);
    auto failed = file.open_at_start();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("Is a directory"), std::string::npos);

    // Both records are held while the path is blocked: 4 + 4 = 8 bytes.
    EXPECT_FALSE(file.write("one\n"));
    EXPECT_FALSE(file.write("two\n"));
    EXPECT_EQ(file.held_bytes(), 8u);
    fs::remove_all(path());
    // Once the folder is gone, this write reopens the file and writes the held bytes before its
    // own, in order.
    ASSERT_TRUE(file.write("three\n"));
    EXPECT_EQ(read_file(path()), "one\ntwo\nthree\n");
    EXPECT_EQ(file.held_bytes(), 0u);
}

TEST_F(RotatingLogFileTest, FailedDeletionLeavesTheFileClosedAndRetriesIt) {
    RotatingLogFile file(path(), 10);
    ASSERT_TRUE(file.open_at_start());
    // 9 bytes fill most of the 10-byte cap, so the next 4-byte record would reach 13 and forces a
    // rotation.
    ASSERT_TRUE(file.write("12345678\n"));
    // Swap a non-empty folder in: the rotation's deletion must fail and must not remove it.
    fs::remove(path());
    fs::create_directories(path() / "blocker");
    auto failed = file.write("abc\n");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("cannot delete"), std::string::npos);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(fs::is_directory(path() / "blocker"));

    fs::remove_all(path());
    // The stale file's 19 bytes exceed the cap, so reopening deletes it before writing the held
    // abc and then def.
    write_file(path(), "stale that is long\n"); // reopened, found too full, deleted
    ASSERT_TRUE(file.write("def\n"));
    EXPECT_EQ(read_file(path()), "abc\ndef\n");
}

TEST_F(RotatingLogFileTest, FailedWriteKeepsTheBytesForTheNextRecord) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Opening /dev/full succeeds but any write to it fails for lack of space, which gives a write
    // failure after a successful open.
    fs::create_symlink("/dev/full", path());
    RotatingLogFile file(path(), cap);
    ASSERT_TRUE(file.open_at_start());
    auto failed = file.write("one\n");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("cannot write"), std::string::npos);
    EXPECT_FALSE(file.is_open());

    // With the link gone, the next write creates a regular file and puts the held record first.
    fs::remove(path());
    ASSERT_TRUE(file.write("two\n"));
    EXPECT_EQ(read_file(path()), "one\ntwo\n");
}

TEST_F(RotatingLogFileTest, HeldBytesAreBoundedDroppingTheOldestWholeLines) {
    fs::create_directories(path() / "blocker");
    // The third argument bounds held bytes at 10. aaaa and bbbb fill it, and cccc pushes out the
    // oldest 5-byte line, which the error names.
    RotatingLogFile file(path(), cap, 10);
    EXPECT_FALSE(file.write("aaaa\n"));
    EXPECT_FALSE(file.write("bbbb\n"));
    auto failed = file.write("cccc\n");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("the oldest 5 bytes"), std::string::npos);
    EXPECT_FALSE(file.write(std::string(50, 'd') + "\n")); // the newest stays whole
    // The 51-byte record alone exceeds the bound, so every older line goes, but the record itself
    // is kept whole, leaving 51 bytes held.
    EXPECT_EQ(file.held_bytes(), 51u);

    fs::remove_all(path());
    ASSERT_TRUE(file.write("e\n"));
    EXPECT_EQ(read_file(path()), std::string(50, 'd') + "\ne\n");
}

TEST_F(RotatingLogFileTest, FifoAtThePathFailsInsteadOfWaitingForAReader) {
    // Opening a FIFO for writing with no reader would wait for one, so the file must fail the open
    // instead.
    ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
    RotatingLogFile file(path(), cap);
    EXPECT_FALSE(file.open_at_start());
}

TEST(LogWriterFailure, ReportsTheFailureAndWritesTheRecordLater) {
    TempDir dir;
    const fs::path path = dir.path() / "Zorvi.log";
    fs::create_directories(path / "blocker");
    std::vector<std::unique_ptr<LogOutput>> outputs;
    outputs.push_back(std::make_unique<RotatingLogFile>(path, cap));
    std::vector<std::string> reports;
    LogWriter writer(log::Level::info, std::move(outputs), fixed_clock(),
                     [&](std::string_view report) { reports.emplace_back(report); });

    // The open fails, so this record is held, and the callback gets one report naming the record
    // and the error.
    writer.log(record(log::Level::warn, "zorvi::downloads", "download of a did not finish"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Error performing logging.\n\tattempted to log: download of a did "
                               "not finish\n\trecord: level WARN",
                               0),
              0u)
        << reports[0];
    EXPECT_NE(reports[0].find("\n\tlogging error: cannot open "), std::string::npos);

    fs::remove_all(path);
    // Now the path works: no new report is made, and the held warning is written before this
    // record.
    writer.log(record(log::Level::info, "zorvi::updates", "downloaded Zorvi 0.2.0"));
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(read_file(path),
              "[2024-03-05][07:08:09][zorvi::downloads][WARN] download of a did not finish\n"
              "[2024-03-05][07:08:09][zorvi::updates][INFO] downloaded Zorvi 0.2.0\n");
}

} // namespace
} // namespace fw::test
