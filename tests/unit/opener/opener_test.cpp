/*
 * Tests the shared checks of the system opener by placing a recording backend beneath it, so each
 * case shows either the error text of a refused path or URL, or exactly the item, folder or URI
 * that would reach the platform. Each test gets a fresh temporary tree holding folder/file.txt,
 * named from the run's random seed and the test's name. Tests that change the working directory
 * rely on TearDown to restore it. The opener in the fixture owns its backend, while the Calls
 * record it writes to lives in the fixture itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugins/opener/opener.hpp"

namespace fs = std::filesystem;

namespace {

// Records what reaches the platform after the shared checks.
class RecordingBackend final : public fw::platform::OpenerBackend {
  public:
    // Everything a test inspects: each URI passed on, and each (item, folder) pair asked to be
    // shown, in call order.
    struct Calls {
        std::vector<std::string> uris;
        std::vector<std::pair<fs::path, fs::path>> items;
    };
    // Holds a reference, so the Calls object must outlive this backend.
    explicit RecordingBackend(Calls &calls) : calls_(calls) {}

    fw::Result<> open_uri(std::string_view uri) override {
        calls_.uris.emplace_back(uri);
        return {};
    }
    // Records the pair and reports success at once; the completion callback is dropped unused.
    fw::Result<> show_item(const fs::path &item, const fs::path &folder,
                           std::function<void()>) override {
        calls_.items.emplace_back(item, folder);
        return {};
    }

  private:
    Calls &calls_;
};

// calls_ is declared before opener_, so it is constructed earlier and destroyed later than the
// backend that refers to it.
class OpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ =
            fs::temp_directory_path() /
            ("opener-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run that had the same seed and test name before
        // building the tree.
        fs::remove_all(root_);
        fs::create_directories(root_ / "folder");
        std::ofstream(root_ / "folder" / "file.txt") << "x";
        // Saved because some tests move into root_ or into a folder they then delete.
        saved_cwd_ = fs::current_path();
    }
    void TearDown() override {
        // The working directory is restored before the tree is removed, so the process is not left
        // in a deleted folder.
        fs::current_path(saved_cwd_);
        fs::remove_all(root_);
    }

    fs::path root_;
    fs::path saved_cwd_;
    RecordingBackend::Calls calls_;
    fw::opener::SystemOpener opener_{std::make_unique<RecordingBackend>(calls_)};
};

// Turns a reveal into one comparable string: "(success)" or the error's text.
std::string reveal_error(fw::opener::Opener &opener, const fs::path &path) {
    fw::Result<> result = opener.reveal_item_in_dir(path);
    return result ? std::string("(success)") : result.error().text();
}

// The second path is 15 bytes long with a NUL at index 6, so std::string keeps both halves. Every
// spelling of the root normalises to "/", and the error quotes that normalised form.
TEST_F(OpenerTest, RefusedRevealsNeverReachThePlatform) {
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {fs::path(), "cannot make an empty path absolute"},
        {fs::path(std::string("folder\0file.txt", 15)),
         "paths passed to the file manager cannot contain NULs"},
        {root_ / "missing.txt", "path doesn't exist"},
        {root_ / "folder" / "file.txt" / "x", "path doesn't exist"},
        {"/", "Path doesn't have a parent: /"},
        {"///", "Path doesn't have a parent: /"},
        {"/..", "Path doesn't have a parent: /"},
        {"//", "Path doesn't have a parent: /"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(reveal_error(opener_, c.path), c.error) << c.path;
    }
    // None of the refused cases reached the backend.
    EXPECT_TRUE(calls_.items.empty());
}

// The link's target is missing, so existence is judged by following the link, not by the link
// itself.
TEST_F(OpenerTest, DanglingLinkDoesNotExist) {
    fs::create_symlink(root_ / "gone", root_ / "link");
    EXPECT_EQ(reveal_error(opener_, root_ / "link"), "path doesn't exist");
}

TEST_F(OpenerTest, PathsAreMadeAbsoluteAndNormalBeforeThePlatformSeesThem) {
    // Relative cases resolve against root_. For example, "./folder/../folder/./file.txt" becomes
    // root_/folder/file.txt, shown in root_/folder.
    fs::current_path(root_);
    const struct {
        fs::path given;
        fs::path item;
        fs::path folder;
    } cases[] = {
        {root_ / "folder" / "file.txt", root_ / "folder" / "file.txt", root_ / "folder"},
        {"folder/file.txt", root_ / "folder" / "file.txt", root_ / "folder"},
        {"./folder/../folder/./file.txt", root_ / "folder" / "file.txt", root_ / "folder"},
        // A folder named with a trailing separator is still the folder, shown in its parent.
        {"folder/", root_ / "folder", root_},
        {root_ / "folder" / "sub" / "..", root_ / "folder", root_},
        {"/tmp", "/tmp", "/"},
        {"//tmp//", "/tmp", "/"},
    };
    for (const auto &c : cases) {
        calls_.items.clear();
        ASSERT_TRUE(opener_.reveal_item_in_dir(c.given)) << c.given;
        ASSERT_EQ(calls_.items.size(), 1u);
        EXPECT_EQ(calls_.items[0].first, c.item) << c.given;
        EXPECT_EQ(calls_.items[0].second, c.folder) << c.given;
    }
}

// Once the current folder is deleted, a relative path cannot be made absolute, and the error
// carries the system's own message.
TEST_F(OpenerTest, UnreachableWorkingDirectoryGivesTheSystemsText) {
    fs::create_directories(root_ / "doomed");
    fs::current_path(root_ / "doomed");
    fs::remove(root_ / "doomed");
    EXPECT_EQ(reveal_error(opener_, "file.txt"), "No such file or directory");
    // Absolute paths do not depend on the working directory.
    EXPECT_EQ(reveal_error(opener_, root_ / "folder" / "file.txt"), "(success)");
}

// Query, fragment and percent escapes pass through untouched.
TEST_F(OpenerTest, UrlsGoToTheDefaultHandlerWhole) {
    const std::string data_url = "data:text/plain,a%20b?c#d";
    ASSERT_TRUE(opener_.open_url("https://example.com/a?b=c#d"));
    ASSERT_TRUE(opener_.open_url(data_url));
    EXPECT_EQ(calls_.uris, (std::vector<std::string>{"https://example.com/a?b=c#d", data_url}));

    // The explicit length keeps the NUL and "evil" in the view. The URL is refused and nothing is
    // added, so the count stays at the two earlier URIs.
    fw::Result<> refused = opener_.open_url(std::string_view("https://a.example/\0evil", 23));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "URLs passed to the default handler cannot contain NULs");
    EXPECT_EQ(calls_.uris.size(), 2u);
}

} // namespace
