#pragma once
// The page bridge: the one channel through which a page script can call the native side. Every
// call carries the per-process page key and passes check_page_call, which grants nothing that the
// application did not declare; this application declares no capability and no command.
//
// Texts cross the bridge as JSON string literals (page_text_json, decode_page_text): a page's
// strings are UTF-16 and may hold NULs and unpaired surrogates, which the web view's own string
// conversion would cut off. Decoded, such a text is WTF-8: UTF-8 in which an unpaired surrogate
// is encoded like any other code point.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct PageCall {
    std::optional<std::string> command; // nothing: the call's command text could not be read
    std::string key;
    std::optional<long long> channel_id; // for the channel-data fetch command
};

struct PageCallAnswer {
    enum class Kind { dropped, rejected };
    Kind kind;
    std::string reason; // rejected: the page's promise is rejected with it
};

/// The command that fetches data a granted command stored for a channel.
inline constexpr std::string_view channel_fetch_command = "plugin:__fw_channel__|fetch";

/// The channel number a page sent, when it is one: a whole number from 0 to 2^53. Anything else
/// (NaN, infinities, fractions, negative or huge values) carries no valid channel.
std::optional<long long> channel_id_from_number(double value);

/// Judges one call. With no capability granted every call is dropped or rejected. A dropped call
/// is the caller's to report (DroppedCallReport); nothing is written here.
PageCallAnswer check_page_call(const PageCall &call, std::string_view page_key);

/// A fresh random page key for this process.
std::string generate_page_key();

/// The script every page gets: `window.__FW_BRIDGE__.invoke(command, args)` returning a promise
/// that a refusal rejects with its text.
std::string page_bridge_script(std::string_view page_key);

/// The text of a JSON string literal as WTF-8; nothing when `json` is not one string literal.
std::optional<std::string> decode_page_text(std::string_view json);

/// A JSON string literal of pure ASCII that a page's JSON.parse turns back into `text` (WTF-8),
/// NULs and unpaired surrogates included; bytes that are not WTF-8 become U+FFFD.
std::string page_text_json(std::string_view text);

/// Keeps a page that sends calls with a wrong key from flooding standard error: the first drop
/// after a quiet second is reported at once, and later drops within that second are only counted,
/// the count going out with the next line. One per window.
class DroppedCallReport {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration interval = std::chrono::seconds(1);

    explicit DroppedCallReport(std::string window_label) : label_(std::move(window_label)) {}

    /// The line to write for a call dropped at `now`, or nothing when it is only counted.
    std::optional<std::string> dropped(Clock::time_point now);
    /// The line for the drops counted but not yet reported (when the window goes), or nothing.
    std::optional<std::string> finish();

  private:
    std::string label_;
    std::optional<Clock::time_point> last_line_;
    std::uint64_t unreported_ = 0;
};

} // namespace fw
