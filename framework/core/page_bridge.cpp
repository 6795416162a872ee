/*
 * Connects pages to the native side. A random key is written into a bridge script that each frame
 * runs before its own scripts, and every page call must carry that key back. check_page_call drops
 * a call with a wrong key and refuses every other call with a text. The JSON helpers carry command
 * text between page and C++ without losing NULs or unpaired surrogates. DroppedCallReport spaces
 * out the log lines about wrong-key calls.
 */
#include "core/page_bridge.hpp"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <sodium.h>

#include "core/utf8.hpp"

namespace fw {

namespace {

// Must occur in the template below: page_bridge_script swaps its first occurrence for the key, and
// find would give npos without it.
constexpr std::string_view key_placeholder = "__FW_PAGE_KEY__";

// Runs in every frame before the page's own scripts, so what it takes from the page's globals is
// still the engine's own.
constexpr std::string_view bridge_script_template = R"js((() => {
  const key = "__FW_PAGE_KEY__";
  const post = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.fw;
  const stringify = JSON.stringify, parse = JSON.parse;
  const clone = window.structuredClone;
  const then = Promise.prototype.then;
  const rejected = Promise.reject.bind(Promise);
  // The native side answers a refusal with its text as a JSON string literal.
  const reason = (error) => {
    const message = error && error.message;
    try {
      const text = parse(message);
      if (typeof text === "string") return text;
    } catch (e) {}
    return String(message);
  };
  Object.defineProperty(window, "__FW_BRIDGE__", { value: Object.freeze({
    invoke(command, args = {}, options = {}) {
      if (!post) return rejected("the bridge is unavailable");
      let text, channel;
      try {
        text = String(command);
        channel = options && typeof options.channel === "number" ? options.channel : undefined;
      } catch (e) {
        return rejected("the call cannot be read: " + String(e));
      }
      // The web view silently drops a message it cannot copy, which would leave the promise
      // pending for ever: refuse such arguments here, with the reason.
      try {
        clone(args);
      } catch (e) {
        return rejected("the arguments of " + text + " cannot be copied: " + String(e));
      }
      // As JSON text the command reaches the check whole, NULs and unpaired surrogates included.
      const message = { key, command: stringify(text), args, channel };
      let answer;
      try {
        answer = post.postMessage(message);
      } catch (e) {
        return rejected("the call to " + text + " cannot be sent: " + String(e));
      }
      return then.call(answer, undefined, (error) => { throw reason(error); });
    }
  }) });
})();
)js";

// Reads only the first four characters as one hexadecimal UTF-16 unit, in either case: "00e9x"
// gives 0xE9. Fewer than four characters, or any non-hex digit, gives nothing.
std::optional<std::uint32_t> hex4(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(0, 4)) {
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point that starts `text` in WTF-8 and its length, or nothing for a byte that starts no
// such sequence (overlong forms and values past U+10FFFF included).
std::optional<std::pair<std::uint32_t, std::size_t>> next_code_point(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return std::pair<std::uint32_t, std::size_t>{lead, 1};
    std::size_t length = 0;
    std::uint32_t cp = 0, min = 0;
    // The lead's top bits fix the length and keep its payload bits. min is the smallest value that
    // length may carry, so the overlong C0 80 (value 0, below 0x80) is refused at the range test.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    // Surrogate values D800–DFFF pass this test, so a lone surrogate written as three bytes
    // decodes like any other code point.
    if (cp < min || cp > 0x10FFFF) return std::nullopt;
    return std::pair{cp, length};
}

} // namespace

// Only a key mismatch is answered with dropped, which carries no text. Every call with the right
// key is refused with a reason.
PageCallAnswer check_page_call(const PageCall &call, std::string_view page_key) {
    if (call.key != page_key) return {PageCallAnswer::Kind::dropped, {}};
    if (!call.command) return {PageCallAnswer::Kind::rejected, "the call carries no command text"};
    const std::string &command = *call.command;
    if (command == channel_fetch_command) {
        // Channel data is only stored by commands a page was granted; none is.
        if (!call.channel_id) return {PageCallAnswer::Kind::rejected, "missing channel id header"};
        return {PageCallAnswer::Kind::rejected, "data not found"};
    }
    if (command.starts_with("plugin:")) {
        return {PageCallAnswer::Kind::rejected,
                fmt::format("Command {} not allowed by ACL", command)};
    }
    return {PageCallAnswer::Kind::rejected, fmt::format("Command {} not found", command)};
}

std::optional<long long> channel_id_from_number(double value) {
    // Pages send any number; converting one outside long long's range is undefined.
    constexpr double largest = 9007199254740992.0; // 2^53, the last of the exact integers
    // Only whole numbers from 0 to 2^53 pass: 7.0 gives 7, while 2.5, -1, NaN, infinity and 1e300
    // give nothing.
    if (!std::isfinite(value) || value < 0 || value > largest || std::trunc(value) != value) {
        return std::nullopt;
    }
    return static_cast<long long>(value);
}

std::string generate_page_key() {
    unsigned char bytes[16];
    // randombytes_buf needs a successful sodium_init first; if it fails, the process aborts rather
    // than make a key. The 16 bytes give a 32-character lowercase hex key.
    if (sodium_init() < 0) std::abort();
    randombytes_buf(bytes, sizeof bytes);
    std::string key;
    for (unsigned char b : bytes)
        key += fmt::format("{:02x}", b);
    return key;
}

std::string page_bridge_script(std::string_view page_key) {
    std::string script(bridge_script_template);
    script.replace(script.find(key_placeholder), key_placeholder.size(), page_key);
    return script;
}

std::optional<std::string> decode_page_text(std::string_view json) {
    // Accepts only one whole JSON string literal, with its quotes first and last. Inside, an
    // unescaped quote or a raw byte below 0x20 refuses the whole text rather than being copied.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
    std::string_view rest = json.substr(1, json.size() - 2);
    std::string out;
    out.reserve(rest.size());
    while (!rest.empty()) {
        const char c = rest.front();
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        if (c != '\\') {
            out += c;
            rest.remove_prefix(1);
            continue;
        }
        // A backslash that ends the text has no escape letter to read.
        if (rest.size() < 2) return std::nullopt;
        const char escape = rest[1];
        rest.remove_prefix(2);
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            out += escape;
            continue;
        case 'b':
            out += '\b';
            continue;
        case 'f':
            out += '\f';
            continue;
        case 'n':
            out += '\n';
            continue;
        case 'r':
            out += '\r';
            continue;
        case 't':
            out += '\t';
            continue;
        case 'u':
            break;
        default:
            return std::nullopt;
        }
        auto unit = hex4(rest);
        if (!unit) return std::nullopt;
        rest.remove_prefix(4);
        std::uint32_t cp = *unit;
        if (is_high_surrogate(cp) && rest.starts_with("\\u")) {
            if (auto low = hex4(rest.substr(2)); low && is_low_surrogate(*low)) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                rest.remove_prefix(6);
            }
        }
        utf8::append_code_point(static_cast<char32_t>(cp),
                                out); // an unpaired surrogate stays one, as three bytes
    }
    return out;
}

std::string page_text_json(std::string_view text) {
    std::string out = "\"";
    const auto escape_unit = [&out](std::uint32_t unit) { out += fmt::format("\\u{:04x}", unit); };
    while (!text.empty()) {
        auto next = next_code_point(text);
        if (!next) {
            escape_unit(0xFFFD);
            text.remove_prefix(1);
            continue;
        }
        const auto [cp, length] = *next;
        text.remove_prefix(length);
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            escape_unit(cp);
        } else {
            escape_unit(0xD800 + ((cp - 0x10000) >> 10));
            escape_unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    out += '"';
    return out;
}

// The first drop, and any drop at least interval after the last line, yields a line that also
// counts the drops held back since. Example: drops at t, then two more before t + interval, then
// one after it. That gives a line at t, none for the next two, then one ending "(2 more since the
// last such line)".
std::optional<std::string> DroppedCallReport::dropped(Clock::time_point now) {
    if (last_line_ && now - *last_line_ < interval) {
        ++unreported_;
        return std::nullopt;
    }
    last_line_ = now;
    std::string line = fmt::format(
        "a page call in the window {} carried an invalid page key and was dropped", label_);
    if (unreported_ > 0) {
        line += fmt::format(" ({} more since the last such line)", unreported_);
        unreported_ = 0;
    }
    return line;
}

// Flushes the held-back count whatever the time; nothing when every drop already had its line.
std::optional<std::string> DroppedCallReport::finish() {
    if (unreported_ == 0) return std::nullopt;
    auto line = fmt::format("page calls in the window {} that carried an invalid page key and "
                            "were dropped since the last such line: {}",
                            label_, unreported_);
    unreported_ = 0;
    return line;
}

} // namespace fw
