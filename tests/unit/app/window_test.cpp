// The checks every window runs before its backend: the main thread only, and nothing once closed.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "core/app.hpp"
#include "core/window.hpp"
#include "platform/fake/fake_backend.hpp"

namespace fw {
namespace {

// Every public member that reaches the backend, by name, reduced to its error (empty: success).
const std::vector<std::pair<const char *, std::function<std::string(Window &)>>> &members() {
    // Each result is reduced to an empty string on success or to its error text, so every member's
    // outcome compares as one std::string.
    auto error_of = [](const auto &result) {
        return result ? std::string() : result.error().text();
    };
    // Parsed once and dereferenced as if parsing always succeeds; navigate uses it in every test.
    static const auto url = *url::parse("https://zorvi.app/app");
    // The table is built once, and each lambda captures error_of and url by copy. "close" comes
    // last: once it has run, every later member would answer "the window is closed".
    static const std::vector<std::pair<const char *, std::function<std::string(Window &)>>> all = {
        {"show", [=](Window &w) { return error_of(w.show()); }},
        {"hide", [=](Window &w) { return error_of(w.hide()); }},
        {"unminimize", [=](Window &w) { return error_of(w.unminimize()); }},
        {"focus", [=](Window &w) { return error_of(w.focus()); }},
        {"navigate", [=](Window &w) { return error_of(w.navigate(url)); }},
        {"set_inner_size",
         [=](Window &w) {
             return error_of(w.set_inner_size({800, 600}));
         }},
        {"set_position",
         [=](Window &w) {
             return error_of(w.set_position({1, 2}));
         }},
        {"is_visible", [=](Window &w) { return error_of(w.is_visible()); }},
        {"current_url", [=](Window &w) { return error_of(w.current_url()); }},
        {"inner_size", [=](Window &w) { return error_of(w.inner_size()); }},
        {"outer_position", [=](Window &w) { return error_of(w.outer_position()); }},
        {"is_maximized", [=](Window &w) { return error_of(w.is_maximized()); }},
        {"is_minimized", [=](Window &w) { return error_of(w.is_minimized()); }},
        {"is_fullscreen", [=](Window &w) { return error_of(w.is_fullscreen()); }},
        {"is_decorated", [=](Window &w) { return error_of(w.is_decorated()); }},
        {"set_inner_size_physical",
         [=](Window &w) {
             return error_of(w.set_inner_size_physical({800, 600}));
         }},
        {"set_outer_position",
         [=](Window &w) {
             return error_of(w.set_outer_position({1, 2}));
         }},
        {"maximize", [=](Window &w) { return error_of(w.maximize()); }},
        {"set_fullscreen", [=](Window &w) { return error_of(w.set_fullscreen(false)); }},
        {"set_decorations", [=](Window &w) { return error_of(w.set_decorations(true)); }},
        {"monitors", [=](Window &w) { return error_of(w.monitors()); }},
        {"on_window_event",
         [=](Window &w) {
             return error_of(w.on_window_event([](Window &, const WindowEvent &) {}));
         }},
        // Last: it closes the window.
        {"close", [=](Window &w) { return error_of(w.close()); }},
    };
    return all;
}

// Each test gets a fresh application on the fake backend and an open "main" window started at
// "index.html".
class WindowChecks : public ::testing::Test {
  protected:
    void SetUp() override {
        AppBuilder builder;
        builder.set_backend(fake::backend_factory());
        auto built = builder.build({});
        ASSERT_TRUE(built);
        // The application is built as a result value and then moved into the optional, so it can
        // be created in SetUp rather than in the constructor.
        app.emplace(std::move(*built));
        auto built_window =
            WindowBuilder("main", StartLocation::app("index.html")).build(app->handle());
        ASSERT_TRUE(built_window) << built_window.error().text();
        window = *built_window;
    }
    // An open window holds the application, which holds the window.
    void TearDown() override { (void)window->close(); }

    std::optional<App> app;
    std::shared_ptr<Window> window;
};

// The members run in table order, so "close" runs last. After it, TearDown's second close result
// is discarded with (void).
TEST_F(WindowChecks, EveryMemberAnswersOnTheMainThreadWhileTheWindowIsOpen) {
    for (const auto &[name, call] : members()) {
        EXPECT_EQ(call(*window), "") << name;
    }
}

// Each member is called on a separate async thread and must fail with the main-thread error. The
// window still reports "index.html" afterwards, which shows that neither navigate nor close took
// effect.
TEST_F(WindowChecks, OtherThreadsAreRefusedBeforeTheBackendIsAsked) {
    for (const auto &[name, call] : members()) {
        // The call is copied into the capture, so the thread does not refer to the loop's
        // structured binding.
        auto error = std::async(std::launch::async, [&, call = call] { return call(*window); });
        EXPECT_EQ(error.get(), "the window can only be used on the main thread") << name;
    }
    // Nothing reached the window: it is still open and shows its start page.
    EXPECT_EQ(*window->current_url(), "index.html");
    auto built = std::async(std::launch::async, [&] {
        return WindowBuilder("child-1", StartLocation::app("index.html")).build(app->handle());
    });
    auto child = built.get();
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text(), "windows can only be built on the main thread");
    // find_window from another thread answers nullptr rather than an error, even though "main" is
    // open.
    EXPECT_EQ(
        std::async(std::launch::async, [&] { return app->handle().find_window("main"); }).get(),
        nullptr);
}

// After close, the window is gone from find_window, and every member, close included, is refused.
// The label stays readable.
TEST_F(WindowChecks, AClosedWindowRefusesEveryMember) {
    ASSERT_TRUE(window->close());
    EXPECT_EQ(app->handle().find_window("main"), nullptr);
    for (const auto &[name, call] : members()) {
        EXPECT_EQ(call(*window), "the window is closed") << name;
    }
    EXPECT_EQ(window->label(), "main");
}

} // namespace
} // namespace fw
