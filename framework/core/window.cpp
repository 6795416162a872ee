/*
 * Backs the public Window members with the checks every backend shares. Each member first asks
 * usable(), which refuses calls from any thread but the one that constructed the window, and
 * refuses calls once mark_closed has run. Only when both checks pass does the member forward to
 * the backend's virtual *_impl, which never sees a refused call. Window-event handlers are kept in
 * the order they were added, and dispatch_event runs them from a snapshot of that list.
 */
#include "core/window.hpp"

namespace fw {

// owner_ is taken from the constructing thread, so every later call is judged against the thread
// that built the window.
Window::Window(AppHandle app, std::string label)
    : app_(std::move(app)), label_(std::move(label)), owner_(std::this_thread::get_id()) {}

// An empty Result means the call may proceed; the first failing check decides the error text.
Result<> Window::usable() const {
    // The thread is checked first: reading the closed flag from another thread would race.
    if (std::this_thread::get_id() != owner_) {
        return fail("the window can only be used on the main thread");
    }
    if (closed_) return fail("the window is closed");
    return {};
}

void Window::dispatch_event(const WindowEvent &event) {
    // A handler may close windows or add handlers; iterate over a copy.
    auto handlers = event_handlers_;
    // A handler added while this loop runs is not in the snapshot, so it first runs on the next
    // event.
    for (auto &handler : handlers)
        handler(*this, event);
}

Result<> Window::on_window_event(WindowEventHandler handler) {
    // On a closed window or another thread the handler is not stored and the error is returned as
    // is.
    if (auto ok = usable(); !ok) return ok;
    event_handlers_.push_back(std::move(handler));
    return {};
}

// Every other member: the shared checks, then the backend.
#define FW_WINDOW_CALL(signature, call)                                                            \
    signature {                                                                                    \
        if (auto ok = usable(); !ok) return fail(std::move(ok).error());                           \
        return call;                                                                               \
    }

// The error from usable() is moved into fail() so that members returning Result<bool>,
// Result<PhysicalSize> and so on can carry it too.
FW_WINDOW_CALL(Result<> Window::show(), show_impl())
FW_WINDOW_CALL(Result<> Window::hide(), hide_impl())
FW_WINDOW_CALL(Result<> Window::unminimize(), unminimize_impl())
FW_WINDOW_CALL(Result<> Window::focus(), focus_impl())
FW_WINDOW_CALL(Result<> Window::close(), close_impl())
FW_WINDOW_CALL(Result<> Window::navigate(const url::Url &url), navigate_impl(url))
FW_WINDOW_CALL(Result<> Window::set_inner_size(LogicalSize size), set_inner_size_impl(size))
FW_WINDOW_CALL(Result<> Window::set_position(LogicalPosition position), set_position_impl(position))
FW_WINDOW_CALL(Result<bool> Window::is_visible() const, is_visible_impl())
FW_WINDOW_CALL(Result<std::string> Window::current_url() const, current_url_impl())
FW_WINDOW_CALL(Result<PhysicalSize> Window::inner_size() const, inner_size_impl())
FW_WINDOW_CALL(Result<PhysicalPosition> Window::outer_position() const, outer_position_impl())
FW_WINDOW_CALL(Result<bool> Window::is_maximized() const, is_maximized_impl())
FW_WINDOW_CALL(Result<bool> Window::is_minimized() const, is_minimized_impl())
FW_WINDOW_CALL(Result<bool> Window::is_fullscreen() const, is_fullscreen_impl())
FW_WINDOW_CALL(Result<bool> Window::is_decorated() const, is_decorated_impl())
FW_WINDOW_CALL(Result<> Window::set_inner_size_physical(PhysicalSize size),
               set_inner_size_physical_impl(size))
FW_WINDOW_CALL(Result<> Window::set_outer_position(PhysicalPosition position),
               set_outer_position_impl(position))
FW_WINDOW_CALL(Result<> Window::maximize(), maximize_impl())
FW_WINDOW_CALL(Result<> Window::set_fullscreen(bool fullscreen), set_fullscreen_impl(fullscreen))
FW_WINDOW_CALL(Result<> Window::set_decorations(bool decorated), set_decorations_impl(decorated))
FW_WINDOW_CALL(Result<std::vector<Monitor>> Window::monitors() const, monitors_impl())

#undef FW_WINDOW_CALL

} // namespace fw
