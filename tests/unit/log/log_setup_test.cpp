/*
 * Tests how the log writer is set up from settings and a LogPlace. log_file_name derives the file
 * name from the product name, and build_log_writer creates the folder <local data
 * dir>/<identifier>/logs. It opens the file there under the 40000-byte start-up rule and cuts
 * records that would not fit. Names that would leave the folder are refused, and a file standing
 * where a folder should be fails the set-up with the path and the system's reason.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "plugins/log/log_plugin.hpp"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

// Settings with a single target, the log folder, so only the file receives records.
LogSettings file_only() {
    LogSettings settings;
    settings.targets = {{LogTargetKind::log_folder, {}}};
    return settings;
}

TEST(LogFileName, ReplacesTheExtensionLikeAPath) {
    // The extension is replaced as a path's would be: only the last dot counts, and a leading dot
    // starts a name rather than an extension.
    const std::pair<const char *, const char *> cases[] = {
        {"Zorvi", "Zorvi.log"}, {"a.b", "a.log"}, {"a.b.c", "a.b.log"}, {".hidden", ".hidden.log"}};
    for (auto [name, expected] : cases) {
        auto file = log_file_name(name);
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(file->string(), expected);
    }
    // Empty names, names with a separator and the dot entries would not name a file inside the
    // folder, so each is refused.
    for (const char *bad : {"", "a/b", "/abs", "..", "."}) {
        EXPECT_FALSE(log_file_name(bad)) << bad;
    }
}

TEST(LogSetup, CreatesTheFolderWithParentsAndAppendsToTheProductFile) {
    TempDir dir;
    const LogPlace place{dir.path() / "missing" / "share", "com.zorvi.desktop", "Zorvi"};
    auto writer = build_log_writer(file_only(), place, fixed_clock());
    ASSERT_TRUE(writer) << writer.error().text();
    (*writer)->log(record(log::Level::info, "zorvi::window", "hello"));
    // The file lands in logs under the identifier's folder, named from the product name.
    const fs::path file = place.local_data_dir / "com.zorvi.desktop" / "logs" / "Zorvi.log";
    EXPECT_EQ(read_file(file), "[2024-03-05][07:08:09][zorvi::window][INFO] hello\n");

    // A second start appends to the same file.
    auto again = build_log_writer(file_only(), place, fixed_clock());
    ASSERT_TRUE(again);
    (*again)->log(record(log::Level::error, "zorvi::window", "again"));
    EXPECT_EQ(read_file(file), "[2024-03-05][07:08:09][zorvi::window][INFO] hello\n"
                               "[2024-03-05][07:08:09][zorvi::window][ERROR] again\n");
}

TEST(LogSetup, StartUpRuleAppliesThroughTheSetUp) {
    TempDir dir;
    const LogPlace place{dir.path(), "com.zorvi.desktop", "Zorvi"};
    const fs::path folder = dir.path() / "com.zorvi.desktop" / "logs";
    fs::create_directories(folder);
    // A file at the 40000-byte limit is emptied by the set-up, while one a byte smaller is kept.
    write_file(folder / "Zorvi.log", std::string(40000, 'x'));
    ASSERT_TRUE(build_log_writer(file_only(), place));
    EXPECT_EQ(fs::file_size(folder / "Zorvi.log"), 0u);

    write_file(folder / "Zorvi.log", std::string(39999, 'x'));
    ASSERT_TRUE(build_log_writer(file_only(), place));
    EXPECT_EQ(fs::file_size(folder / "Zorvi.log"), 39999u);
}

// No single record carries the file past its limit: one longer than the file may hold is cut to
// fit, keeping its start.
TEST(LogSetup, ARecordLongerThanTheFileLimitIsCutToFit) {
    TempDir dir;
    const LogPlace place{dir.path(), "com.zorvi.desktop", "Zorvi"};
    const fs::path file = dir.path() / "com.zorvi.desktop" / "logs" / "Zorvi.log";
    auto writer = build_log_writer(file_only(), place, fixed_clock());
    ASSERT_TRUE(writer);
    (*writer)->log(record(log::Level::info, "zorvi::window", "before"));
    // The link is 23 prefix bytes plus 131047 x, 131070 bytes in all, far beyond the 40000-byte
    // file.
    const std::string link = "zorvi://open?path=/app/" + std::string(131070 - 23, 'x');
    (*writer)->log(record(log::Level::warn, "zorvi::deep_link", "ignored deep link " + link));
    const std::string text = read_file(file);
    // Even with the earlier line included, the file stays within 40000 bytes.
    EXPECT_LE(text.size(), 40000u);
    EXPECT_EQ(text.rfind("[2024-03-05][07:08:09][zorvi::deep_link][WARN] ignored deep link "
                         "zorvi://open?path=/app/xxx",
                         0),
              0u);
    EXPECT_TRUE(text.ends_with(" bytes cut]\n"));
}

TEST(LogSetup, FailsWhenAFileStandsWhereAFolderShouldBe) {
    for (const char *blocked : {"com.zorvi.desktop/logs", "com.zorvi.desktop"}) {
        TempDir dir;
        // First the logs folder and then the identifier folder is replaced by a plain file.
        fs::create_directories((dir.path() / blocked).parent_path());
        write_file(dir.path() / blocked, "not a folder");
        auto writer = build_log_writer(LogSettings{}, {dir.path(), "com.zorvi.desktop", "Zorvi"});
        ASSERT_FALSE(writer) << blocked;
        EXPECT_NE(writer.error().text().find(dir.path().string()), std::string::npos)
            << writer.error().text();
        // The system's reason: ENOTDIR on Linux, ERROR_PATH_NOT_FOUND on Windows.
        EXPECT_THAT(writer.error().text(), ::testing::AnyOf(::testing::HasSubstr("Not a directory"),
                                                            ::testing::HasSubstr("(os error 3)")));
        EXPECT_EQ(read_file(dir.path() / blocked), "not a folder"); // left as it was
    }
}

TEST(LogSetup, RefusesNamesThatWouldLeaveTheFolder) {
    TempDir dir;
    // Names with .. and an empty identifier are refused, and nothing is created beside the
    // temporary folder.
    EXPECT_FALSE(build_log_writer(file_only(), {dir.path(), "../elsewhere", "Zorvi"}));
    EXPECT_FALSE(build_log_writer(file_only(), {dir.path(), "com.zorvi.desktop", "../Zorvi"}));
    EXPECT_FALSE(build_log_writer(file_only(), {dir.path(), "", "Zorvi"}));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "elsewhere"));
}

} // namespace
} // namespace fw::test
