// The GTK backend's C boundaries under a real GLib main loop (GLib needs no display): a task posted
// to the main thread, a signal handler, a timer and the navigation policy that throw are reported,
// GLib gets their safe answer, and the loop goes on. Guards end their handlers and sources, also
// when the instance went first.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "core/log.hpp"
#include "platform/gtk/callbacks.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/window_navigation.hpp"
#include "support/capturing_logger.hpp"

namespace {

using zorvi::testing::LogLine;
using Lines = std::vector<LogLine>;

zorvi::testing::CapturingLogger &logger() {
    static auto *installed = [] {
        auto *l = new zorvi::testing::CapturingLogger; // set_logger needs it to live on
        fw::log::set_logger(l);
        return l;
    }();
    return *installed;
}

LogLine uncaught(const std::string &where, const std::string &what) {
    return {fw::log::Level::error, "fw::callback", "uncaught exception in " + where + ": " + what};
}

// A GObject with a signal that answers a boolean, as WebKit's policy signals do.
GType emitter_type() {
    static const GType type = [] {
        GType t =
            g_type_register_static_simple(G_TYPE_OBJECT, "FwTestEmitter", sizeof(GObjectClass),
                                          nullptr, sizeof(GObject), nullptr, GTypeFlags(0));
        g_signal_new("decide", t, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_BOOLEAN,
                     1, G_TYPE_INT);
        return t;
    }();
    return type;
}

gboolean decide(gpointer emitter, int value) {
    gboolean answer = TRUE;
    g_signal_emit_by_name(emitter, "decide", value, &answer);
    return answer;
}

class Boundaries : public ::testing::Test {
  protected:
    void SetUp() override {
        logger().take();
        fw::log::set_max_level(fw::log::Level::info);
        // A guard that touched a gone instance or source would say so here.
        previous_fatal_ = g_log_set_always_fatal(
            GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FATAL_MASK));
        loop_ = g_main_loop_new(nullptr, FALSE);
    }
    void TearDown() override {
        g_main_loop_unref(loop_);
        g_log_set_always_fatal(previous_fatal_);
        fw::log::set_max_level(fw::log::Level::off);
    }

    // Runs the loop until `done` holds, checked after every source; a generous bound keeps a
    // fault from hanging the run.
    void run_until(const std::function<bool()> &done) {
        auto poll = fw::gtk::add_timeout(std::chrono::milliseconds(5), "the test's poll", [&] {
            if (!done()) return gboolean(G_SOURCE_CONTINUE);
            g_main_loop_quit(loop_);
            return gboolean(G_SOURCE_REMOVE);
        });
        auto bound = fw::gtk::add_timeout(std::chrono::seconds(60), "the test's bound", [&] {
            ADD_FAILURE() << "the loop did not get there";
            g_main_loop_quit(loop_);
            return gboolean(G_SOURCE_REMOVE);
        });
        g_main_loop_run(loop_);
    }

    GMainLoop *loop_ = nullptr;
    GLogLevelFlags previous_fatal_{};
};

TEST_F(Boundaries, PostedTasksThatThrowAreReportedAndTheLoopGoesOn) {
    fw::AppContext context;
    fw::gtk::GtkBackend backend(context); // posting needs no display
    std::vector<std::string> ran;
    backend.post([] { throw std::runtime_error("the task failed"); });
    backend.post([] { throw 42; });
    backend.post([&] { ran.emplace_back("the next task"); });
    run_until([&] { return !ran.empty(); });
    EXPECT_EQ(ran, std::vector<std::string>{"the next task"});
    EXPECT_EQ(
        logger().take(),
        (Lines{uncaught("a task posted to the main thread", "the task failed"),
               uncaught("a task posted to the main thread", "an exception of an unknown type")}));
}

TEST_F(Boundaries, AHandlerThatThrowsGivesItsAnswerAndTheNextHandlerStillRuns) {
    gpointer emitter = g_object_new(emitter_type(), nullptr);
    std::vector<int> failed_with, later_saw;
    auto throwing = fw::gtk::connect_guarded(
        emitter, "decide",
        [](GObject *, int) -> gboolean { throw std::runtime_error("the policy failed"); },
        [&](GObject *, int value) {
            failed_with.push_back(value);
            return gboolean(FALSE);
        });
    // Without a handler after it, the failed one's answer is the signal's.
    EXPECT_EQ(decide(emitter, 7), FALSE);
    EXPECT_EQ(failed_with, std::vector<int>{7});
    EXPECT_EQ(logger().take(),
              Lines{uncaught("the decide handler of FwTestEmitter", "the policy failed")});

    auto later = fw::gtk::connect_guarded(
        emitter, "decide",
        [&](GObject *, int value) {
            later_saw.push_back(value);
            return gboolean(TRUE);
        },
        gboolean(FALSE));
    EXPECT_EQ(decide(emitter, 8), TRUE);
    EXPECT_EQ(failed_with, (std::vector<int>{7, 8}));
    EXPECT_EQ(later_saw, std::vector<int>{8});
    EXPECT_EQ(logger().take().size(), 1U);

    // A guard that goes disconnects its handler.
    throwing.disconnect();
    EXPECT_EQ(decide(emitter, 9), TRUE);
    EXPECT_EQ(failed_with, (std::vector<int>{7, 8}));
    EXPECT_EQ(later_saw, (std::vector<int>{8, 9}));
    EXPECT_TRUE(logger().take().empty());

    // One that outlives its instance has nothing left to do.
    g_object_unref(emitter);
    later.disconnect();
}

TEST_F(Boundaries, ConnectionsOfAnObjectGoWithIt) {
    gpointer emitter = g_object_new(emitter_type(), nullptr);
    int calls = 0;
    {
        fw::gtk::SignalConnections connections;
        for (int i = 0; i < 2; ++i) {
            connections.connect(
                emitter, "decide",
                [&](GObject *, int) {
                    ++calls;
                    return gboolean(FALSE);
                },
                gboolean(FALSE));
        }
        EXPECT_EQ(decide(emitter, 1), FALSE);
        EXPECT_EQ(calls, 2);
    }
    decide(emitter, 2);
    EXPECT_EQ(calls, 2);
    g_object_unref(emitter);
}

TEST_F(Boundaries, ATimerThatThrowsEndsAndAGoneTimerNeverRuns) {
    int throwing_ticks = 0, gone_ticks = 0;
    auto throwing = fw::gtk::add_timeout(std::chrono::milliseconds(1), "a test timer", [&] {
        ++throwing_ticks;
        throw std::runtime_error("the timer failed");
        return gboolean(G_SOURCE_CONTINUE);
    });
    auto gone = fw::gtk::add_timeout(std::chrono::milliseconds(1), "a gone timer", [&] {
        ++gone_ticks;
        return gboolean(G_SOURCE_CONTINUE);
    });
    gone.reset();
    EXPECT_FALSE(gone.active());
    run_until([&] { return throwing_ticks > 0 && !throwing.active(); });
    EXPECT_EQ(throwing_ticks, 1);
    EXPECT_EQ(gone_ticks, 0);
    EXPECT_EQ(logger().take(), Lines{uncaught("a test timer", "the timer failed")});
}

// What the navigation unit asks of its window, recorded.
class RecordingHost final : public fw::gtk::NavigationHost {
  public:
    void load(const std::string &uri) override { loads.push_back(uri); }
    void later(std::function<void()> task) override { task(); }
    void open_new_window(fw::url::Url url, bool) override { new_windows.push_back(url.href()); }
    std::shared_ptr<void> keep_alive() override { return nullptr; }

    std::vector<std::string> loads;
    std::vector<std::string> new_windows;
};

// The question the navigation guard puts for every top-level document request.
TEST_F(Boundaries, ANavigationPolicyThatThrowsRefusesAndIsAskedAgainNextTime) {
    RecordingHost host;
    std::vector<std::string> asked;
    fw::gtk::WindowNavigation navigation(host, "main",
                                         [&](const fw::url::Url &url) {
                                             asked.push_back(url.href());
                                             if (url.pathname() == "/app/broken")
                                                 throw std::runtime_error("the policy failed");
                                             return true;
                                         },
                                         {});
    EXPECT_FALSE(navigation.allows_document("https://zorvi.app/app/broken"));
    EXPECT_TRUE(navigation.allows_document("https://zorvi.app/app/next"));
    EXPECT_FALSE(navigation.allows_document("https://zorvi.app/app/broken"));
    EXPECT_EQ(asked, (std::vector<std::string>{"https://zorvi.app/app/broken",
                                               "https://zorvi.app/app/next",
                                               "https://zorvi.app/app/broken"}));
    EXPECT_EQ(logger().take(), (Lines{uncaught("the navigation policy", "the policy failed"),
                                      uncaught("the navigation policy", "the policy failed")}));
    navigation.window_closed();
}

} // namespace
