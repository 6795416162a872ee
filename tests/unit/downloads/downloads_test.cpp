/*
 * Tests zorvi::handle_download, which keeps a process-wide table from a download's URL to its
 * destination. A started event records or overwrites the destination for its URL, and a finished
 * event removes that URL's entry. On success the finished event reveals its own saved path, or the
 * recorded destination if it has none, through an opener; otherwise it logs a "did not finish"
 * warning. A failed reveal is logged with the path turned into displayable text by
 * path_display_text, which is also tested directly. Because both the table and the logger outlive
 * each test, the fixture clears them first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "downloads.hpp"
#include "support/capturing_logger.hpp"

namespace fs = std::filesystem;
using fw::DownloadEvent;

namespace {

using Line = zorvi::testing::LogLine;
using zorvi::testing::CapturingLogger;

// A single logger serves every test, since set_logger keeps only the pointer; SetUp installs it
// and empties it each time.
CapturingLogger &logger() {
    static CapturingLogger *const instance = new CapturingLogger; // lives until the process ends
    return *instance;
}

// Records reveals; fails them with `error` when set.
class FakeOpener final : public fw::opener::Opener {
  public:
    // Download handling should only reveal, so any open request fails.
    fw::Result<> open_url(std::string_view) override { return fw::fail("not expected"); }
    fw::Result<> reveal_item_in_dir(const fs::path &path) override {
        // EventsFromManyThreads calls this from eight threads at once.
        std::lock_guard lock(mutex);
        revealed.push_back(path);
        // The path is recorded before the failure, so tests can see the attempt either way.
        if (!error.empty()) return fw::fail(error);
        return {};
    }
    std::mutex mutex;
    std::vector<fs::path> revealed;
    std::string error;
};

// The real shared checks with a platform that only records what reaches it.
class RecordingBackend final : public fw::platform::OpenerBackend {
  public:
    // Keeps a reference to the test's vector, which must outlive the backend.
    explicit RecordingBackend(std::vector<fs::path> &shown) : shown_(shown) {}
    fw::Result<> open_uri(std::string_view) override { return {}; }
    // Only the item reaches the vector; the second path and the callback are ignored.
    fw::Result<> show_item(const fs::path &item, const fs::path &, std::function<void()>) override {
        shown_.push_back(item);
        return {};
    }

  private:
    std::vector<fs::path> &shown_;
};

// The field order is kind, URL, destination, saved path, success.
DownloadEvent started(std::string url, fs::path destination) {
    return {DownloadEvent::Kind::started, std::move(url), std::move(destination), std::nullopt,
            false};
}
DownloadEvent finished(std::string url, std::optional<fs::path> saved, bool success) {
    return {DownloadEvent::Kind::finished, std::move(url), {}, std::move(saved), success};
}

// The level and target every download warning is expected to carry.
Line warn(std::string message) {
    return {fw::log::Level::warn, "zorvi::downloads", std::move(message)};
}

class DownloadsTest : public ::testing::Test {
  protected:
    // Info level lets warnings through; take() discards lines left by earlier tests, and the
    // shared table starts empty.
    void SetUp() override {
        fw::log::set_logger(&logger());
        fw::log::set_max_level(fw::log::Level::info);
        logger().take();
        zorvi::download_destinations().clear();
    }

    FakeOpener opener_;
    // The same table that handle_download uses, read to check entries.
    zorvi::DownloadDestinations &table_ = zorvi::download_destinations();
};

const std::string url = "https://zorvi.app/files/report.pdf";

TEST_F(DownloadsTest, CompletedDownloadIsRevealedQuietly) {
    zorvi::handle_download(opener_, started(url, "/home/u/Downloads/report.pdf"));
    EXPECT_EQ(table_.find(url), fs::path("/home/u/Downloads/report.pdf"));

    // The saved path differs from the recorded destination, and the event's own path wins; the
    // entry is still removed.
    zorvi::handle_download(opener_, finished(url, "/home/u/Downloads/report (1).pdf", true));
    EXPECT_EQ(opener_.revealed, (std::vector<fs::path>{"/home/u/Downloads/report (1).pdf"}));
    EXPECT_TRUE(logger().take().empty());
    EXPECT_EQ(table_.size(), 0u);
}

TEST_F(DownloadsTest, DownloadsThatDoNotFinishAreOnlyLogged) {
    // Interrupted with and without a path, and "successful" with no path known anywhere.
    const DownloadEvent ends[] = {
        finished(url, std::nullopt, false),
        finished(url, "/home/u/Downloads/report.pdf", false),
    };
    for (const DownloadEvent &end : ends) {
        zorvi::handle_download(opener_, started(url, "/home/u/Downloads/report.pdf"));
        // Whether or not the failed end carries a path, it logs one warning and removes the entry.
        zorvi::handle_download(opener_, end);
        EXPECT_EQ(logger().take(), (std::vector{warn("download of " + url + " did not finish")}));
        EXPECT_EQ(table_.size(), 0u);
    }
    // No entry exists now, so a successful finish with no path has nothing to reveal and counts as
    // unfinished.
    zorvi::handle_download(opener_, finished(url, std::nullopt, true));
    EXPECT_EQ(logger().take(), (std::vector{warn("download of " + url + " did not finish")}));
    EXPECT_TRUE(opener_.revealed.empty());
}

TEST_F(DownloadsTest, FinishWithoutPathRevealsTheRecordedDestination) {
    zorvi::handle_download(opener_, started(url, "/home/u/Downloads/report.pdf"));
    zorvi::handle_download(opener_, finished(url, std::nullopt, true));
    EXPECT_EQ(opener_.revealed, (std::vector<fs::path>{"/home/u/Downloads/report.pdf"}));
    EXPECT_TRUE(logger().take().empty());
    EXPECT_EQ(table_.size(), 0u);
}

TEST_F(DownloadsTest, FinishOfAnUnknownUrlUsesItsOwnPathAndLeavesTheTable) {
    zorvi::handle_download(opener_, started("https://zorvi.app/other", "/d/other"));
    zorvi::handle_download(opener_, finished(url, "/d/report.pdf", true));
    EXPECT_EQ(opener_.revealed, (std::vector<fs::path>{"/d/report.pdf"}));
    // Finishing an unknown URL leaves the other URL's entry in place.
    EXPECT_EQ(table_.size(), 1u);
    EXPECT_EQ(table_.find("https://zorvi.app/other"), fs::path("/d/other"));
}

TEST_F(DownloadsTest, OverlappingDownloadsOfOneUrlShareAnEntry) {
    zorvi::handle_download(opener_, started(url, "/d/report.pdf"));
    // The second start overwrites the destination of the same entry.
    zorvi::handle_download(opener_, started(url, "/d/report (1).pdf"));
    EXPECT_EQ(table_.size(), 1u);
    EXPECT_EQ(table_.find(url), fs::path("/d/report (1).pdf"));

    // The first finish removes the entry, so the second reveal depends on that event's own path.
    zorvi::handle_download(opener_, finished(url, "/d/report.pdf", true));
    EXPECT_EQ(table_.size(), 0u);
    zorvi::handle_download(opener_, finished(url, "/d/report (1).pdf", true));
    EXPECT_EQ(opener_.revealed, (std::vector<fs::path>{"/d/report.pdf", "/d/report (1).pdf"}));
    EXPECT_TRUE(logger().take().empty());
}

// Case and a trailing slash make different keys; the keys are not normalised.
TEST_F(DownloadsTest, KeysCompareAsExactText) {
    zorvi::handle_download(opener_, started("https://zorvi.app/a", "/d/lower"));
    zorvi::handle_download(opener_, started("https://zorvi.app/A", "/d/upper"));
    zorvi::handle_download(opener_, started("https://zorvi.app/a/", "/d/slash"));
    EXPECT_EQ(table_.size(), 3u);
    zorvi::handle_download(opener_, finished("https://zorvi.app/A", std::nullopt, true));
    EXPECT_EQ(opener_.revealed, (std::vector<fs::path>{"/d/upper"}));
}

TEST_F(DownloadsTest, DataAndBlobUrlsAreKeyedAndLoggedWhole) {
    // A 3000-character data URL is neither shortened as a key nor in the log line.
    const std::string data = "data:text/csv;base64," + std::string(3000, 'A') + "%20#frag";
    const std::string blob = "blob:https://zorvi.app/6f1c2b7e-1d0a-4c1e-9d7b-1e2f3a4b5c6d";
    for (const std::string &u : {data, blob}) {
        zorvi::handle_download(opener_, started(u, "/d/file"));
        EXPECT_EQ(table_.find(u), fs::path("/d/file"));
        zorvi::handle_download(opener_, finished(u, std::nullopt, false));
        EXPECT_EQ(logger().take(), (std::vector{warn("download of " + u + " did not finish")}));
    }
    EXPECT_EQ(table_.size(), 0u);
}

TEST_F(DownloadsTest, FailedRevealIsLoggedWithThePathAsText) {
    opener_.error = "the file manager is gone";
    // The invalid \xFF and the truncated \xE2\x82 each become one U+FFFD in the message, while the
    // valid é is kept.
    const std::string invalid = std::string("/d/r\xFFsum\xC3\xA9\xE2\x82.pdf");
    zorvi::handle_download(opener_, finished(url, fs::path(invalid), true));
    EXPECT_EQ(logger().take(),
              (std::vector{warn("could not reveal /d/r\xEF\xBF\xBDsum\xC3\xA9\xEF\xBF\xBD.pdf: "
                                "the file manager is gone")}));
}

TEST_F(DownloadsTest, SavedFileThatIsGoneFailsThePortableChecks) {
    std::vector<fs::path> shown;
    // The real opener runs its shared checks before the recording backend, so a missing file is
    // refused before the platform sees it.
    fw::opener::SystemOpener real(std::make_unique<RecordingBackend>(shown));
    const fs::path dir = fs::temp_directory_path() / "downloads-test-gone";
    fs::create_directories(dir);
    // A real file, so the existence check passes for it.
    std::ofstream(dir / "kept.pdf") << "x";

    zorvi::handle_download(real, finished(url, dir / "deleted.pdf", true));
    EXPECT_EQ(logger().take(),
              (std::vector{warn("could not reveal " + (dir / "deleted.pdf").string() +
                                ": path doesn't exist")}));
    zorvi::handle_download(real, finished(url, dir / "kept.pdf", true));
    EXPECT_TRUE(logger().take().empty());
    EXPECT_EQ(shown, (std::vector<fs::path>{dir / "kept.pdf"}));
    fs::remove_all(dir);
}

// The totals do not depend on interleaving. Each own-URL finish succeeds with its recorded
// destination: 8 × 200 reveals. The shared finish carries its own path, so a success reveals even
// if another thread already removed the entry (8 × 100), and a failure warns (8 × 100). That gives
// 2400 reveals and 800 warnings.
TEST_F(DownloadsTest, EventsFromManyThreads) {
    constexpr int threads = 8;
    constexpr int per_thread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string own =
                    "https://zorvi.app/f/" + std::to_string(t) + "/" + std::to_string(i);
                zorvi::handle_download(opener_, started(own, "/d/" + std::to_string(i)));
                // One URL shared by every thread: its entry comes and goes under contention.
                zorvi::handle_download(opener_, started(url, "/d/shared"));
                zorvi::handle_download(opener_, finished(own, std::nullopt, true));
                zorvi::handle_download(opener_, finished(url, "/d/shared", i % 2 == 0));
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    // The last event on every URL is a finish, so no entry remains.
    EXPECT_EQ(table_.size(), 0u);
    EXPECT_EQ(opener_.revealed.size(), std::size_t{threads * per_thread * 3 / 2});
    EXPECT_EQ(logger().take().size(), std::size_t{threads * per_thread / 2});
}

TEST(PathDisplayText, InvalidSequencesBecomeOneReplacementEach) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain/ascii.txt", "plain/ascii.txt"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong: two bad bytes
        {"\xE2\x82", "\xEF\xBF\xBD"},                             // truncated at the end: one
        {"\xE2\x82x", "\xEF\xBF\xBDx"},                           // truncated before ASCII
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // > U+10FFFF
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zorvi::path_display_text(fs::path(c.bytes)), c.text) << c.bytes;
    }
}

} // namespace
