/*
 * Works out what a shell window loads after its web process ended unasked, using the window's
 * restore state and its start location.
 */
#include "platform/gtk/window_restore.hpp"

#include "core/window.hpp"

namespace fw::gtk {

std::optional<std::string> WindowRestore::after_process_ended(std::string_view committed,
                                                              bool committed_was_allowed) {
    const bool reloads =
        navigation::can_reload_in_new_process(committed, committed_was_allowed, asset_scheme);
    // restore_ keeps its state across calls and is given the current time with each one.
    return restore_.next(navigation::RestoreAfterEnd::Clock::now(), committed, reloads, start_uri_);
}

} // namespace fw::gtk
