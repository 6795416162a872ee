// Loading and saving the state file on disk.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include "plugins/window_state/window_state.hpp"

namespace fw::window_state {
namespace {

namespace fs = std::filesystem;

class StateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        root =
            fs::temp_directory_path() /
            ("window-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    static std::string read(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path &p, const std::string &text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    std::vector<std::string> names(const fs::path &folder) {
        std::vector<std::string> found;
        for (auto &entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename());
        return found;
    }

    fs::path root;
    const StateMap states{{"main", {900, 600, 10, 20, 0, 0, false, true, true, false}}};
};

TEST_F(StateFile, SaveCreatesTheFolderAndLeavesOnlyTheFile) {
    const auto path = root / "a" / "com.zorvi.desktop" / ".window-state.json";
    ASSERT_TRUE(save_states_file(path, states));
    EXPECT_EQ(read(path), write_states(states));
    EXPECT_EQ(names(path.parent_path()), std::vector<std::string>{".window-state.json"});
    EXPECT_EQ(load_states_file(path), states);
}

TEST_F(StateFile, SaveReplacesAnInvalidFile) {
    const auto path = root / ".window-state.json";
    write(path, "{\"main\": {oops");
    EXPECT_TRUE(load_states_file(path).empty());
    ASSERT_TRUE(save_states_file(path, states));
    EXPECT_EQ(read(path), write_states(states));
}

TEST_F(StateFile, UnreadableOrMissingLoadsNothing) {
    EXPECT_TRUE(load_states_file(root / "missing.json").empty());
    EXPECT_TRUE(load_states_file(root).empty()); // a folder
}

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

} // namespace
} // namespace fw::window_state
