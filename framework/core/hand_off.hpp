#pragma once
// Hand-offs to the system's default handler that a window's pages cause. Pages can ask for them in
// a loop (window.open, location changes), and each starts a program on the user's desktop. Of
// those that no user's action started, a window lets one go only when it has asked for none in the
// 100 ms before: a loop gets its first, the rest are dropped and counted (one log line a second at
// most). A page that navigates now and then, however busily, loses none. Hand-offs that follow the
// user's click always go.
//
// A window opens a HandOffScope around each call of its navigation and new-window policies; the
// opener asks admit_hand_off() before it starts the default handler. Main thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace fw {

class HandOffLimit {
  public:
    using Clock = std::chrono::steady_clock;
    /// The quiet a hand-off that no user's action started needs before it.
    static constexpr Clock::duration spacing = std::chrono::milliseconds(100);
    /// Log lines of drops are at least this far apart.
    static constexpr Clock::duration line_interval = std::chrono::seconds(1);

    explicit HandOffLimit(std::string window_label) : label_(std::move(window_label)) {}

    /// Whether a hand-off at `now` may go; a dropped one is counted.
    bool admit(bool user_activated, Clock::time_point now);
    /// The log line for the drops counted since the last line, when one is due: at most one a
    /// second, or at once with `now` unset (when the window goes).
    std::optional<std::string> report(std::optional<Clock::time_point> now);
    /// Whether drops wait for their line.
    bool has_unreported() const { return unreported_ > 0; }

  private:
    std::string label_;
    std::optional<Clock::time_point> last_asked_;
    std::optional<Clock::time_point> last_line_;
    std::uint64_t unreported_ = 0;
};

/// Marks the hand-offs asked for while it lives as the given window's, started by the user or not.
class HandOffScope {
  public:
    HandOffScope(HandOffLimit &limit, bool user_activated);
    ~HandOffScope();
    HandOffScope(const HandOffScope &) = delete;
    HandOffScope &operator=(const HandOffScope &) = delete;

  private:
    friend bool admit_hand_off();
    HandOffLimit &limit_;
    bool user_activated_;
    HandOffScope *outer_;
};

/// Whether the hand-off asked for now may go; outside every scope (not a page's), it always may.
bool admit_hand_off();

} // namespace fw
