#include "core/page_bridge.hpp"

#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <sodium.h>

namespace fw {

PageCallAnswer check_page_call(const PageCall &call, std::string_view page_key) {
    if (call.key != page_key) {
        // Neither key is printed: the expected one would let any page forge calls.
        std::fprintf(stderr, "a page call carried an invalid page key and was dropped\n");
        return {PageCallAnswer::Kind::dropped, {}};
    }
    if (call.command == channel_fetch_command) {
        // Channel data is only stored by commands a page was granted; none is.
        if (!call.channel_id) return {PageCallAnswer::Kind::rejected, "missing channel id header"};
        return {PageCallAnswer::Kind::rejected, "data not found"};
    }
    if (call.command.starts_with("plugin:")) {
        return {PageCallAnswer::Kind::rejected,
                fmt::format("Command {} not allowed by ACL", call.command)};
    }
    return {PageCallAnswer::Kind::rejected, fmt::format("Command {} not found", call.command)};
}

std::optional<long long> channel_id_from_number(double value) {
    // Pages send any number; converting one outside long long's range is undefined.
    constexpr double largest = 9007199254740992.0; // 2^53, the last of the exact integers
    if (!std::isfinite(value) || value < 0 || value > largest || std::trunc(value) != value) {
        return std::nullopt;
    }
    return static_cast<long long>(value);
}

std::string generate_page_key() {
    unsigned char bytes[16];
    if (sodium_init() < 0) std::abort();
    randombytes_buf(bytes, sizeof bytes);
    std::string key;
    for (unsigned char b : bytes)
        key += fmt::format("{:02x}", b);
    return key;
}

std::string page_bridge_script(std::string_view page_key) {
    return fmt::format(
        "(() => {{\n"
        "  const key = \"{}\";\n"
        "  const post = window.webkit && window.webkit.messageHandlers &&\n"
        "    window.webkit.messageHandlers.fw;\n"
        "  Object.defineProperty(window, \"__FW_BRIDGE__\", {{ value: Object.freeze({{\n"
        "    invoke(command, args = {{}}, options = {{}}) {{\n"
        "      if (!post) return Promise.reject(\"the bridge is unavailable\");\n"
        "      return post.postMessage({{ key, command: String(command), args,\n"
        "        channel: options.channel }});\n"
        "    }}\n"
        "  }}) }});\n"
        "}})();\n",
        page_key);
}

} // namespace fw
