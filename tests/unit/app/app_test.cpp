// AppBuilder and AppHandle on the fake backend: set-up and event order, replacement by name, the
// reserved name, when the backend opens, events across threads and posts after the loop.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/window.hpp"
#include "platform/fake/fake_backend.hpp"
#include "support/capturing_logger.hpp"

namespace fw {
namespace {

using Lines = std::vector<std::string>;

// Each field changes one thing in a Recorder: tag is appended to the name in every journal line,
// before_backend is what runs_before_backend answers, and a non-empty fails_with makes setup fail
// with that text.
struct RecorderOptions {
    std::string tag; // told apart from another component of the same name
    bool before_backend = false;
    std::string fails_with;
};

// Each helper sets one field through aggregate order (tag, before_backend, fails_with) and leaves
// the others at their defaults.
RecorderOptions tagged(std::string tag) { return {std::move(tag), false, {}}; }
RecorderOptions before_backend() { return {{}, true, {}}; }
RecorderOptions failing(std::string text) { return {{}, false, std::move(text)}; }

// Writes what happens to it into a shared journal.
class Recorder final : public Plugin {
  public:
    using Options = RecorderOptions;
    // The journal is held by reference, so it must outlive the recorder; the fixture's journal
    // member does.
    Recorder(std::string name, Lines &journal, Options options = {})
        : name_(std::move(name)), journal_(journal), options_(std::move(options)) {}

    std::string name() const override { return name_; }
    bool runs_before_backend() const override { return options_.before_backend; }
    // The set-up is recorded before a possible failure, so a journal shows the component that
    // failed. Settings that are not null are appended as compact JSON, e.g. {"key":1} for "c"
    // gives "setup c {\"key\":1}"; null settings add nothing.
    Result<> setup(AppHandle &, const nlohmann::json &settings) override {
        note("setup", settings.is_null() ? "" : " " + settings.dump());
        if (!options_.fails_with.empty()) return fail(options_.fails_with);
        return {};
    }
    // Any event other than ready is recorded as exit.
    void run_event(AppHandle &, RunEvent event) override {
        note(event == RunEvent::ready ? "ready" : "exit");
    }

  private:
    // The line is what, a space, the name, the tag and the detail: note("setup") on "a" tagged
    // "#2" gives "setup a#2".
    void note(const std::string &what, const std::string &detail = {}) {
        journal_.push_back(what + " " + name_ + options_.tag + detail);
    }
    std::string name_;
    Lines &journal_;
    Options options_;
};

// Every test here shares one journal, into which both the recorders and the backend factory write.
class AppTest : public ::testing::Test {
  protected:
    // The factory records "backend opened" just before the fake backend is made, which puts the
    // backend's opening in the journal order. It hands the fake factory the address of the backend
    // member, through which tests later inspect the fake backend. The lambda captures this, so the
    // builder must not outlive the fixture.
    AppBuilder builder() {
        AppBuilder b;
        b.set_backend([this](const AppContext &context) {
            journal.push_back("backend opened");
            return fake::backend_factory(&backend)(context);
        });
        return b;
    }
    PluginPtr recorder(std::string name, Recorder::Options options = {}) {
        return std::make_unique<Recorder>(std::move(name), journal, std::move(options));
    }

    Lines journal;
    fake::FakeBackend *backend = nullptr;
};

// The two components named "a" show the replacement rule: "a#1" never appears, and "a#2" runs in
// the later registration slot, after "b" and "c". The hook calls exit(3) before the loop starts,
// yet the ready and exit events still reach every component in order, and run_loop returns 3.
TEST_F(AppTest, ComponentsRunInRegistrationOrderAndALaterOneOfTheSameNameReplacesTheEarlier) {
    auto b = builder();
    b.register_plugin(recorder("a", tagged("#1")));
    b.register_plugin(recorder("b"));
    b.register_plugin(recorder("c"));
    b.register_plugin(recorder("a", tagged("#2")));
    b.set_setup_hook([this](AppHandle &app) -> Result<> {
        journal.push_back("setup hook");
        app.exit(3);
        return {};
    });
    // Settings are looked up by component name; "b" and "a" have no entry and so get null
    // settings, which adds no detail to their lines.
    AppContext context;
    context.config.plugins["c"] = {{"key", 1}};
    auto app = b.build(std::move(context));
    ASSERT_TRUE(app) << app.error().text();
    EXPECT_EQ(app->run_loop(), 3);
    EXPECT_EQ(journal,
              (Lines{"backend opened", "setup b", "setup c {\"key\":1}", "setup a#2", "setup hook",
                     "ready b", "ready c", "ready a#2", "exit b", "exit c", "exit a#2"}));
}

// The reserved name fails before anything opens, so its journal stays empty. A failing set-up
// happens after the backend opened and stops the build there, so "c" is never set up.
TEST_F(AppTest, BuildStopsAtTheFirstFailure) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, Recorder::Options>> components;
        const char *error;
        Lines journal;
    } cases[] = {
        {"the reserved name core",
         {{"a", {}}, {"core", {}}},
         "valid plugin: the name core is reserved",
         {}},
        {"a failing set-up",
         {{"a", {}}, {"b", failing("cannot create the log folder")}, {"c", {}}},
         "cannot create the log folder",
         {"backend opened", "setup a", "setup b"}},
    };
    // The fixture's journal is shared by every case in the loop, so each case starts from an empty
    // one.
    for (auto &c : cases) {
        journal.clear();
        auto b = builder();
        for (auto &[name, options] : c.components)
            b.register_plugin(recorder(name, options));
        auto app = b.build({});
        ASSERT_FALSE(app) << c.what;
        EXPECT_EQ(app.error().text(), c.error) << c.what;
        EXPECT_EQ(journal, c.journal) << c.what;
    }
}

// Only an unbroken leading run of before_backend components is set up before the backend. "late"
// asks to run early, but "log" comes first, so it runs after the backend has opened.
TEST_F(AppTest, TheBackendOpensAfterTheLeadingComponentsThatRunBeforeIt) {
    auto b = builder();
    b.register_plugin(recorder("guard", before_backend()));
    b.register_plugin(recorder("log"));
    // Only the leading ones run before it: this one comes too late.
    b.register_plugin(recorder("late", before_backend()));
    ASSERT_TRUE(b.build({}));
    EXPECT_EQ(journal, (Lines{"setup guard", "backend opened", "setup log", "setup late"}));

    // With only early components, the backend still opens after them rather than being skipped.
    journal.clear();
    auto only_early = builder();
    only_early.register_plugin(recorder("guard", before_backend()));
    ASSERT_TRUE(only_early.build({}));
    EXPECT_EQ(journal, (Lines{"setup guard", "backend opened"}));
}

// A plain builder is used, so "backend opened" is never journaled. "guard" ran before the failing
// factory; "log", which needs the backend, is never set up.
TEST_F(AppTest, ABackendThatCannotOpenFailsTheBuildBeforeTheComponentsThatNeedIt) {
    AppBuilder b;
    b.set_backend([](const AppContext &) -> Result<std::unique_ptr<platform::Backend>> {
        return fail("cannot open the display");
    });
    b.register_plugin(recorder("guard", before_backend()));
    b.register_plugin(recorder("log"));
    auto app = b.build({});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().text(), "cannot open the display");
    EXPECT_EQ(journal, (Lines{"setup guard"}));
}

// A component set up before the backend may already post and emit; nothing is lost.
class EarlyPoster final : public Plugin {
  public:
    explicit EarlyPoster(Lines &journal) : journal_(journal) {}
    std::string name() const override { return "early"; }
    bool runs_before_backend() const override { return true; }
    Result<> setup(AppHandle &app, const nlohmann::json &) override {
        if (app.find_window("main")) journal_.push_back("a window before the backend");
        auto window = WindowBuilder("main", StartLocation::app("index.html")).build(app);
        journal_.push_back("build: " + (window ? std::string("built") : window.error().text()));
        app.post_to_main([this] { journal_.push_back("first post"); });
        app.post_to_main([this] { journal_.push_back("second post"); });
        return {};
    }

  private:
    Lines &journal_;
};

// The expected order shows that the early posts run once the loop runs, in the order they were
// posted and ahead of the setup hook's line.
TEST_F(AppTest, PostsMadeBeforeTheBackendOpensRunInOrderOnceTheLoopRuns) {
    auto b = builder();
    b.register_plugin(std::make_unique<EarlyPoster>(journal));
    b.set_setup_hook([this](AppHandle &app) -> Result<> {
        journal.push_back("setup hook");
        app.exit(0);
        return {};
    });
    auto app = b.build({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_loop(), 0);
    EXPECT_EQ(journal, (Lines{"build: windows cannot be built before the backend is open",
                              "backend opened", "first post", "second post", "setup hook"}));
}

// The listener captures the handle by value to check on_main_thread and to exit after the third
// payload. The "other" listener never fires, because nothing emits that name.
TEST_F(AppTest, EventsFromOtherThreadsReachListenersOnTheMainThread) {
    auto b = builder();
    std::vector<std::pair<std::string, bool>> heard; // payload, on the main thread
    std::thread emitter;
    ListenerId news = 0;
    // The hook captures everything by reference; emitter and news are read after run_loop returns.
    b.set_setup_hook([&](AppHandle &app) -> Result<> {
        news = app.listen("news", [&heard, app](const std::string &payload) {
            heard.emplace_back(payload, app.on_main_thread());
            if (heard.size() == 3) app.exit(0);
        });
        app.listen("other", [&heard](const std::string &) { heard.emplace_back("other", false); });
        // On the main thread the listener runs within emit.
        app.emit("news", "from the main thread");
        // Emitting on the main thread delivers synchronously, so exactly one payload must already
        // be heard here.
        if (heard.size() != 1) return fail("the main thread's event was not delivered at once");
        // The thread emits while the loop is still starting, and both payloads must arrive on the
        // main thread in emit order.
        emitter = std::thread([app] {
            app.emit("news", "from a thread, first");
            app.emit("news", "from a thread, second");
        });
        return {};
    });
    auto app = b.build({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_loop(), 0);
    // The thread is joined only after the loop, which by then has delivered both of its events.
    emitter.join();
    app->handle().unlisten(news); // it holds the application
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{{"from the main thread", true},
                                                                {"from a thread, first", true},
                                                                {"from a thread, second", true}}));
}

// The first posted task throws. The loop logs the exception at error under target "fw::callback"
// and goes on to the next task, which exits with 4.
TEST_F(AppTest, APostedTaskThatThrowsIsReportedAndTheLoopGoesOn) {
    zorvi::testing::CapturingLogger logger;
    log::set_logger(&logger);
    // info level lets the error record through to the capturing logger.
    log::set_max_level(log::Level::info);
    auto b = builder();
    b.set_setup_hook([this](AppHandle &app) -> Result<> {
        app.post_to_main([] { throw std::runtime_error("the task failed"); });
        // The post is made from another thread and waited for with get, so it is queued behind the
        // throwing task before the hook returns.
        std::async(std::launch::async, [app, this] {
            app.post_to_main([app, this] {
                journal.push_back("the next task");
                app.exit(4);
            });
        }).get();
        return {};
    });
    auto app = b.build({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_loop(), 4);
    // Logging is turned off and the logger detached before the assertions, so the local logger is
    // never reached by later tests.
    log::set_max_level(log::Level::off);
    log::set_logger(nullptr);
    EXPECT_EQ(journal, (Lines{"backend opened", "the next task"}));
    EXPECT_EQ(logger.take(),
              (std::vector<zorvi::testing::LogLine>{
                  {log::Level::error, "fw::callback",
                   "uncaught exception in a task posted to the main thread: the task failed"}}));
}

// As a set-up that fails: the process must not run on without the windows it would have made.
TEST_F(AppTest, ASetupHookThatThrowsEndsTheProcessAsAFailedOne) {
    auto b = builder();
    b.set_setup_hook([](AppHandle &) -> Result<> { throw std::runtime_error("no memory"); });
    auto app = b.build({});
    ASSERT_TRUE(app);
    // The regex is anchored at both ends, so standard error must hold exactly these two lines: the
    // exception report and then the set-up failure.
    EXPECT_DEATH((void)app->run_loop(), "^uncaught exception in the setup hook: no memory\n"
                                        "Failed to setup app: error encountered during setup "
                                        "hook: it threw an exception\n$");
}

// After run_loop has returned, posts made from the main thread and from another thread are both
// dropped. Neither is queued nor run.
TEST_F(AppTest, PostsAfterTheLoopHasEndedAreDropped) {
    auto b = builder();
    b.set_setup_hook([](AppHandle &app) -> Result<> {
        app.exit(0);
        return {};
    });
    auto app = b.build({});
    ASSERT_TRUE(app);
    ASSERT_EQ(app->run_loop(), 0);
    // The count is taken after the loop rather than assumed to be zero, so only the posts made
    // below are measured.
    const std::size_t before = backend->queued_tasks();
    bool ran = false;
    app->handle().post_to_main([&ran] { ran = true; });
    std::async(std::launch::async, [&] {
        app->handle().post_to_main([&ran] { ran = true; });
    }).get();
    EXPECT_EQ(backend->queued_tasks(), before);
    EXPECT_FALSE(ran);
    // The clean-up before exit still reaches the backend.
    app->handle().cleanup_before_exit();
    EXPECT_EQ(backend->cleanups(), 1);
}

// The loop ends with 0 when the last window closes, without any call to exit. A second window with
// the label "main" is refused with an error text, and the window_created hook sees each window
// that was built.
TEST_F(AppTest, TheLoopEndsWithTheLastWindowAndWindowHooksSeeEveryWindow) {
    class WindowCounter final : public Plugin {
      public:
        explicit WindowCounter(Lines &journal) : journal_(journal) {}
        std::string name() const override { return "counter"; }
        void window_created(Window &window) override {
            journal_.push_back("hook " + window.label());
        }

      private:
        Lines &journal_;
    };
    auto b = builder();
    b.register_plugin(std::make_unique<WindowCounter>(journal));
    b.set_setup_hook([this](AppHandle &app) -> Result<> {
        auto main = WindowBuilder("main", StartLocation::app("index.html")).build(app);
        auto child = WindowBuilder("child-1", StartLocation::app("index.html")).build(app);
        auto again = WindowBuilder("main", StartLocation::app("index.html")).build(app);
        journal.push_back(again ? "built twice" : again.error().text());
        if (!main || !child) return fail("no windows");
        // The shared window pointers are copied into the task, so both windows stay alive until
        // they are closed. Once "main" has closed, find_window no longer returns it, even though
        // "child-1" is still open.
        app.post_to_main([this, app, main = *main, child = *child] {
            (void)main->close();
            journal.push_back(app.find_window("main") ? "main still found" : "main gone");
            (void)child->close();
        });
        return {};
    });
    auto app = b.build({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_loop(), 0);
    EXPECT_EQ(journal, (Lines{"backend opened", "hook main", "hook child-1",
                              "a window with the label `main` already exists", "main gone"}));
}

} // namespace
} // namespace fw
