#pragma once
// The window-state keeper's rules: restoring a window from a remembered state, capturing a live
// window, and following its resize, move and close events. Free of any windowing system:
// everything goes through fw::Window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/window.hpp"
#include "plugins/window_state/state_file.hpp"

namespace fw::window_state {

/// What is restored, recorded and applied.
enum class StateFlags : std::uint32_t {
    none = 0,
    size = 1,
    position = 2,
    maximized = 4,
    visible = 8,
    decorations = 16,
    fullscreen = 32,
    all = size | position | maximized | visible | decorations | fullscreen,
};

constexpr StateFlags operator|(StateFlags a, StateFlags b) {
    return StateFlags(std::uint32_t(a) | std::uint32_t(b));
}
constexpr StateFlags operator&(StateFlags a, StateFlags b) {
    return StateFlags(std::uint32_t(a) & std::uint32_t(b));
}
/// Every flag of `all` that `a` does not hold.
constexpr StateFlags operator~(StateFlags a) {
    return StateFlags(~std::uint32_t(a) & std::uint32_t(StateFlags::all));
}
/// True when `set` holds any of `bits`.
constexpr bool has(StateFlags set, StateFlags bits) { return (set & bits) != StateFlags::none; }

/// True when at least one corner of the state's rectangle (taken from "x"/"y") lies on a monitor;
/// right and bottom edges are outside.
bool rect_on_monitors(const SavedWindowState &state, const std::vector<Monitor> &monitors);

/// Records the live window into `state` for the selected properties. The first failing query ends
/// it; fields written before stay written.
Result<> capture(const Window &window, StateFlags flags, SavedWindowState &state);

/// The remembered states of a process and the rules that keep them current. Shared by the
/// component and the event handlers it attaches to windows.
class StateKeeper : public std::enable_shared_from_this<StateKeeper> {
  public:
    explicit StateKeeper(StateFlags flags, StateMap states = {})
        : flags_(flags), states_(std::move(states)) {}

    /// Applies the remembered state of the window's label, or records the live window when
    /// nothing is remembered. The first failing step ends it; steps already applied stay.
    Result<> restore(Window &window);

    /// Restores the window (a failure is dropped), makes sure its label has a state and follows
    /// its events for as long as it lives.
    void track(Window &window);

    void handle_event(Window &window, const WindowEvent &event);

    /// Captures every window that `find` still reports open; the first failure ends it.
    Result<> capture_open(const std::function<std::shared_ptr<Window>(std::string_view)> &find);

    StateMap states() const;

  private:
    void on_resized(Window &window, PhysicalSize size);
    void on_moved(Window &window, PhysicalPosition position);
    Result<> apply(Window &window, const SavedWindowState &state);

    StateFlags flags_;
    // Serialises restores; `restoring_` lets events on the restoring thread see one in progress
    // without locking a mutex that thread already holds.
    std::mutex restore_mutex_;
    std::atomic<bool> restoring_{false};
    mutable std::mutex states_mutex_;
    StateMap states_;
    // Windows seen maximised and not un-maximised since, by label, with who maximised them.
    // Their "prev_x"/"prev_y" hold where they were before, which no move inside the maximised
    // state may replace: a window manager may report several moves for one maximise (openbox
    // reports the frame's border shifting, then the maximised place). A windowing system may
    // also carry out a restore's requests only once the window is shown and report them as
    // moves then; a restored window's state already holds where maximising put it, so those
    // moves do not count at all. Guarded by states_mutex_.
    enum class MaximisedBy { restore, user };
    std::map<std::string, MaximisedBy, std::less<>> maximised_;
};

} // namespace fw::window_state
