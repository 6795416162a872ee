/*
 * Keeps each window's remembered state current. `track` restores a window, either applying its
 * saved state or recording the live one, then routes the window's events to `handle_event`. That
 * handler writes resizes and moves into the saved state and captures the whole window on close.
 * `restore` holds `restore_mutex_` and sets `restoring_` while it runs, so the resize and move
 * events its own changes raise are not recorded. `states_` and `maximised_` are read and written
 * only under `states_mutex_`. The flags given at construction decide which properties are read,
 * applied and followed.
 */
#include "plugins/window_state/keeper.hpp"

namespace fw::window_state {

namespace {

// The rectangle is half-open: for a monitor at x 0 with width 1920, x 1919 is on it and x 1920 is
// not.
bool point_on(std::int64_t x, std::int64_t y, const Monitor &m) {
    const std::int64_t left = m.position.x, top = m.position.y;
    return x >= left && x < left + m.size.width && y >= top && y < top + m.size.height;
}

} // namespace

bool rect_on_monitors(const SavedWindowState &s, const std::vector<Monitor> &monitors) {
    // 64-bit sums: a far-off position plus a large size must not wrap back onto a monitor.
    const std::int64_t left = s.x, top = s.y;
    // The int32 position and uint32 size are summed in 64 bits: x 2147483647 plus width 100 gives
    // 2147483747 rather than a negative number.
    const std::int64_t right = left + s.width, bottom = top + s.height;
    // One corner on any one monitor is enough; an empty monitor list gives false.
    for (const auto &m : monitors) {
        if (point_on(left, top, m) || point_on(right, top, m) || point_on(left, bottom, m) ||
            point_on(right, bottom, m)) {
            return true;
        }
    }
    return false;
}

Result<> capture(const Window &window, StateFlags flags, SavedWindowState &state) {
    bool maximized = false, minimized = false;
    // `is_maximized` is queried for size or position as well as for the maximised flag, because
    // the geometry rule below needs it.
    if (has(flags, StateFlags::size | StateFlags::position | StateFlags::maximized)) {
        auto answer = window.is_maximized();
        if (!answer) return fail(std::move(answer).error());
        maximized = *answer;
    }
    // Minimised is only used for the geometry rule and is never stored.
    if (has(flags, StateFlags::size | StateFlags::position)) {
        auto answer = window.is_minimized();
        if (!answer) return fail(std::move(answer).error());
        minimized = *answer;
    }
    if (has(flags, StateFlags::maximized)) state.maximized = maximized;
    if (has(flags, StateFlags::fullscreen)) {
        auto answer = window.is_fullscreen();
        if (!answer) return fail(std::move(answer).error());
        state.fullscreen = *answer;
    }
    if (has(flags, StateFlags::decorations)) {
        auto answer = window.is_decorated();
        if (!answer) return fail(std::move(answer).error());
        state.decorated = *answer;
    }
    if (has(flags, StateFlags::visible)) {
        auto answer = window.is_visible();
        if (!answer) return fail(std::move(answer).error());
        state.visible = *answer;
    }
    // A maximised or minimised window's geometry is not the one to come back to.
    if (maximized || minimized) return {};
    if (has(flags, StateFlags::size)) {
        auto size = window.inner_size();
        if (!size) return fail(std::move(size).error());
        // A zero width or height keeps the earlier size instead of storing a collapsed window.
        if (size->width > 0 && size->height > 0) {
            state.width = size->width;
            state.height = size->height;
        }
    }
    if (has(flags, StateFlags::position)) {
        auto position = window.outer_position();
        if (!position) return fail(std::move(position).error());
        state.x = position->x;
        state.y = position->y;
    }
    return {};
}

// ---- StateKeeper ----

Result<> StateKeeper::apply(Window &window, const SavedWindowState &s) {
    // The first failing step returns its error; steps already applied stay.
    if (has(flags_, StateFlags::decorations)) {
        if (auto r = window.set_decorations(s.decorated); !r) return r;
    }
    // A rectangle on no current monitor (one unplugged since) would leave the window unreachable.
    if (has(flags_, StateFlags::position) &&
        rect_on_monitors(s, window.monitors().value_or(std::vector<Monitor>{}))) {
        // A maximised window's own position is where maximising put it; it comes back from where
        // it was before.
        const PhysicalPosition target =
            s.maximized ? PhysicalPosition{s.prev_x, s.prev_y} : PhysicalPosition{s.x, s.y};
        // A failure of `monitors()` counts as no monitors, so the position is left as it is
        // instead of being set blindly.
        if (auto r = window.set_outer_position(target); !r) return r;
    }
    if (has(flags_, StateFlags::size)) {
        // Capture skips geometry while maximised, so this is the size from before the last
        // maximise.
        if (auto r = window.set_inner_size_physical({s.width, s.height}); !r) return r;
    }
    if (has(flags_, StateFlags::maximized) && s.maximized) {
        // Position and size are set first, so they are the window's geometry when it is maximised.
        if (auto r = window.maximize(); !r) return r;
        // Marks the maximise as the restore's, so that `on_moved` ignores the moves the window
        // system reports for it.
        maximised_.insert_or_assign(window.label(), MaximisedBy::restore);
    }
    if (has(flags_, StateFlags::fullscreen)) {
        if (auto r = window.set_fullscreen(s.fullscreen); !r) return r;
    }
    // A state saved as hidden does not hide the window; it is only left unshown.
    if (has(flags_, StateFlags::visible) && s.visible) {
        if (auto r = window.show(); !r) return r;
        if (auto r = window.focus(); !r) return r;
    }
    return {};
}

Result<> StateKeeper::restore(Window &window) {
    std::lock_guard restore_lock(restore_mutex_);
    // Set before `states_mutex_` is taken, so that events raised on this thread see the restore
    // and return instead of locking that mutex again.
    restoring_.store(true);
    // Clears the flag however this returns.
    class Done {
      public:
        explicit Done(std::atomic<bool> &flag) : flag_(flag) {}
        Done(const Done &) = delete;
        Done &operator=(const Done &) = delete;
        ~Done() { flag_.store(false); }

      private:
        std::atomic<bool> &flag_;
    } done(restoring_);
    // The lock order is `restore_mutex_` and then `states_mutex_`; no path here takes them the
    // other way round.
    std::lock_guard states_lock(states_mutex_);
    // Forgets any earlier maximise; `apply` marks the label again if it maximises.
    maximised_.erase(window.label());

    auto found = states_.find(window.label());
    // A state whose `is_default()` is true, such as one `track` added and nothing updated, is
    // treated like no state at all.
    if (found != states_.end() && !found->second.is_default()) return apply(window, found->second);

    // Unlike `capture`, the live reading keeps geometry even when the window is maximised or
    // minimised.
    SavedWindowState live;
    if (has(flags_, StateFlags::size)) {
        auto size = window.inner_size();
        if (!size) return fail(std::move(size).error());
        live.width = size->width;
        live.height = size->height;
    }
    if (has(flags_, StateFlags::position)) {
        auto position = window.outer_position();
        if (!position) return fail(std::move(position).error());
        live.x = position->x;
        live.y = position->y;
    }
    if (has(flags_, StateFlags::maximized)) {
        auto answer = window.is_maximized();
        if (!answer) return fail(std::move(answer).error());
        live.maximized = *answer;
    }
    if (has(flags_, StateFlags::visible)) {
        auto answer = window.is_visible();
        if (!answer) return fail(std::move(answer).error());
        live.visible = *answer;
    }
    if (has(flags_, StateFlags::decorations)) {
        auto answer = window.is_decorated();
        if (!answer) return fail(std::move(answer).error());
        live.decorated = *answer;
    }
    if (has(flags_, StateFlags::fullscreen)) {
        auto answer = window.is_fullscreen();
        if (!answer) return fail(std::move(answer).error());
        live.fullscreen = *answer;
    }
    states_.insert_or_assign(window.label(), live);
    // With the visible flag set, a window with nothing remembered is shown and focused whatever
    // `live.visible` says.
    if (has(flags_, StateFlags::visible)) {
        if (auto r = window.show(); !r) return r;
        if (auto r = window.focus(); !r) return r;
    }
    return {};
}

void StateKeeper::track(Window &window) {
    (void)restore(window);
    {
        std::lock_guard lock(states_mutex_);
        // `try_emplace` leaves an existing state alone and otherwise adds a default one, so the
        // handlers find an entry for this label.
        states_.try_emplace(window.label());
    }
    // The handler keeps the keeper alive for as long as the window holds it.
    (void)window.on_window_event(
        [keeper = shared_from_this()](Window &w, const WindowEvent &event) {
            // Runs on whatever thread the window reports from; each handler takes the locks it
            // needs.
            keeper->handle_event(w, event);
        });
}

void StateKeeper::handle_event(Window &window, const WindowEvent &event) {
    switch (event.kind) {
    case WindowEvent::Kind::resized:
        on_resized(window, event.size);
        break;
    case WindowEvent::Kind::moved:
        on_moved(window, event.position);
        break;
    case WindowEvent::Kind::close_requested: {
        // A close cannot arrive from inside a restore; should a window report one, the restore
        // on this thread already holds the states.
        if (restoring_.load()) return;
        std::lock_guard lock(states_mutex_);
        auto found = states_.find(window.label());
        // A failing query is dropped; fields captured before it stay written.
        if (found != states_.end()) (void)capture(window, flags_, found->second);
        break;
    }
    }
}

void StateKeeper::on_resized(Window &window, PhysicalSize size) {
    // Moves and resizes during a restore come from the restore itself and are not recorded.
    if (!has(flags_, StateFlags::size) || restoring_.load()) return;
    // A failing query counts as not maximised or minimised.
    if (window.is_maximized().value_or(false) || window.is_minimized().value_or(false)) return;
    std::lock_guard lock(states_mutex_);
    // A resize of a normal window ends any maximise record for its label.
    maximised_.erase(window.label());
    auto found = states_.find(window.label());
    // Labels that `track` never added are ignored.
    if (found == states_.end()) return;
    found->second.width = size.width;
    found->second.height = size.height;
}

void StateKeeper::on_moved(Window &window, PhysicalPosition position) {
    if (!has(flags_, StateFlags::position) || restoring_.load()) return;
    if (window.is_minimized().value_or(false)) return;
    // Example: at (100,50) the user maximises and a move to (0,0) arrives. No record exists, so
    // one is added and prev becomes (100,50) and x/y (0,0). A second move to (-4,-4) while still
    // maximised changes only x/y.
    const bool maximized = window.is_maximized().value_or(false);
    std::lock_guard lock(states_mutex_);
    auto found = states_.find(window.label());
    if (found == states_.end()) return;
    auto &s = found->second;
    if (!maximized) {
        maximised_.erase(window.label());
    } else if (auto seen = maximised_.find(window.label()); seen != maximised_.end()) {
        // Still maximised by the restore: this is the window system placing it, and recording
        // it would put the maximised position into "prev_x"/"prev_y".
        if (seen->second == MaximisedBy::restore) return;
        // A later move of the same maximise: the place before it stays in "prev_x"/"prev_y".
        s.x = position.x;
        s.y = position.y;
        return;
    } else {
        maximised_.emplace(window.label(), MaximisedBy::user);
    }
    s.prev_x = s.x;
    s.prev_y = s.y;
    s.x = position.x;
    s.y = position.y;
}

Result<>
StateKeeper::capture_open(const std::function<std::shared_ptr<Window>(std::string_view)> &find) {
    // The lock is held across every `find` call and capture, so the handlers wait until all
    // windows are read.
    std::lock_guard lock(states_mutex_);
    for (auto &[label, state] : states_) {
        // Labels whose window `find` no longer reports keep their last state.
        if (auto window = find(label)) {
            if (auto r = capture(*window, flags_, state); !r) return r;
        }
    }
    return {};
}

StateMap StateKeeper::states() const {
    std::lock_guard lock(states_mutex_);
    // Returns a copy made under the lock, so the caller never reads the map while handlers change
    // it.
    return states_;
}

} // namespace fw::window_state
