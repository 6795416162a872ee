// The update loop, the check's endpoint and prompt, and the dialog component's blocking answer,
// driven with injected sleeps and checks and a stand-in main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_core.hpp"
#include "core/log.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/opener/opener.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "support/https_origin.hpp"
#include "update_check.hpp"

namespace {

using namespace std::chrono_literals;

// Runs posted tasks in order on a thread of its own, which counts as the main thread. With
// `drop` set it destroys tasks unrun, as a loop that has ended does.
class StandInMainThread final : public fw::platform::Backend {
  public:
    // The worker starts at once; thread_ is declared last, so the mutex, condition variable and
    // queue it uses are already built when it starts.
    StandInMainThread() : thread_([this] { serve(); }) {}
    // Setting stop_ under the lock and then notifying lets serve() finish the tasks still queued
    // before it returns, so join also waits for them.
    ~StandInMainThread() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Tasks may be posted from any thread; the notify comes after the lock is released, so the
    // worker can take the task at once.
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_all();
    }
    // The fixture stores this id as the core's main thread, which makes on_main_thread() true only
    // inside posted tasks.
    std::thread::id thread_id() const { return thread_.get_id(); }
    // The remaining backend methods fail or do nothing, because these tests create no windows and
    // never run a real loop.
    fw::Result<std::shared_ptr<fw::Window>> build_window(const fw::AppHandle &,
                                                         fw::WindowAttributes) override {
        return fw::fail("no windows here");
    }
    std::shared_ptr<fw::Window> find_window(std::string_view) const override { return nullptr; }
    int run(std::function<void()>) override { return 0; }
    void quit(int) override {}
    void cleanup_before_exit() override {}

    // Tests set this around a single request and reset it afterwards, so only that request is
    // destroyed unrun.
    bool drop = false;

  private:
    // Waits for a task or for stop, and returns only when stop is set and the queue is empty.
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The lock is released while the task runs, so a task or another thread can post more
            // work without deadlocking.
            lock.unlock();
            if (!drop) task();
            // The task is destroyed here, outside the lock and before the next one starts, so its
            // captures' destructors run without the lock held.
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::thread thread_;
};

// Turns each record into "level target message" with the level printed as its number; tests
// compare whole lines against these strings.
struct CapturingLogger final : fw::log::Logger {
    std::mutex mutex;
    std::vector<std::string> lines;
    void log(const fw::log::Record &r) override {
        std::lock_guard lock(mutex);
        lines.push_back(fmt::format("{} {} {}", static_cast<int>(r.level), r.target, r.message));
    }
};

struct ShownDialog {
    fw::platform::MessageDialogContent content;
    bool on_main_thread = false;
};

class UpdatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core = std::make_shared<fw::AppCore>();
        core->context.product.name = "Zorvi";
        core->context.product.version = *fw::semver::parse("0.1.1");
        core->args = {"/opt/zorvi/zorvi"};
        auto backend = std::make_unique<StandInMainThread>();
        main_thread = backend.get();
        // The raw pointer and the thread id are taken before the unique_ptr moves into the core;
        // the pointer stays valid because the core keeps the backend for the fixture's lifetime.
        core->main_thread = backend->thread_id();
        core->backend = std::move(backend);
        app = std::make_unique<fw::AppHandle>(core);

        // The state is shared, so a test can change its limits later through app->state.
        auto updater = std::make_shared<fw::updater::UpdaterState>();
        updater->settings.pubkey = "unused";
        updater->settings.require_signed_version = true;
        app->manage<fw::updater::UpdaterState>(updater);

        auto dialogs = std::make_shared<fw::dialog::DialogState>();
        // Records every dialog and answers through answer_with when a test has set one; with none
        // set, the completion is dropped unanswered.
        dialogs->presenter = [this](const fw::platform::MessageDialogContent &content,
                                    fw::platform::MessageDialogDone done) {
            shown.push_back({content, app->on_main_thread()});
            if (answer_with) answer_with(std::move(done));
        };
        app->manage<fw::dialog::DialogState>(dialogs);

        // Info level lets the failure lines of checks reach the capturing logger; TearDown undoes
        // both settings, so later tests log nowhere.
        fw::log::set_logger(&logger);
        fw::log::set_max_level(fw::log::Level::info);
    }
    void TearDown() override {
        fw::log::set_max_level(fw::log::Level::off);
        fw::log::set_logger(nullptr);
    }

    std::shared_ptr<fw::AppCore> core;
    StandInMainThread *main_thread = nullptr;
    std::unique_ptr<fw::AppHandle> app;
    CapturingLogger logger;
    std::vector<ShownDialog> shown;
    std::function<void(fw::platform::MessageDialogDone)> answer_with;
};

// Each case keeps the scheme, credentials, host and port of the application URL and replaces
// everything after them with the fixed release path; a URL without such an origin, like mailto,
// yields no endpoint.
TEST(ReleaseEndpoint, KeepsTheOriginAndReplacesPathQueryAndFragment) {
    struct Case {
        const char *app;
        const char *endpoint;
    } cases[] = {
        {"https://zorvi.app", "https://zorvi.app/api/desktop/releases/latest"},
        {"https://app.test:8443/app/x?y=1#z", "https://app.test:8443/api/desktop/releases/latest"},
        {"https://user:pw@h.test/a/", "https://user:pw@h.test/api/desktop/releases/latest"},
        {"http://localhost:47811/", "http://localhost:47811/api/desktop/releases/latest"},
    };
    for (const auto &c : cases) {
        auto endpoint = zorvi::release_endpoint(*fw::url::parse(c.app));
        ASSERT_TRUE(endpoint) << c.app;
        EXPECT_EQ(endpoint->href(), c.endpoint);
    }
    EXPECT_FALSE(zorvi::release_endpoint(*fw::url::parse("mailto:someone@zorvi.app")));
}

// A URL that has no endpoint is treated as a broken invariant: the test expects the process to die
// with a message starting "valid endpoint: " instead of getting an error result.
TEST_F(UpdatesTest, AnUnresolvableEndpointEndsTheProcess) {
    auto base = *fw::url::parse("mailto:someone@zorvi.app");
    EXPECT_DEATH((void)zorvi::check_for_update(*app, base, [](auto &, auto &) { return false; }),
                 "^valid endpoint: ");
}

// The updater refuses an http endpoint before any request is made, so a build with an http
// origin logs the same failure at every cycle.
TEST_F(UpdatesTest, AnHttpOriginFailsEveryCheckWithTheInsecureEndpointText) {
    // Stop is thrown from the fourth sleep to leave the otherwise endless loop; that leaves three
    // checks between the four sleeps, hence three identical lines.
    struct Stop {};
    auto http_app = *fw::url::parse("http://localhost:47811");
    bool prompted = false;
    int sleeps = 0;
    zorvi::UpdateLoopSteps steps{
        .sleep =
            [&](std::chrono::seconds) {
                if (++sleeps == 4) throw Stop{};
            },
        .check =
            [&](fw::AppHandle &handle) {
                return zorvi::check_for_update(handle, http_app, [&](auto &, auto &) {
                    prompted = true;
                    return true;
                });
            },
    };
    EXPECT_THROW(zorvi::run_update_loop({*app}, steps), Stop);
    const std::string line =
        "2 zorvi::updates update check failed: The configured updater endpoint must use a secure "
        "protocol like `https`.";
    EXPECT_EQ(logger.lines, std::vector<std::string>(3, line));
    // No check gets as far as a release, so the prompt callback never runs.
    EXPECT_FALSE(prompted);
}

TEST_F(UpdatesTest, AnUnreachableEndpointIsTheChecksErrorAndNothingIsShown) {
    // Port 1 on loopback refuses the connection at once.
    auto result = zorvi::check_for_update(*app, *fw::url::parse("https://127.0.0.1:1/app"),
                                          [](auto &, auto &) { return true; });
    ASSERT_FALSE(result);
    // The error names the endpoint derived from the application URL, which shows that the /app
    // path was replaced before the request was made.
    EXPECT_NE(result.error().text().find("https://127.0.0.1:1/api/desktop/releases/latest"),
              std::string::npos)
        << result.error().text();
    EXPECT_TRUE(shown.empty());
}

// Seven events in all: the first sleep is 10 s, each check is followed by 21600 s (six hours)
// whatever its outcome, and the seventh event throws Stop.
TEST_F(UpdatesTest, LoopSleepsTenSecondsThenChecksAndSleepsSixHoursAfterEachCheck) {
    struct Stop {};
    std::vector<std::string> events;
    int checks = 0;
    zorvi::UpdateLoopSteps steps{
        .sleep =
            [&](std::chrono::seconds delay) {
                events.push_back(fmt::format("sleep {}", delay.count()));
                if (events.size() == 7) throw Stop{};
            },
        .check = [&](fw::AppHandle &) -> fw::Result<> {
            events.push_back("check");
            // The second check fails and the third runs out of memory; the first succeeds.
            if (++checks == 2) return fw::fail("The signature verification failed");
            // The loop catches this exception, logs it as "out of memory" and carries on with the
            // next sleep.
            if (checks == 3) throw std::bad_alloc();
            return {};
        },
    };
    EXPECT_THROW(zorvi::run_update_loop({*app}, steps), Stop);
    EXPECT_EQ(events, (std::vector<std::string>{"sleep 10", "check", "sleep 21600", "check",
                                                "sleep 21600", "check", "sleep 21600"}));
    // The successful first check logs nothing; only the two failures appear, in the order they
    // happened.
    EXPECT_EQ(logger.lines,
              (std::vector<std::string>{
                  "2 zorvi::updates update check failed: The signature verification failed",
                  "2 zorvi::updates update check failed: out of memory"}));
}

// Index 1 picks the second button, "Later", so the answer is false; the test then checks the
// dialog's wording, kind, button order, and that it was presented on the main thread.
TEST_F(UpdatesTest, PromptIsUpdateReadyWithRestartNowThenLater) {
    answer_with = [](fw::platform::MessageDialogDone done) { done(1); };
    EXPECT_FALSE(zorvi::ask_restart_now(*app, "1.4.0"));
    ASSERT_EQ(shown.size(), 1u);
    const auto &content = shown[0].content;
    EXPECT_EQ(content.title, "Update ready");
    EXPECT_EQ(content.message, "Zorvi 1.4.0 is ready. Restart now to start using it.");
    EXPECT_EQ(content.kind, fw::platform::MessageKind::info);
    EXPECT_EQ(content.buttons, (std::vector<std::string>{"Restart now", "Later"}));
    EXPECT_TRUE(shown[0].on_main_thread);
}

// Only index 0 yields true; closing the dialog, destroying the completion uncalled, and answering
// a second time after a first "Later" all count as not restarting.
TEST_F(UpdatesTest, OnlyRestartNowAnswersTrue) {
    struct Case {
        const char *name;
        std::function<void(fw::platform::MessageDialogDone)> answer;
        bool expected;
    } cases[] = {
        {"Restart now", [](auto done) { done(0); }, true},
        {"Later", [](auto done) { done(1); }, false},
        {"Escape or close", [](auto done) { done(std::nullopt); }, false},
        {"dialog dropped unanswered", [](auto) {}, false},
        {"answered twice: the first wins", [](auto done) { done(1), done(0); }, false},
    };
    for (const auto &c : cases) {
        answer_with = c.answer;
        EXPECT_EQ(zorvi::ask_restart_now(*app, "1.4.0"), c.expected) << c.name;
    }
}

// Each way the request can fail to reach the presenter must return false promptly instead of
// blocking the calling thread.
TEST_F(UpdatesTest, APromptThatCannotBeDeliveredCountsAsLater) {
    answer_with = [](auto done) { done(0); };
    // The loop has ended: the post is refused.
    core->ended = true;
    EXPECT_FALSE(zorvi::ask_restart_now(*app, "1.4.0"));
    core->ended = false;
    // The posted request is destroyed without running.
    main_thread->drop = true;
    EXPECT_FALSE(zorvi::ask_restart_now(*app, "1.4.0"));
    main_thread->drop = false;
    // Neither the refused request nor the dropped one reached the presenter.
    EXPECT_TRUE(shown.empty());

    // Asked for on the main thread itself, where waiting could never end.
    std::optional<bool> on_main;
    std::mutex m;
    std::condition_variable cv;
    app->post_to_main([&] {
        bool answer = zorvi::ask_restart_now(*app, "1.4.0");
        std::lock_guard lock(m);
        on_main = answer;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    // The 10 s bound turns a call that would block for ever into a test failure instead of a hung
    // run.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return on_main.has_value(); }));
    EXPECT_FALSE(*on_main);
}

// A download that a hostile server stretches or floods ends its check with its error within its
// bound (test-sized bounds here), leaves no file, and the next check follows six hours later.
TEST_F(UpdatesTest, AHostileDownloadEndsItsCheckAndTheNextFollowsOnSchedule) {
    // Starts a local HTTPS server whose CA is trusted through SSL_CERT_FILE, and points TMPDIR at
    // an empty folder so the test can see whether a download leaves a file behind.
    zorvi::testing::HttpsOrigin origin;
    setenv("SSL_CERT_FILE", origin.ca().c_str(), 1);
    const std::filesystem::path tmp = origin.root() / "tmp";
    std::filesystem::create_directory(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    origin.serve("pkg", 200, "MZ" + std::string(100000, 'x'));
    // The small bounds make each hostile case end within seconds: download_unknown_length_seconds
    // is the 3 s deadline quoted for the drip case, and 8 << 20 = 8388608 is the limit quoted in
    // the size cases.
    app->state<fw::updater::UpdaterState>().limits = {.connect_timeout_seconds = 5,
                                                      .stall_seconds = 2,
                                                      .floor_bytes_per_second = 100,
                                                      .manifest_deadline_seconds = 60,
                                                      .max_package_bytes = 8 << 20,
                                                      .download_base_seconds = 2,
                                                      .download_deadline_bytes_per_second = 100000,
                                                      .download_unknown_length_seconds = 3};
    const auto app_url = *fw::url::parse(origin.url("/app"));
    struct Case {
        const char *download;
        const char *reason;
    } cases[] = {
        {"/endless", "the body is longer than the limit of 8388608 bytes"},
        {"/declares/2147483648",
         "the response declares 2147483648 bytes, more than the limit of 8388608 bytes"},
        {"/overlong-chunked/pkg", "the body is longer than its declared length of 50001 bytes"},
        {"/drip/300", "the transfer did not end within its deadline of 3 seconds"},
    };
    for (const auto &c : cases) {
        // The manifest is served again for each case, with that case's download URL for
        // linux-x86_64; version 1.4.0 is newer than the fixture's 0.1.1, so the check goes on to
        // download.
        origin.serve("latest", 200,
                     fmt::format(R"({{"version":"1.4.0","platforms":{{"linux-x86_64":{{"url":"{}",
                                 "signature":"c2ln"}}}}}})",
                                 origin.url(c.download)));
        struct Stop {};
        std::vector<std::string> sleeps;
        zorvi::UpdateLoopSteps steps{
            .sleep =
                [&](std::chrono::seconds delay) {
                    // Checked at every sleep, so a partial file left over by the previous check is
                    // caught before the next cycle.
                    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.download;
                    sleeps.push_back(std::to_string(delay.count()));
                    // Three sleeps allow two checks, hence two identical failure lines per case.
                    if (sleeps.size() == 3) throw Stop{};
                },
            .check =
                [&](fw::AppHandle &handle) {
                    return zorvi::check_for_update(handle, app_url,
                                                   [](auto &, auto &) { return true; });
                },
        };
        logger.lines.clear();
        EXPECT_THROW(zorvi::run_update_loop({*app}, steps), Stop);
        // Both failed checks are followed by the usual six-hour sleep, so a hostile download does
        // not change the schedule.
        EXPECT_EQ(sleeps, (std::vector<std::string>{"10", "21600", "21600"})) << c.download;
        const std::string line =
            fmt::format("2 zorvi::updates update check failed: request or response body error "
                        "({}): {}",
                        origin.url(c.download), c.reason);
        EXPECT_EQ(logger.lines, std::vector<std::string>(2, line));
    }
    // No case gets as far as the restart prompt.
    EXPECT_TRUE(shown.empty());
    // Restoring the environment makes later tests use the system certificates and temporary folder
    // again.
    unsetenv("TMPDIR");
    unsetenv("SSL_CERT_FILE");
}

// Records what it is asked to open and on which thread; answers with `answer`. It borrows the
// test's handle: one of its own, kept in the application's state, would keep the application.
class RecordingOpener final : public fw::opener::Opener {
  public:
    explicit RecordingOpener(const fw::AppHandle &app) : app_(app) {}
    fw::Result<> open_url(std::string_view url) override {
        // Records the URL together with whether the call ran on the main thread, then returns the
        // preset answer, which starts out as success.
        opened.push_back({std::string(url), app_.on_main_thread()});
        return answer;
    }
    fw::Result<> reveal_item_in_dir(const std::filesystem::path &) override { return {}; }

    std::vector<std::pair<std::string, bool>> opened;
    fw::Result<> answer;

  private:
    const fw::AppHandle &app_;
};

// The installer hand-over reaches the opener from the update thread: the request runs on the main
// thread and its answer comes back; a request that cannot run is an error, never a wait for ever.
TEST_F(UpdatesTest, AnUpdatePackageIsOpenedOnTheMainThreadAndItsAnswerWaitedFor) {
    // Before an Opener is managed, the call returns this error instead of posting anything.
    EXPECT_EQ(fw::opener::open_url_and_wait(*app, "file:///tmp/x.deb").error().text(),
              "the opener component is not set up");
    auto opener = std::make_shared<RecordingOpener>(*app);
    app->manage<fw::opener::Opener>(opener);
    ASSERT_TRUE(fw::opener::open_url_and_wait(*app, "file:///tmp/x.deb"));
    // The opener's own failure reaches the caller with its text unchanged.
    opener->answer = fw::fail("No application is registered as handling this file");
    auto refused = fw::opener::open_url_and_wait(*app, "file:///tmp/y.deb");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "No application is registered as handling this file");
    EXPECT_EQ(opener->opened, (std::vector<std::pair<std::string, bool>>{
                                  {"file:///tmp/x.deb", true}, {"file:///tmp/y.deb", true}}));

    // A refused post and a dropped task both give this same error, and neither reaches the opener,
    // so the count stays at two.
    const std::string gone = "the event loop ended before the URL could be opened";
    core->ended = true;
    EXPECT_EQ(fw::opener::open_url_and_wait(*app, "file:///tmp/z.deb").error().text(), gone);
    core->ended = false;
    main_thread->drop = true;
    EXPECT_EQ(fw::opener::open_url_and_wait(*app, "file:///tmp/z.deb").error().text(), gone);
    main_thread->drop = false;
    EXPECT_EQ(opener->opened.size(), 2u);
}

} // namespace
