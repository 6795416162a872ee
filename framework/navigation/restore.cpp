/*
 * Chooses what a window loads after its page's process ends, counting the ends that each follow
 * the previous one within interval.
 */
#include "navigation/restore.hpp"

namespace fw::navigation {

bool can_reload_in_new_process(std::string_view url, bool allowed_by_policy,
                               std::string_view own_scheme) {
    const auto scheme = url.substr(0, url.find(':'));
    if (scheme == own_scheme) return true;
    return allowed_by_policy && (scheme == "https" || scheme == "http");
}

std::optional<std::string> RestoreAfterEnd::next(Clock::time_point now, std::string_view committed,
                                                 bool committed_reloads, std::string_view start) {
    // Ends at 0, 4 and 9 seconds give attempts 0, 1 and 2: the committed page when it reloads and
    // is not empty, then the start location, then nothing.
    if (!last_end_ || now - *last_end_ > interval) in_a_row_ = 0;
    last_end_ = now;
    const int attempt = in_a_row_++;
    if (attempt >= 2) return std::nullopt;
    if (attempt == 0 && committed_reloads && !committed.empty()) return std::string(committed);
    return std::string(start);
}

} // namespace fw::navigation
