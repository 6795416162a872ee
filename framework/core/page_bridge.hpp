#pragma once
// The page bridge: the one channel through which a page script can call the native side. Every
// call carries the per-process page key and passes check_page_call, which grants nothing that the
// application did not declare; this application declares no capability and no command.
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct PageCall {
    std::string command;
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

/// Judges one call. With no capability granted every call is dropped or rejected.
PageCallAnswer check_page_call(const PageCall &call, std::string_view page_key);

/// A fresh random page key for this process.
std::string generate_page_key();

/// The script every page gets: `window.__FW_BRIDGE__.invoke(command, args)` returning a promise.
std::string page_bridge_script(std::string_view page_key);

} // namespace fw
