/*
 * Decodes and encodes standard base64. base64_decode splits the text into complete four-character
 * groups, which decode_body reads, and a final group of up to four characters, which decode_tail
 * reads. Only that final group may hold padding, and it must be canonical. Both append to one
 * output vector, and the first error ends the decode. Encoding writes four characters for every
 * three bytes.
 */
#include "plugins/updater/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace fw::updater {
namespace {

constexpr char pad = '=';
constexpr std::uint8_t invalid = 0xff;
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet, '=' included, keeps the invalid marker, so one lookup both
// checks and decodes a character.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    t.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}
constexpr auto table = make_table();

std::uint8_t value_of(char c) { return table[static_cast<unsigned char>(c)]; }

unexpected<Error> invalid_symbol(std::size_t offset, char c) {
    return fail(
        fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), offset));
}

// Decodes the complete quads before the last group; they may hold no padding at all.
Result<> decode_body(std::string_view text, std::size_t end, std::vector<std::uint8_t> &out) {
    // '=' maps to invalid, so padding inside the body fails as an invalid symbol.
    for (std::size_t i = 0; i < end; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t v = value_of(text[i + k]);
            if (v == invalid) return invalid_symbol(i + k, text[i + k]);
            n = (n << 6) | v;
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    return {};
}

// Decodes the last group (one to four characters, padding allowed only after two symbols).
Result<> decode_tail(std::string_view text, std::size_t start, std::vector<std::uint8_t> &out) {
    std::array<std::uint8_t, 4> symbols{};
    std::size_t count = 0;
    std::size_t padding = 0;
    std::size_t first_pad = 0;
    char last = 0;
    for (std::size_t k = 0; start + k < text.size(); ++k) {
        char c = text[start + k];
        // A pad at position 0 or 1 is refused, and a symbol after a pad is reported at the first
        // pad's offset.
        if (c == pad) {
            if (k < 2) return invalid_symbol(start + k, c);
            if (padding == 0) first_pad = k;
            ++padding;
            continue;
        }
        if (padding > 0) return invalid_symbol(start + first_pad, pad);
        std::uint8_t v = value_of(c);
        if (v == invalid) return invalid_symbol(start + k, c);
        last = c;
        symbols[count++] = v;
    }
    // Only empty text may end with fewer than two symbols: "QUJDR" fails here with length 5.
    if (!text.empty() && count < 2)
        return fail(fmt::format("Invalid input length: {}", start + count));
    // Padding must fill the group to four characters, so "QQ" and "QQ=" fail and "QQ==" passes.
    if ((padding + count) % 4 != 0) return fail("Invalid padding");

    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k)
        n = (n << 6) | symbols[k];
    n <<= 8; // left-align the 24 bits in a 32-bit word
    // Two, three or four symbols give one, two or three bytes, and the bits past them must be
    // zero. For "QQ==", n is 0x41000000 and the mask 0x00FFFFFF leaves nothing, so 0x41 is
    // written. "QR==" leaves 0x00100000 and fails on 'R'. Zero bytes occurs only for empty text.
    std::size_t bytes = count * 6 / 8;
    std::uint32_t unused = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
    if ((n & unused) != 0)
        return fail(fmt::format("Invalid last symbol {}, offset {}.",
                                static_cast<unsigned char>(last), start + count - 1));
    for (std::size_t k = 0; k < bytes; ++k)
        out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
    return {};
}

} // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::size_t rem = text.size() % 4;
    // A single trailing character that is no symbol at all (a newline, typically) is named
    // before anything else.
    if (rem == 1) {
        char c = text.back();
        if (c != pad && value_of(c) == invalid) return invalid_symbol(text.size() - 1, c);
    }
    // The last group is always decoded on its own, even when complete, as it may hold padding.
    std::size_t body = text.size() - rem;
    // For eight characters, body is 4 and the tail is the last quad; text shorter than four
    // characters is all tail.
    if (rem == 0 && body >= 4) body -= 4;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    if (auto r = decode_body(text, body, out); !r) return fail(std::move(r).error());
    if (auto r = decode_tail(text, body, out); !r) return fail(std::move(r).error());
    return out;
}

std::string base64_encode(const std::uint8_t *bytes, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        // Missing bytes of a short last group count as zero bits, and each one is written as '='.
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < size) n |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < size) n |= bytes[i + 2];
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < size ? alphabet[(n >> 6) & 63] : pad);
        out.push_back(i + 2 < size ? alphabet[n & 63] : pad);
    }
    return out;
}

} // namespace fw::updater
