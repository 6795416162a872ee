/*
 * Parses version text with one shared cursor: three dot-separated numbers, then optional "-"
 * pre-release identifiers, then optional "+" build identifiers. Any leftover character is reported
 * together with the section it follows. Every helper advances the cursor and names the offending
 * character through describe(). compare() orders versions by the three numbers, then by
 * pre-release presence and lists, then by build lists; same() tests exact field equality.
 */
#include "semver/semver.hpp"

#include <fmt/format.h>

namespace fw::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return !s.empty();
}

// Bytes outside printable ASCII are shown in hex, so a tab is reported as "byte 0x09" and the
// message stays printable.
std::string describe(char c) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
        return fmt::format("byte 0x{:02x}", static_cast<unsigned char>(c));
    return fmt::format("'{}'", c);
}

// Reads one numeric component ("major", "minor", "patch") at `pos`, advancing it.
Result<std::uint64_t> read_number(std::string_view text, std::size_t &pos, const char *what) {
    if (pos >= text.size())
        return fail(fmt::format("unexpected end of input while parsing {} version number", what));
    if (!is_digit(text[pos]))
        return fail(fmt::format("unexpected character {} while parsing {} version number",
                                describe(text[pos]), what));
    std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        // value*10+digit fits in 64 bits only if value <= (UINT64_MAX-digit)/10. For example,
        // 1844674407370955161 followed by '5' gives UINT64_MAX, but followed by '6' it fails.
        if (value > (UINT64_MAX - digit) / 10)
            return fail(fmt::format("value of {} version number exceeds the 64-bit range", what));
        value = value * 10 + digit;
        ++pos;
    }
    // The zero test runs after all digits are consumed, so "0" is accepted while "01" is rejected
    // as a whole.
    if (pos - start > 1 && text[start] == '0')
        return fail(fmt::format("invalid leading zero in {} version number", what));
    return value;
}

// Reads dot-separated identifiers up to `stop` (or the end), advancing `pos`.
Result<std::vector<std::string>> read_identifiers(std::string_view text, std::size_t &pos,
                                                  bool pre_release) {
    const char *what = pre_release ? "pre-release identifier" : "build metadata";
    std::vector<std::string> ids;
    while (true) {
        std::size_t start = pos;
        while (pos < text.size() && is_identifier_char(text[pos]))
            ++pos;
        std::string_view id = text.substr(start, pos - start);
        // An empty segment is blamed on the character that stopped it unless that character is a
        // separator. For example, "1.2.3-" and "1.2.3-a..b" both report an empty segment, while
        // "1.2.3-!" reports '!'.
        if (id.empty()) {
            if (pos < text.size() && text[pos] != '.' && !(pre_release && text[pos] == '+'))
                return fail(fmt::format("unexpected character {} while parsing {}",
                                        describe(text[pos]), what));
            return fail(fmt::format("empty identifier segment in {}", what));
        }
        // Only all-digit pre-release identifiers reject leading zeros. "0a", and build identifiers
        // such as "007", are kept.
        if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
            return fail(fmt::format("invalid leading zero in {}", what));
        ids.emplace_back(id);
        // Any character other than a dot ends the list and is left for parse(), which either
        // starts build metadata on "+" or reports it as leftover.
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            continue;
        }
        return ids;
    }
}

// Numeric identifiers compare by value (any length), below alphanumeric ones, which compare in
// ASCII order. Equal values with different spellings ("01", "1") fall back to the text so that
// the ordering stays strong.
std::strong_ordering compare_identifier(const std::string &a, const std::string &b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Stripping leading zeros while keeping one digit lets the length decide numeric order
        // without converting. "10" against "9" is longer, so it is greater, whatever the digit
        // count.
        auto strip = [](const std::string &s) {
            std::string_view v = s;
            while (v.size() > 1 && v[0] == '0')
                v.remove_prefix(1);
            return v;
        };
        auto va = strip(a), vb = strip(b);
        if (va.size() != vb.size()) return va.size() <=> vb.size();
        if (auto c = va.compare(vb); c != 0) return c <=> 0;
        // This is reached only for equal values spelled differently, so "01" ranks below "1" and
        // equal is returned only for identical text.
        return a.compare(b) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string> &a,
                                   const std::vector<std::string> &b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // A shared prefix is decided by length, so ["alpha"] < ["alpha", "1"], and two empty lists are
    // equal.
    return a.size() <=> b.size();
}

} // namespace

std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre.size(); ++i)
        out += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i)
        out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

Result<Version> parse(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    Version v;
    std::size_t pos = 0;
    // The names and parts arrays are kept in step so that one loop fills major, minor and patch. A
    // dot is required only after the first two.
    const char *names[] = {"major", "minor", "patch"};
    std::uint64_t *parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = read_number(text, pos, names[i]);
        if (!n) return fail(std::move(n).error());
        *parts[i] = *n;
        if (i < 2) {
            // Running out after "1.2" names the component that was expected next: "unexpected end
            // of input while parsing patch version number".
            if (pos >= text.size())
                return fail(fmt::format("unexpected end of input while parsing {} version number",
                                        names[i + 1]));
            if (text[pos] != '.')
                return fail(fmt::format("unexpected character {} after {} version number",
                                        describe(text[pos]), names[i]));
            ++pos;
        }
    }
    if (pos < text.size() && text[pos] == '-') {
        ++pos;
        auto ids = read_identifiers(text, pos, true);
        if (!ids) return fail(std::move(ids).error());
        v.pre = std::move(*ids);
    }
    // Build metadata is only looked for after any pre-release, so "1.2.3+b+c" reads "b" and then
    // fails on the second '+' as a character after build metadata.
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        auto ids = read_identifiers(text, pos, false);
        if (!ids) return fail(std::move(ids).error());
        v.build = std::move(*ids);
    }
    if (pos < text.size())
        return fail(fmt::format(
            "unexpected character {} after {}", describe(text[pos]),
            v.build.empty() ? (v.pre.empty() ? "patch version number" : "pre-release identifier")
                            : "build metadata"));
    return v;
}

std::strong_ordering compare(const Version &a, const Version &b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release ranks below the release; build metadata ranks above the bare version.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
    // An empty build list is shorter, so "1.0.0" ranks below "1.0.0+a".
    return compare_lists(a.build, b.build);
}

// Because identifier comparison falls back to the text, compare() returns equal exactly when this
// function returns true.
bool same(const Version &a, const Version &b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre &&
           a.build == b.build;
}

} // namespace fw::semver
