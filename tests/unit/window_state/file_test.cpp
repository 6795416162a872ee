// Loading and saving the state file on disk.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "plugins/window_state/state_file.hpp"
#include "support/capturing_logger.hpp"
#include "support/test_names.hpp"

namespace fw::window_state {
namespace {

namespace fs = std::filesystem;
using zorvi::testing::CapturingLogger;

// One logger is shared by every test here, and each test reads its own lines through `take()`.
CapturingLogger &logger() {
    static CapturingLogger *const instance = new CapturingLogger; // lives until the process ends
    return *instance;
}

class StateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name joins gtest's random seed and the process id, so concurrent runs get
        // separate folders. It is cleared first in case a crashed run left it behind.
        root =
            fs::temp_directory_path() /
            ("window-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        log::set_logger(&logger());
        log::set_max_level(log::Level::info);
        // Drains lines left by earlier tests, so a test's checks see only what it logged itself.
        logger().take();
    }
    void TearDown() override {
        log::set_max_level(log::Level::off);
        fs::remove_all(root);
    }

    static std::string read(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path &p, const std::string &text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // Sorted so comparisons do not depend on directory iteration order.
    std::vector<std::string> names(const fs::path &folder) {
        std::vector<std::string> found;
        for (auto &entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path root;
    const StateMap states{{"main", {900, 600, 10, 20, 0, 0, false, true, true, false}}};
};

// Saving creates missing parent folders and writes exactly `write_states`. It leaves no temporary
// file beside the target, loads back equal and logs nothing.
TEST_F(StateFile, SaveCreatesTheFolderAndLeavesOnlyTheFile) {
    const auto path = root / "a" / "com.zorvi.desktop" / ".window-state.json";
    ASSERT_TRUE(save_states_file(path, states));
    EXPECT_EQ(read(path), write_states(states));
    EXPECT_EQ(names(path.parent_path()), std::vector<std::string>{".window-state.json"});
    EXPECT_EQ(load_states_file(path), states);
    EXPECT_TRUE(logger().take().empty());
}

TEST_F(StateFile, SaveReplacesAnInvalidFile) {
    const auto path = root / ".window-state.json";
    write(path, "{\"main\": {oops");
    EXPECT_TRUE(load_states_file(path).empty());
    ASSERT_TRUE(save_states_file(path, states));
    EXPECT_EQ(read(path), write_states(states));
}

// Missing and malformed files are a normal first run: they load as empty without a warning, unlike
// the refused kinds below.
TEST_F(StateFile, MissingUnreadableOrInvalidLoadsNothingSilently) {
    write(root / "invalid.json", "{\"main\": {oops");
    EXPECT_TRUE(load_states_file(root / "missing.json").empty());
    EXPECT_TRUE(load_states_file(root / "invalid.json").empty());
    EXPECT_TRUE(logger().take().empty());
}

TEST_F(StateFile, ALinkToAStateFileIsFollowed) {
    write(root / "real.json", write_states(states));
    fs::create_symlink(root / "real.json", root / ".window-state.json");
    EXPECT_EQ(load_states_file(root / ".window-state.json"), states);
}

// What may stand at the path instead of a state file. Each is refused at once (a FIFO without a
// writer would block a plain open for ever; a device or a huge file would be read without end),
// counts as nothing remembered and is named in one warning.
struct HostileFile {
    // Names the generated test through `name_from_member`.
    const char *what;
    // Creates the object at the given path before loading.
    std::function<void(const fs::path &)> make;
    // The expected tail of the single warning message.
    const char *reason;
};

// Each kind gets the fixture's fresh folder and logger setup.
class StateFileRefuses : public StateFile, public ::testing::WithParamInterface<HostileFile> {};

TEST_P(StateFileRefuses, WithOneWarning) {
    const auto path = root / ".window-state.json";
    GetParam().make(path);
    EXPECT_TRUE(load_states_file(path).empty());
    const auto lines = logger().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_EQ(lines[0].target, "fw::window_state");
    EXPECT_EQ(lines[0].message, "ignored " + path.string() + ": " + GetParam().reason);
}

// A valid document padded with spaces to `size` bytes.
std::string padded_document(std::size_t size) {
    // "{}" is two bytes, and `resize` pads it with spaces. For example, 65537 gives "{}" followed
    // by 65535 spaces, still a valid document.
    std::string text = "{}";
    text.resize(size, ' ');
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StateFileRefuses,
    ::testing::Values(
        HostileFile{"fifo", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                    "not a regular file"},
        HostileFile{"link to /dev/zero",
                    [](const fs::path &p) { fs::create_symlink("/dev/zero", p); },
                    "not a regular file"},
        HostileFile{"folder", [](const fs::path &p) { fs::create_directory(p); },
                    "not a regular file"},
        HostileFile{
            "one byte over the limit",
            [](const fs::path &p) { std::ofstream(p, std::ios::binary) << padded_document(65537); },
            "larger than 65536 bytes"},
        HostileFile{"ten megabytes",
                    [](const fs::path &p) {
                        // 10 << 20 = 10485760 bytes.
                        std::ofstream(p, std::ios::binary) << std::string(10 << 20, '{');
                    },
                    "larger than 65536 bytes"}),
    zorvi::testing::name_from_member(&HostileFile::what));

// Unlike the 65537-byte case, a document of exactly the limit is read and parsed. It holds "{}",
// so it yields no states and no warning.
TEST_F(StateFile, ADocumentOfExactlyTheLimitIsRead) {
    const auto path = root / ".window-state.json";
    write(path, padded_document(max_state_file_bytes));
    EXPECT_TRUE(load_states_file(path).empty());
    EXPECT_TRUE(logger().take().empty());
}

// Only names made of the state file name, a dot, exactly eight hex digits in either case, then
// ".tmp" are removed, and only when they are files or links. A folder with such a prefix, seven
// digits, a missing counter and another file's name all stay.
TEST_F(StateFile, SaveRemovesTemporaryFilesOfInterruptedSavesOnly) {
    const auto folder = root / "com.zorvi.desktop";
    fs::create_directories(folder / ".window-state.json.0badcafe.tmp.d");
    const std::vector<std::string> stale = {".window-state.json.0123abcd.tmp",
                                            ".window-state.json.DEADBEEF.tmp"};
    const std::vector<std::string> kept = {
        ".window-state.json.0badcafe.tmp.d", // not the pattern: a folder's name
        ".window-state.json.1234567.tmp",    // seven digits
        ".window-state.json.tmp",
        "notes.0123abcd.tmp",
    };
    for (const auto &name : stale)
        write(folder / name, "{}");
    for (const auto &name : kept) {
        if (!fs::exists(folder / name)) write(folder / name, "x");
    }
    // A link with a temporary name is removed as a link; the file it points to keeps its content,
    // checked below.
    fs::create_symlink(folder / "notes.0123abcd.tmp", folder / ".window-state.json.aaaaaaaa.tmp");

    ASSERT_TRUE(save_states_file(folder / ".window-state.json", states));

    auto expected = kept;
    expected.push_back(".window-state.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(folder), expected);
    EXPECT_EQ(read(folder / "notes.0123abcd.tmp"), "x"); // the link went, not what it named
}

// Both failures return an error rather than throwing. The existing file and the folder contents
// stay as they were.
TEST_F(StateFile, SaveFailuresAreErrorsAndKeepTheOldContent) {
    // A file where the folder should be.
    write(root / "blocked", "x");
    EXPECT_FALSE(save_states_file(root / "blocked" / ".window-state.json", states));
    EXPECT_EQ(read(root / "blocked"), "x");

    // A folder where the file should be: the rename fails and no temporary file stays behind.
    fs::create_directories(root / "target" / ".window-state.json");
    EXPECT_FALSE(save_states_file(root / "target" / ".window-state.json", states));
    EXPECT_EQ(names(root / "target"), std::vector<std::string>{".window-state.json"});
}

// Matches need this exact file name as the prefix, a '.' separator, eight hex digits and the
// ".tmp" suffix.
TEST(TemporaryName, MatchesOnlyTheSavePattern) {
    const std::string_view file = ".window-state.json";
    EXPECT_TRUE(is_temporary_name(file, ".window-state.json.00000000.tmp"));
    EXPECT_TRUE(is_temporary_name(file, ".window-state.json.aBcDeF09.tmp"));
    EXPECT_FALSE(is_temporary_name(file, ".window-state.json.0000000g.tmp"));
    EXPECT_FALSE(is_temporary_name(file, ".window-state.json.000000000.tmp"));
    EXPECT_FALSE(is_temporary_name(file, ".window-state.json-00000000.tmp"));
    EXPECT_FALSE(is_temporary_name(file, ".window-state.json.00000000.tmq"));
    EXPECT_FALSE(is_temporary_name(file, ".window-state.json"));
    EXPECT_FALSE(is_temporary_name(file, "x.window-state.json.00000000.tmp"));
}

} // namespace
} // namespace fw::window_state
