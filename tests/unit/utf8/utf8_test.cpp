#include "core/utf8.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// Expected texts are written with "?" for U+FFFD; no input below contains a "?".
std::string with_replacements(std::string_view marked) {
    std::string out;
    for (char c : marked) {
        if (c == '?')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

struct Case {
    const char *what;
    std::string_view bytes;
    std::string_view marked; // the lossy decoding; equal to `bytes` when they are valid
};

using namespace std::string_view_literals;

// Adjacent literals keep a hex escape from swallowing the letter after it.
const Case cases[] = {
    {"empty", "", ""},
    {"ascii with NUL", "a\0b"sv, "a\0b"sv},
    {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"edges of the ranges",
     "\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"overlong two bytes", "\xC0\xAF", "??"},
    {"overlong C1", "\xC1\xBF", "??"},
    {"overlong three bytes", "\xE0\x80\xAF", "???"},
    {"overlong three bytes, top", "\xE0\x9F\xBF", "???"},
    {"overlong four bytes", "\xF0\x80\x80\xAF", "????"},
    {"overlong four bytes, top", "\xF0\x8F\xBF\xBF", "????"},
    {"first surrogate", "\xED\xA0\x80", "???"},
    {"last surrogate", "\xED\xBF\xBF", "???"},
    {"truncated two bytes at the end", "a\xC3", "a?"},
    {"truncated three bytes", "\xE2\x82", "?"},
    {"truncated four bytes", "\xF0\x9F\x98", "?"},
    {"truncated before ascii",
     "\xE2\x82"
     "b",
     "?b"},
    {"truncated before a lead byte", "\xF0\x9F\xC3\xA9", "?\xC3\xA9"},
    {"just above U+10FFFF", "\xF4\x90\x80\x80", "????"},
    {"lead F5", "\xF5\x80\x80\x80", "????"},
    {"bytes FE FF", "\xFE\xFF", "??"},
    {"lone continuation", "\x80", "?"},
    {"continuation run",
     "a\x80\xBF"
     "b",
     "a??b"},
    // Table 3-8 of the Unicode Standard: one U+FFFD per maximal subpart.
    {"unicode table 3-8",
     "a\xF1\x80\x80\xE1\x80\xC2"
     "b\x80"
     "c\x80\xBF"
     "d",
     "a???b?c??d"},
};

TEST(Utf8, TableOfCases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected = with_replacements(c.marked);
        EXPECT_EQ(fw::utf8::is_valid(c.bytes), expected == c.bytes);
        EXPECT_EQ(fw::utf8::replace_invalid(c.bytes), expected);
        EXPECT_TRUE(fw::utf8::is_valid(expected));

        std::string appended = "kept|";
        fw::utf8::append_replacing_invalid(c.bytes, appended);
        EXPECT_EQ(appended, "kept|" + expected);
    }
}

// Every two-byte input: the lossy text is valid, and unchanged exactly when the input was valid.
TEST(Utf8, AllTwoByteInputsAgree) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const char raw[] = {static_cast<char>(a), static_cast<char>(b)};
            std::string_view in(raw, 2);
            std::string out = fw::utf8::replace_invalid(in);
            ASSERT_TRUE(fw::utf8::is_valid(out)) << a << ' ' << b;
            ASSERT_EQ(fw::utf8::is_valid(in), out == in) << a << ' ' << b;
        }
    }
}

} // namespace
