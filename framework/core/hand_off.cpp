#include "core/hand_off.hpp"

#include <fmt/format.h>

namespace fw {

namespace {

// The innermost scope of the main thread, where every window and its policies run.
thread_local HandOffScope *current_scope = nullptr;

} // namespace

bool HandOffLimit::admit(bool user_activated, Clock::time_point now) {
    if (user_activated) return true;
    // Every request, dropped or not, restarts the quiet: a loop keeps its requests close.
    const bool quiet_before = !last_asked_ || now - *last_asked_ >= spacing;
    last_asked_ = now;
    if (quiet_before) return true;
    ++unreported_;
    return false;
}

std::optional<std::string> HandOffLimit::report(std::optional<Clock::time_point> now) {
    if (unreported_ == 0) return std::nullopt;
    if (now && last_line_ && *now - *last_line_ < line_interval) return std::nullopt;
    if (now) last_line_ = *now;
    auto line = fmt::format("dropped {} hand-off{} to the default handler that no user action "
                            "started in the window {}",
                            unreported_, unreported_ == 1 ? "" : "s", label_);
    unreported_ = 0;
    return line;
}

HandOffScope::HandOffScope(HandOffLimit &limit, bool user_activated)
    : limit_(limit), user_activated_(user_activated), outer_(current_scope) {
    current_scope = this;
}

HandOffScope::~HandOffScope() { current_scope = outer_; }

bool admit_hand_off() {
    if (!current_scope) return true;
    return current_scope->limit_.admit(current_scope->user_activated_, HandOffLimit::Clock::now());
}

} // namespace fw
