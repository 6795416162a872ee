#include "core/utf8.hpp"

#include <cstddef>

namespace fw::utf8 {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct Sequence {
    std::size_t length; // bytes the decoder consumes at this position
    bool valid;         // false: those bytes form one maximal ill-formed subpart
};

// Reads the sequence that starts at in[i]. The allowed range of the second byte depends on the
// lead byte; that is what excludes overlong forms, surrogates and code points above U+10FFFF.
// An ill-formed sequence ends before the first byte that cannot continue it, so that byte is read
// again as the start of the next one.
Sequence next_sequence(std::string_view in, std::size_t i) {
    auto lead = static_cast<unsigned char>(in[i]);
    if (lead < 0x80) return {1, true};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        need = 1;
    else if (lead == 0xE0)
        need = 2, lo = 0xA0;
    else if (lead == 0xED)
        need = 2, hi = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
        need = 2;
    else if (lead == 0xF0)
        need = 3, lo = 0x90;
    else if (lead == 0xF4)
        need = 3, hi = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
        need = 3;
    else
        return {1, false};
    std::size_t k = 1;
    for (; k <= need && i + k < in.size(); ++k) {
        auto b = static_cast<unsigned char>(in[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
    }
    return k > need ? Sequence{need + 1, true} : Sequence{k, false};
}

} // namespace

bool is_valid(std::string_view in) {
    for (std::size_t i = 0; i < in.size();) {
        Sequence s = next_sequence(in, i);
        if (!s.valid) return false;
        i += s.length;
    }
    return true;
}

void append_replacing_invalid(std::string_view in, std::string &out) {
    std::size_t i = 0;
    while (i < in.size()) {
        // Copy runs of well-formed text at once; only the ill-formed subparts are replaced.
        std::size_t start = i;
        Sequence s{0, true};
        while (i < in.size() && (s = next_sequence(in, i)).valid)
            i += s.length;
        out.append(in.substr(start, i - start));
        if (i < in.size()) {
            out.append(replacement_character);
            i += s.length;
        }
    }
}

std::string replace_invalid(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    append_replacing_invalid(in, out);
    return out;
}

std::string path_bytes(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

void append_code_point(char32_t c, std::string &out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace fw::utf8
