// The known folders, and the log file and window-state file in them, with the Win32 file calls.
#include <windows.h>

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/log_file.hpp"
#include "platform/paths.hpp"
#include "plugins/log/log_plugin.hpp"
#include "plugins/window_state/state_file.hpp"
#include "win32_support.hpp"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

// Builds the exact line the log writer should produce at the fixed clock: bracketed timestamp
// fields, the target, the level, then the message and one line feed. A message holding "\n" keeps
// a single prefix, so "one\ntwo" gives one prefix and two line feeds.
std::string line_of(std::string_view target, std::string_view message) {
    return fmt::format("[2024-03-05][07:08:09][{}][INFO] {}\n", target, message);
}

// Always returns the same instant, so the written line can be compared byte for byte with line_of
// on any run.
LogClock fixed_clock() {
    // 2024-03-05 07:08:09 UTC
    return [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1709622489)); };
}

// A folder of this test's own inside a known folder, removed at the end.
class KnownFolderPlace {
  public:
    // The constructor only names a unique folder inside the known folder; creating it is left to
    // the code under test.
    explicit KnownFolderPlace(const fs::path &known) : path_(known / unique_name("zorvi-test-")) {}
    // Errors are swallowed so cleanup never throws from a destructor; a folder that was never
    // created is no error for remove_all.
    ~KnownFolderPlace() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    // Passed as the application identifier, so the code under test resolves its own files back
    // into this folder.
    std::string identifier() const { return path_.filename().string(); }

  private:
    fs::path path_;
};

TEST(KnownFolders, LocalAndRoamingApplicationData) {
    auto local = platform::local_data_dir();
    auto roaming = platform::roaming_data_dir();
    ASSERT_TRUE(local) << local.error().text();
    ASSERT_TRUE(roaming) << roaming.error().text();
    // The same folders the system hands every program in its environment.
    EXPECT_EQ(*local, fs::path(_wgetenv(L"LOCALAPPDATA")));
    EXPECT_EQ(*roaming, fs::path(_wgetenv(L"APPDATA")));
    // Guards against both lookups falling back to the same folder.
    EXPECT_NE(*local, *roaming);
}

TEST(KnownFolders, TheLogFileLiesUnderLocalApplicationData) {
    KnownFolderPlace place(*platform::local_data_dir());
    LogSettings settings;
    settings.targets = {{LogTargetKind::log_folder, {}}};
    // With the local data folder and this identifier, the expected file is place.path()/"logs"
    // plus the third field and ".log".
    auto writer = build_log_writer(
        settings, {*platform::local_data_dir(), place.identifier(), "Zorvi"}, fixed_clock());
    ASSERT_TRUE(writer) << writer.error().text();
    (*writer)->log(log::Record{log::Level::info, "zorvi::window", "one\ntwo", {}});
    // Line feeds only, as written: the file is binary, not text mode.
    EXPECT_EQ(read_text_file(place.path() / "logs" / "Zorvi.log"),
              line_of("zorvi::window", "one\ntwo"));
}

TEST(KnownFolders, TheStateFileLiesUnderRoamingApplicationDataAndIsReplacedWhole) {
    KnownFolderPlace place(*platform::roaming_data_dir());
    const fs::path file = place.path() / ".window-state.json";
    window_state::SavedWindowState state;
    state.width = 800;
    state.height = 600;
    // A negative coordinate must survive the save and load round trip unchanged.
    state.x = -8;
    ASSERT_TRUE(window_state::save_states_file(file, {{"main", state}}));
    // Byte equality with write_states shows the save adds nothing around the serialised text.
    EXPECT_EQ(read_text_file(file), window_state::write_states({{"main", state}}));
    EXPECT_EQ(read_text_file(file).find('\r'), std::string::npos);
    EXPECT_EQ(window_state::load_states_file(file), (window_state::StateMap{{"main", state}}));

    // Only maximized changes, so loading the new value proves the second save replaced the old
    // contents rather than keeping them.
    state.maximized = true;
    ASSERT_TRUE(window_state::save_states_file(file, {{"main", state}}));
    EXPECT_EQ(window_state::load_states_file(file), (window_state::StateMap{{"main", state}}));
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(place.path()), fs::directory_iterator()), 1);
}

// A limit equal to the size (5 bytes, "12345") is accepted, so the bound is inclusive; the last
// case, with limit 4, must be too_large.
TEST(Win32Files, ReadingTellsMissingFoldersAndLargeFilesApart) {
    using Kind = platform::FileReadError::Kind;
    TempFolder folder;
    write_text_file(folder.path() / "small", "12345");
    EXPECT_EQ(platform::read_regular_file(folder.path() / "small", 5).value(), "12345");
    // A missing file and a missing parent folder are both missing; a folder and the NUL device
    // exist but are not regular files.
    struct Case {
        fs::path path;
        std::size_t limit;
        Kind kind;
    } cases[] = {
        {folder.path() / "missing", 100, Kind::missing},
        {folder.path() / "no-folder" / "file", 100, Kind::missing},
        {folder.path(), 100, Kind::not_regular},
        {"NUL", 100, Kind::not_regular},
        {folder.path() / "small", 4, Kind::too_large},
    };
    // ASSERT_FALSE stops at the first case that unexpectedly reads; streaming the path names which
    // case it was.
    for (const auto &c : cases) {
        auto read = platform::read_regular_file(c.path, c.limit);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().kind, c.kind) << c.path << ": " << read.error().message;
    }
}

TEST(Win32Files, AFailedReplaceKeepsTheOldContentAndNoTemporaryFile) {
    TempFolder folder;
    const fs::path file = folder.path() / "state.json";
    write_text_file(file, "old");
    // A reader that shares nothing holds the file: it cannot be replaced meanwhile.
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The share mode of 0 on the held handle makes the replace fail; afterwards the old content
    // must be intact and the temporary file gone.
    auto replaced = platform::replace_file(file, folder.path() / "state.json.tmp", "new");
    CloseHandle(held);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(read_text_file(file), "old");
    EXPECT_FALSE(fs::exists(folder.path() / "state.json.tmp"));
    // A file already at the temporary name is never written through.
    write_text_file(folder.path() / "planted.tmp", "planted");
    EXPECT_FALSE(platform::replace_file(file, folder.path() / "planted.tmp", "new"));
    EXPECT_EQ(read_text_file(file), "old");
}

TEST(Win32Files, AMappedFileShowsItsBytesAndOnlyRegularFilesMap) {
    TempFolder folder;
    // 3 << 20 is 3145728 bytes. The (i >> 12) term changes the pattern every 4096 bytes: i = 0
    // gives byte 0, while i = 4096 gives (28672 + 1) mod 256 = 1, although i * 7 alone is 0 mod
    // 256 at both, so a page read from the wrong offset shows up.
    std::string content(3 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + (i >> 12));
    write_text_file(folder.path() / "package", content);
    write_text_file(folder.path() / "empty", "");
    {
        auto mapped = platform::map_regular_file(folder.path() / "package");
        ASSERT_TRUE(mapped) << mapped.error().text();
        auto bytes = mapped->bytes();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
        // After the move only the target owns the mapping: the source's bytes are empty and the
        // target keeps all 3145728.
        auto moved = std::move(*mapped);
        EXPECT_TRUE(mapped->bytes().empty());
        EXPECT_EQ(moved.bytes().size(), content.size());
    }
    // Unmapped and closed: the file can go.
    EXPECT_TRUE(DeleteFileW((folder.path() / "package").c_str()));
    // A zero-length file must succeed with empty bytes, although the system cannot map a zero-byte
    // file.
    auto empty = platform::map_regular_file(folder.path() / "empty");
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->bytes().empty());
    for (const fs::path &path : {folder.path() / "missing", folder.path(), fs::path("NUL")})
        EXPECT_FALSE(platform::map_regular_file(path)) << path;
}

TEST(Win32LogFile, AppendsAndLetsOthersReadWriteAndDeleteMeanwhile) {
    TempFolder folder;
    const fs::path path = folder.path() / "Zorvi.log";
    write_text_file(path, "123");
    // The existing "123" is reported as the length at open, so length_at_open is 3.
    auto file = platform::LogFile::open_append(path);
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_EQ(file->length_at_open(), 3u);
    std::size_t written = 0;
    ASSERT_TRUE(file->write_all("abc\n", written));
    EXPECT_EQ(written, 4u);
    {
        // Another writer appends too; the log's next write still lands at the end.
        HANDLE other = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        // This "xy" lands between the log's two writes; the expected "123abc\nxydef\n" shows the
        // log's next write still goes to the end.
        WriteFile(other, "xy", 2, &done, nullptr);
        CloseHandle(other);
    }
    ASSERT_TRUE(file->write_all("def\n", written));
    EXPECT_EQ(read_text_file(path), "123abc\nxydef\n");
    // Deletion succeeds while the log still holds its handle; the name is gone once close() runs.
    EXPECT_TRUE(DeleteFileW(path.c_str())) << GetLastError();
    file->close();
    EXPECT_FALSE(fs::exists(path));
    // A log file that is already gone counts as removed; a folder at that path is refused.
    EXPECT_TRUE(platform::remove_log_file(path)); // already gone: no error
    fs::create_directory(path);
    EXPECT_FALSE(platform::remove_log_file(path)); // never a folder
}

TEST(Win32LogFile, TheSizeRuleAtStartAndWhileWriting) {
    TempFolder folder;
    const fs::path path = folder.path() / "Zorvi.log";
    // At start a file of exactly the limit (40000) is emptied, while 39999 bytes are kept: the
    // start rule rotates when size >= limit.
    for (auto [size, kept] : {std::pair{std::size_t{40000}, false}, {39999, true}}) {
        write_text_file(path, std::string(size, 'x'));
        RotatingLogFile log(path, 40000);
        ASSERT_TRUE(log.open_at_start());
        EXPECT_EQ(fs::file_size(path), kept ? size : 0) << size;
    }
    RotatingLogFile log(path, 40000);
    ASSERT_TRUE(log.open_at_start());
    // While writing, reaching the limit exactly is allowed; "b\n" would make 40002 > 40000, so the
    // file is emptied first and holds only "b\n".
    ASSERT_TRUE(log.write(std::string(39999, 'a') + "\n")); // exactly 40000: no rotation
    EXPECT_EQ(fs::file_size(path), 40000u);
    ASSERT_TRUE(log.write("b\n")); // would exceed: the full file goes first
    EXPECT_EQ(read_text_file(path), "b\n");
}

} // namespace
} // namespace fw::test
