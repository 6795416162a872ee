#pragma once
// A windowing backend without a display: the event loop is a queue of tasks run on the thread
// that runs it, and windows are plain records of what was asked of them. Unit tests drive the
// application through it; a build with ZORVI_BACKEND=fake uses it as the platform's backend.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.hpp"

namespace fw::fake {

class FakeBackend;

class FakeWindow final : public Window {
  public:
    FakeWindow(FakeBackend &backend, AppHandle app, WindowAttributes attrs);

    const WindowAttributes &attributes() const { return attrs_; }
    /// Every URL the window was asked to load, the start location first.
    const std::vector<std::string> &loads() const { return loads_; }
    /// Reports `event` to the window's handlers, as a window manager would.
    void report(const WindowEvent &event) { dispatch_event(event); }

  private:
    Result<> show_impl() override;
    Result<> hide_impl() override;
    Result<> unminimize_impl() override;
    Result<> focus_impl() override;
    Result<> close_impl() override;
    Result<> navigate_impl(const url::Url &url) override;
    Result<> set_inner_size_impl(LogicalSize size) override;
    Result<> set_position_impl(LogicalPosition position) override;
    Result<bool> is_visible_impl() const override { return visible_; }
    Result<std::string> current_url_impl() const override;
    Result<PhysicalSize> inner_size_impl() const override { return size_; }
    Result<PhysicalPosition> outer_position_impl() const override { return position_; }
    Result<bool> is_maximized_impl() const override { return maximized_; }
    Result<bool> is_minimized_impl() const override { return minimized_; }
    Result<bool> is_fullscreen_impl() const override { return fullscreen_; }
    Result<bool> is_decorated_impl() const override { return decorated_; }
    Result<> set_inner_size_physical_impl(PhysicalSize size) override;
    Result<> set_outer_position_impl(PhysicalPosition position) override;
    Result<> maximize_impl() override;
    Result<> set_fullscreen_impl(bool fullscreen) override;
    Result<> set_decorations_impl(bool decorated) override;
    Result<std::vector<Monitor>> monitors_impl() const override;

    FakeBackend &backend_;
    WindowAttributes attrs_;
    std::vector<std::string> loads_;
    PhysicalSize size_{1280, 832};
    PhysicalPosition position_;
    bool visible_ = false;
    bool maximized_ = false;
    bool minimized_ = false;
    bool fullscreen_ = false;
    bool decorated_ = true;
};

class FakeBackend final : public platform::Backend {
  public:
    void post(std::function<void()> task) override;
    Result<std::shared_ptr<Window>> build_window(const AppHandle &app,
                                                 WindowAttributes attrs) override;
    std::shared_ptr<Window> find_window(std::string_view label) const override;
    int run(std::function<void()> ready) override;
    void quit(int code) override;
    void cleanup_before_exit() override;

    /// Tasks posted and not run yet (the loop has not started, or has ended).
    std::size_t queued_tasks() const;
    int cleanups() const;

    /// Main thread: the window's registry entry goes; the loop ends with the last window.
    void window_closed(const std::string &label);

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool quitting_ = false;
    int exit_code_ = 0;
    int cleanups_ = 0;
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
};

/// A factory for AppBuilder::set_backend that also hands the test the backend it opened. The
/// backend lives as long as the application.
BackendFactory backend_factory(FakeBackend **opened = nullptr);

} // namespace fw::fake
