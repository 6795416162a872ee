/*
 * Runs the application without a display: FakeWindow records what it is asked to do (loads, size,
 * position, flags) and answers queries from those records, while FakeBackend keeps a mutex-guarded
 * task queue that run() drains on its calling thread. Windows live in the backend's label-keyed
 * registry. Closing one erases its entry through window_closed, and emptying the registry calls
 * quit(0). quit() only stops a loop that is running; called before run() it just sets the exit
 * code.
 */
#include "platform/fake/fake_backend.hpp"

#include <fmt/format.h>

#include "core/guarded.hpp"

namespace fw::fake {

FakeWindow::FakeWindow(FakeBackend &backend, AppHandle app, WindowAttributes attrs)
    : Window(std::move(app), attrs.label), backend_(backend), attrs_(std::move(attrs)),
      visible_(attrs_.visible) {
    // The start location is the first entry of loads_, so loads_ is never empty and
    // current_url_impl can read back().
    loads_.push_back(attrs_.start.value);
    if (attrs_.inner_size) {
        size_ = {static_cast<std::uint32_t>(attrs_.inner_size->width),
                 static_cast<std::uint32_t>(attrs_.inner_size->height)};
    }
}

Result<> FakeWindow::show_impl() {
    visible_ = true;
    return {};
}

Result<> FakeWindow::hide_impl() {
    visible_ = false;
    return {};
}

Result<> FakeWindow::unminimize_impl() {
    minimized_ = false;
    return {};
}

Result<> FakeWindow::focus_impl() { return {}; }

Result<> FakeWindow::close_impl() {
    // Copied because window_closed may destroy this window, and attrs_ with it, while erase is
    // still using the key.
    const std::string label = attrs_.label;
    mark_closed();
    // The registry may hold the last reference: nothing touches this window afterwards.
    backend_.window_closed(label);
    return {};
}

Result<> FakeWindow::navigate_impl(const url::Url &url) {
    loads_.push_back(url.href());
    return {};
}

Result<> FakeWindow::set_inner_size_impl(LogicalSize size) {
    size_ = {static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)};
    return {};
}

Result<> FakeWindow::set_position_impl(LogicalPosition position) {
    position_ = {static_cast<std::int32_t>(position.x), static_cast<std::int32_t>(position.y)};
    return {};
}

Result<std::string> FakeWindow::current_url_impl() const { return loads_.back(); }

Result<> FakeWindow::set_inner_size_physical_impl(PhysicalSize size) {
    size_ = size;
    return {};
}

Result<> FakeWindow::set_outer_position_impl(PhysicalPosition position) {
    position_ = position;
    return {};
}

Result<> FakeWindow::maximize_impl() {
    maximized_ = true;
    return {};
}

Result<> FakeWindow::set_fullscreen_impl(bool fullscreen) {
    fullscreen_ = fullscreen;
    return {};
}

Result<> FakeWindow::set_decorations_impl(bool decorated) {
    decorated_ = decorated;
    return {};
}

Result<std::vector<Monitor>> FakeWindow::monitors_impl() const {
    // Always one monitor, whatever the window's position.
    return std::vector<Monitor>{{{0, 0}, {1920, 1080}}};
}

void FakeBackend::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken loop does not block on the mutex at once.
    wake_.notify_all();
}

Result<std::shared_ptr<Window>> FakeBackend::build_window(const AppHandle &app,
                                                          WindowAttributes attrs) {
    // A label already in the registry is refused and nothing is built.
    if (windows_.contains(attrs.label)) {
        return fail(fmt::format("a window with the label `{}` already exists", attrs.label));
    }
    auto window = std::make_shared<FakeWindow>(*this, app, std::move(attrs));
    windows_.emplace(window->label(), window);
    return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> FakeBackend::find_window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

int FakeBackend::run(std::function<void()> ready) {
    // ready joins the queue behind any task posted before run, so those tasks run first.
    post(std::move(ready));
    std::unique_lock lock(mutex_);
    running_ = true;
    while (!quitting_) {
        wake_.wait(lock, [this] { return quitting_ || !tasks_.empty(); });
        if (quitting_) break;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked while the task runs, because post and quit lock the same mutex and would
        // deadlock here.
        lock.unlock();
        // As on every platform: a task that fails is reported, and the loop goes on.
        call_guarded("a task posted to the main thread", task);
        // Destroys the task's captures before the lock is taken again.
        task = nullptr;
        lock.lock();
    }
    running_ = false;
    // Cleared so that a later run starts a fresh loop instead of returning at once.
    quitting_ = false;
    return exit_code_;
}

void FakeBackend::quit(int code) {
    {
        std::lock_guard lock(mutex_);
        exit_code_ = code;
        // Before run, only the exit code is kept, and the later run still loops.
        if (running_) quitting_ = true;
    }
    wake_.notify_all();
}

void FakeBackend::cleanup_before_exit() {
    std::lock_guard lock(mutex_);
    ++cleanups_;
}

std::size_t FakeBackend::queued_tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

int FakeBackend::cleanups() const {
    std::lock_guard lock(mutex_);
    return cleanups_;
}

void FakeBackend::window_closed(const std::string &label) {
    windows_.erase(label);
    // As on every platform: the loop ends with the last window, and the exit is never refused.
    if (windows_.empty()) quit(0);
}

BackendFactory backend_factory(FakeBackend **opened) {
    return [opened](const AppContext &) -> Result<std::unique_ptr<platform::Backend>> {
        auto backend = std::make_unique<FakeBackend>();
        // The pointer only observes the backend; the returned unique_ptr owns it.
        if (opened) *opened = backend.get();
        return std::unique_ptr<platform::Backend>(std::move(backend));
    };
}

} // namespace fw::fake
