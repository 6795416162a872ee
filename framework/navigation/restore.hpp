#pragma once
// What a window loads after the web process of its page ended without being asked to (WebKit ends
// it on some input, a top-level document redirected to a file URL for one), which leaves the window
// blank.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace fw::navigation {

/// Whether a page can be loaded again in a new web process: a page from the web that the
/// navigation policy let in, or one the window serves itself (`own_scheme`). A document that lived
/// only in the ended process (blob:, data:, about:) cannot.
bool can_reload_in_new_process(std::string_view url, bool allowed_by_policy,
                               std::string_view own_scheme);

/// The page comes back when it can; if the process ends again soon after, the window's start
/// location; after that the window stays blank rather than loading in a loop. Main thread only.
class RestoreAfterEnd {
  public:
    using Clock = std::chrono::steady_clock;
    /// Ends further apart than this start over.
    static constexpr Clock::duration interval = std::chrono::seconds(10);

    /// What to load for an end at `now`, or nothing.
    std::optional<std::string> next(Clock::time_point now, std::string_view committed,
                                    bool committed_reloads, std::string_view start);

  private:
    std::optional<Clock::time_point> last_end_;
    int in_a_row_ = 0;
};

} // namespace fw::navigation
