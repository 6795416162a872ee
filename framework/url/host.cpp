#include "url/host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "core/utf8.hpp"
#include "platform/idna.hpp"

namespace fw::url::detail {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_forbidden_host(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}
bool is_forbidden_domain(unsigned char c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------------------------

// Parses one dotted part. Values beyond 2^32 saturate; the callers only need to know they are
// too big.
bool parse_ipv4_number(std::string_view in, std::uint64_t &value) {
    if (in.empty()) return false;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    value = 0;
    for (char c : in) {
        int d = 0;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if ((radix == 10 && is_digit(c)) || (radix == 8 && c >= '0' && c <= '7'))
            d = c - '0';
        else
            return false;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;
    }
    return true;
}

bool ends_in_a_number(std::string_view in) {
    if (!in.empty() && in.back() == '.') in.remove_suffix(1);
    auto dot = in.rfind('.');
    std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last)
        digits = digits && is_digit(c);
    std::uint64_t v = 0;
    return digits || parse_ipv4_number(last, v);
}

Result<void> parse_ipv4(std::string_view in, std::string &out) {
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    if (!in.empty() && in.back() == '.') in.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        auto dot = in.find('.', start);
        auto part =
            in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4) return fail("IPv4 address has more than four parts");
        if (!parse_ipv4_number(part, numbers[count]))
            return fail("IPv4 address part is not a number");
        ++count;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return fail("IPv4 address part is out of range");
    std::uint64_t last = numbers[count - 1];
    if (last >= (1ull << (8 * (5 - count)))) return fail("IPv4 address is out of range");
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i)
        address += numbers[i] << (8 * (3 - i));
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<unsigned>((address >> shift) & 0xFF);
        if (byte >= 100) out.push_back(static_cast<char>('0' + byte / 100));
        if (byte >= 10) out.push_back(static_cast<char>('0' + byte / 10 % 10));
        out.push_back(static_cast<char>('0' + byte % 10));
        if (shift) out.push_back('.');
    }
    return {};
}

// --- IPv6 -------------------------------------------------------------------------------------

Result<void> parse_ipv6(std::string_view in, std::string &out) {
    std::array<std::uint16_t, 8> address{};
    // Piece numbers stay signed as the algorithm counts them (-1: no "::" seen).
    auto piece_at = [&](int i) -> std::uint16_t & { return address[static_cast<std::size_t>(i)]; };
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? (unsigned char)in[i] : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail("IPv6 address begins with a single colon");
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return fail("IPv6 address has too many pieces");
        if (at(p) == ':') {
            if (compress != -1) return fail("IPv6 address has more than one \"::\"");
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && is_hex(in[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail("IPv6 address has an empty IPv4 part");
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return fail("IPv6 address has no room for its IPv4 part");
            int seen = 0;
            while (at(p) != -1) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return fail("IPv6 address has a malformed IPv4 part");
                }
                if (at(p) == -1 || !is_digit(in[p]))
                    return fail("IPv6 address has a malformed IPv4 part");
                while (at(p) != -1 && is_digit(in[p])) {
                    int n = in[p] - '0';
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return fail("IPv6 address has an IPv4 part with leading zero");
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return fail("IPv6 address has an IPv4 part out of range");
                    ++p;
                }
                piece_at(piece) = static_cast<std::uint16_t>(piece_at(piece) * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fail("IPv6 address has a short IPv4 part");
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return fail("IPv6 address ends with a colon");
        } else if (at(p) != -1) {
            return fail("IPv6 address has an invalid code point");
        }
        piece_at(piece++) = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(piece_at(piece), piece_at(compress + swaps - 1));
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail("IPv6 address is too short");
    }
    // Serialise, compressing the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (piece_at(i) != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && piece_at(j) == 0)
            ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    out.push_back('[');
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out.append(i == 0 ? "::" : ":");
            i += best_len - 1;
            continue;
        }
        char buf[4];
        int n = 0;
        unsigned v = piece_at(i);
        do {
            buf[n++] = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v);
        while (n)
            out.push_back(buf[--n]);
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return {};
}

// --- Punycode (RFC 3492) -------------------------------------------------------------------

constexpr std::uint32_t puny_base = 36, puny_tmin = 1, puny_tmax = 26, puny_skew = 38,
                        puny_damp = 700, puny_initial_bias = 72, puny_initial_n = 0x80;

std::uint32_t puny_adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / puny_damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((puny_base - puny_tmin) * puny_tmax) / 2) {
        delta /= puny_base - puny_tmin;
        k += puny_base;
    }
    return k + (puny_base - puny_tmin + 1) * delta / (delta + puny_skew);
}

int puny_digit(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return c - '0' + 26;
    return -1;
}

// Decodes the part after "xn--". Fails on anything malformed, on overflow and on code points
// that are not Unicode scalar values.
bool punycode_decode(std::string_view in, std::u32string &out) {
    out.clear();
    auto delimiter = in.rfind('-');
    // A delimiter with no basic code points before it is consumed too, as browsers do.
    if (delimiter != std::string_view::npos) {
        for (char c : in.substr(0, delimiter)) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
            out.push_back(static_cast<unsigned char>(c));
        }
        in.remove_prefix(delimiter + 1);
    }
    constexpr std::uint64_t limit = 0x10FFFF;
    std::uint64_t n = puny_initial_n, i = 0;
    std::uint32_t bias = puny_initial_bias;
    std::size_t p = 0;
    while (p < in.size()) {
        std::uint64_t old_i = i, w = 1;
        for (std::uint32_t k = puny_base;; k += puny_base) {
            if (p == in.size()) return false;
            int digit = puny_digit(in[p++]);
            if (digit < 0) return false;
            i += static_cast<std::uint64_t>(digit) * w;
            // i is a position plus (code point - n) times the length; past this it cannot name
            // a scalar value, and the bound keeps the arithmetic far from overflow.
            if (i > limit * (out.size() + 1)) return false;
            std::uint32_t t = k <= bias ? puny_tmin : k >= bias + puny_tmax ? puny_tmax : k - bias;
            if (static_cast<std::uint32_t>(digit) < t) break;
            // Saturating keeps the bound on i meaningful: after such a weight only a zero digit
            // can follow.
            w = std::min<std::uint64_t>(w * (puny_base - t), limit * (out.size() + 1) + 1);
        }
        auto points = static_cast<std::uint32_t>(out.size() + 1);
        bias = puny_adapt(static_cast<std::uint32_t>(i - old_i), points, old_i == 0);
        n += i / points;
        i %= points;
        if (n > limit || (n >= 0xD800 && n <= 0xDFFF)) return false;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return true;
}

// --- IDNA -------------------------------------------------------------------------------------

using platform::IdnaFailure;
using platform::IdnaProcessing;
using IdnaResult = expected<std::string, IdnaFailure>;

bool has_deviation(std::string_view label) {
    // U+00DF, U+03C2, U+200C, U+200D and U+1E9E (which maps to U+00DF): transitional processing
    // would map these differently, so the transitional fallback below must not see them.
    return label.find("\xC3\x9F") != std::string_view::npos ||
           label.find("\xCF\x82") != std::string_view::npos ||
           label.find("\xE2\x80\x8C") != std::string_view::npos ||
           label.find("\xE2\x80\x8D") != std::string_view::npos ||
           label.find("\xE1\xBA\x9E") != std::string_view::npos;
}

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

// UTS #46 ToASCII for one non-ASCII label through the platform, non-transitional. libidn2 applies
// the IDNA2008 repertoire on top of the UTS #46 mapping; symbols that UTS #46 keeps valid (U+2603,
// emoji) fail there, so such labels are retried in transitional mode, which equals
// non-transitional processing for labels without deviation characters. The A-label round-trip
// check is IDNA2008's too ("é*x" fails it); UTS #46 has none.
IdnaResult idna_label(const std::string &label) {
    auto result = platform::idna_label_to_ascii(label, IdnaProcessing::nontransitional);
    if (!result && result.error().kind == IdnaFailure::Kind::disallowed && !has_deviation(label))
        result = platform::idna_label_to_ascii(label, IdnaProcessing::transitional);
    return result;
}

// CheckHyphens is off, but libidn2 always applies IDNA2008's hyphen rules ("-é", "ab--é"). "+"
// has the same bidirectional class as "-" and no hyphen rules, so such a label is converted with
// each "-" written as "+" and the hyphens put back into the Punycode's basic part afterwards.
// Known gap: libidn2's 63-octet label limit stays (VerifyDnsLength is off in the Standard).
IdnaResult idna_label_any_hyphens(const std::string &label) {
    auto result = idna_label(label);
    if (result || result.error().kind != IdnaFailure::Kind::hyphens) return result;
    // "+" and the code points that map to it (U+207A, U+208A, U+FB29, U+FE62, U+FF0B) would be
    // taken for hyphens on the way back.
    for (std::string_view plus_like :
         {"+", "\xE2\x81\xBA", "\xE2\x82\x8A", "\xEF\xAC\xA9", "\xEF\xB9\xA2", "\xEF\xBC\x8B"})
        if (label.find(plus_like) != std::string_view::npos) return result;
    std::string plus;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // U+FE63 and U+FF0D map to "-".
        auto rest = std::string_view(label).substr(i);
        if (rest.starts_with("\xEF\xB9\xA3") || rest.starts_with("\xEF\xBC\x8D")) {
            plus.push_back('+');
            i += 2;
        } else {
            plus.push_back(label[i] == '-' ? '+' : label[i]);
        }
    }
    result = idna_label(plus);
    if (!result) return result;
    std::string &ascii = *result;
    std::size_t basic_end = ascii.size();
    if (starts_with_xn(ascii)) basic_end = std::min(ascii.size(), ascii.rfind('-'));
    std::replace(ascii.begin(), ascii.begin() + static_cast<std::ptrdiff_t>(basic_end), '+', '-');
    return result;
}

Result<void> unicode_label_to_ascii(const std::string &label, std::string &out) {
    auto result = idna_label_any_hyphens(label);
    if (!result) return fail("invalid international domain name: " + result.error().message);
    out.append(*result);
    return {};
}

// An ASCII label beginning with "xn--", already lower-cased. UTS #46 decodes it and requires the
// decoded label to be valid as it stands: unchanged by the mapping and normalisation, and passing
// the label checks. libidn2's own A-label path applies IDNA2008's stricter rules, which reject
// labels the Unicode path above writes (U+0430 U+0027 gives "xn--'-7sb"), so the decoded label
// goes through that same Unicode path and must come back as itself. Decoded labels that are pure
// ASCII are accepted, as browsers do; the label itself is the result.
Result<void> a_label_check(std::string_view label) {
    std::u32string decoded;
    if (!punycode_decode(label.substr(4), decoded))
        return fail("invalid international domain name: bad Punycode");
    if (decoded.empty()) return fail("invalid international domain name: empty label");
    bool ascii = true;
    for (char32_t c : decoded)
        ascii = ascii && c < 0x80;
    if (ascii) return {};
    std::string unicode;
    for (char32_t c : decoded)
        utf8::append_code_point(c, unicode);
    std::string again;
    if (auto r = unicode_label_to_ascii(unicode, again); !r) return r;
    std::u32string redecoded;
    if (!starts_with_xn(again) || !punycode_decode(std::string_view(again).substr(4), redecoded) ||
        redecoded != decoded)
        return fail("invalid international domain name: label is not in its mapped form");
    return {};
}

enum class Mapping { ascii, a_label_with_unicode, unicode };

// The UTS #46 mapping of a non-ASCII label as far as it is ASCII. A label that maps to ASCII
// alone (full-width "ｘｎ--…", "-Ⓧ+") is then handled as ASCII, an A-label included; the platform
// exposes no mapping of its own, so each non-ASCII code point is mapped alone between two
// letters, and the first one that maps to non-ASCII text (or fails) ends the search.
Mapping map_label(std::string_view label, std::string &mapped) {
    mapped.clear();
    for (std::size_t i = 0; i < label.size();) {
        auto lead = static_cast<unsigned char>(label[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (lead < 0x80) {
            mapped.push_back(lead >= 'A' && lead <= 'Z' ? char(lead | 0x20) : char(lead));
            i += length;
            continue;
        }
        auto result = idna_label("a" + std::string(label.substr(i, length)) + "a");
        if (result && result->size() >= 2 && result->front() == 'a' && result->back() == 'a' &&
            !starts_with_xn(*result) && result->find('.') == result->npos) {
            mapped.append(*result, 1, result->size() - 2);
        } else {
            return starts_with_xn(mapped) ? Mapping::a_label_with_unicode : Mapping::unicode;
        }
        i += length;
    }
    return Mapping::ascii;
}

Result<void> label_to_ascii_uncached(std::string_view label, std::string &out) {
    std::string mapped;
    switch (map_label(label, mapped)) {
    case Mapping::unicode:
        return unicode_label_to_ascii(std::string(label), out);
    case Mapping::a_label_with_unicode:
        return fail("invalid international domain name: non-ASCII code point in an A-label");
    case Mapping::ascii:
        break;
    }
    if (starts_with_xn(mapped)) {
        if (auto r = a_label_check(mapped); !r) return r;
    }
    out.append(mapped);
    return {};
}

// IDNA through the platform costs microseconds per label; pages repeat the same few international
// names, so each thread remembers recent answers (failures included).
Result<void> label_to_ascii(std::string_view label, std::string &out) {
    struct Entry {
        bool ok;
        std::string text; // the ASCII label, or the error
    };
    thread_local std::unordered_map<std::string, Entry> cache;
    if (auto it = cache.find(std::string(label)); it != cache.end()) {
        if (!it->second.ok) return fail(it->second.text);
        out.append(it->second.text);
        return {};
    }
    if (cache.size() >= 512) cache.clear();
    std::string ascii;
    auto r = label_to_ascii_uncached(label, ascii);
    cache.emplace(std::string(label), r ? Entry{true, ascii} : Entry{false, r.error().text()});
    if (!r) return r;
    out.append(ascii);
    return {};
}

} // namespace

Result<void> domain_to_ascii(std::string_view domain, std::string &out) {
    std::size_t start = out.size();
    bool ascii = true;
    for (char c : domain)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Full stops that UTS #46 maps to "." separate labels too.
    std::string dotted;
    if (!ascii) {
        dotted.reserve(domain.size());
        for (std::size_t i = 0; i < domain.size(); ++i) {
            auto rest = domain.substr(i);
            if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
                rest.starts_with("\xEF\xBD\xA1")) {
                dotted.push_back('.');
                i += 2;
            } else {
                dotted.push_back(domain[i]);
            }
        }
        domain = dotted;
    }
    std::string lowered;
    std::size_t pos = 0;
    while (true) {
        auto dot = domain.find('.', pos);
        auto label =
            domain.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        bool label_ascii = true;
        for (char c : label) {
            auto u = static_cast<unsigned char>(c);
            label_ascii = label_ascii && u < 0x80;
            // ASCII passes UTS #46 unchanged (but lower-cased), so a forbidden one fails here,
            // before a NUL could cut the text handed to the platform short.
            if (u < 0x80 && is_forbidden_domain(u))
                return fail("host contains a forbidden code point");
        }
        // The mapping lower-cases ASCII letters in every label; doing it first lets an A-label
        // be checked (and cached) in the form it is written out.
        lowered.clear();
        for (char c : label)
            lowered.push_back(c >= 'A' && c <= 'Z' ? char(c | 0x20) : c);
        if (label_ascii && !starts_with_xn(lowered)) {
            out.append(lowered);
        } else if (auto r = label_to_ascii(lowered, out); !r) {
            return r;
        }
        if (dot == std::string_view::npos) break;
        out.push_back('.');
        pos = dot + 1;
    }
    std::string_view result = std::string_view(out).substr(start);
    if (result.empty()) return fail("host is empty");
    for (char c : result)
        if (is_forbidden_domain(static_cast<unsigned char>(c)))
            return fail("host contains a forbidden code point");
    return {};
}

Result<HostKind> parse_host(std::string_view input, bool is_opaque, std::string &out) {
    std::size_t start = out.size();
    if (!input.empty() && input[0] == '[') {
        if (input.back() != ']' || input.size() < 2) return fail("IPv6 address is not closed");
        if (auto r = parse_ipv6(input.substr(1, input.size() - 2), out); !r)
            return fw::fail(std::move(r).error());
        return HostKind::ipv6;
    }
    if (is_opaque) {
        for (char c : input) {
            auto u = static_cast<unsigned char>(c);
            if (is_forbidden_host(u)) return fail("host contains a forbidden code point");
            if (u < 0x20 || u > 0x7E) {
                out.push_back('%');
                out.push_back(hex_digits[u >> 4]);
                out.push_back(hex_digits[u & 0xF]);
            } else {
                out.push_back(c);
            }
        }
        return out.size() == start ? HostKind::empty : HostKind::opaque;
    }
    // Fast path: nothing to decode and nothing but lower-case ASCII letters, digits, "-" and ".".
    bool plain = true;
    for (char c : input)
        plain = plain && ((c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.');
    std::string decoded_storage;
    std::string_view domain = input;
    if (!plain) {
        std::string bytes = percent_decode(input);
        if (fw::utf8::is_valid(bytes)) {
            decoded_storage = std::move(bytes);
        } else {
            fw::utf8::append_replacing_invalid(bytes, decoded_storage);
        }
        domain = decoded_storage;
        if (auto r = domain_to_ascii(domain, out); !r) return fw::fail(std::move(r).error());
    } else {
        if (input.empty()) return fail("host is empty");
        bool has_xn = starts_with_xn(input) || input.find(".xn--") != std::string_view::npos;
        if (has_xn) {
            if (auto r = domain_to_ascii(domain, out); !r) return fw::fail(std::move(r).error());
        } else {
            out.append(input);
        }
    }
    std::string_view ascii = std::string_view(out).substr(start);
    if (ends_in_a_number(ascii)) {
        std::string copy(ascii);
        out.resize(start);
        if (auto r = parse_ipv4(copy, out); !r) return fw::fail(std::move(r).error());
        return HostKind::ipv4;
    }
    return HostKind::domain;
}

} // namespace fw::url::detail
