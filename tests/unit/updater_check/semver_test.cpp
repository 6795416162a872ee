/*
 * Tests fw::semver parsing, printing and ordering. Parsing and then printing returns the input
 * text unchanged, and each malformed text gets an exact message naming the part where parsing
 * stopped. compare is checked on an ascending chain in both directions, and build metadata takes
 * part in the order. same is checked apart from compare.
 */
#include <gtest/gtest.h>

#include "semver/semver.hpp"

namespace {

using fw::semver::compare;
using fw::semver::parse;

TEST(Semver, ParsesAndPrintsCanonicalText) {
    // 18446744073709551615 is the largest 64-bit unsigned value, so it parses as a major number.
    // One more fails, as the next test shows.
    for (const char *text : {"0.1.1", "1.2.3-beta.1+5", "1.0.0-alpha-1.0", "1.0.0+001.sha-7",
                             "18446744073709551615.0.0"}) {
        auto v = parse(text);
        ASSERT_TRUE(v) << text << ": " << v.error().text();
        EXPECT_EQ(v->to_string(), text);
    }
    auto v = parse("1.2.3-rc.4+build.9");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 3u);
    // Pre-release and build parts are split at dots into identifier strings.
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "4"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "9"}));
}

TEST(Semver, RefusesMalformedText) {
    struct Case {
        const char *text;
        const char *message;
    };
    // A leading zero is refused in the major number and in the numeric pre-release "01".
    // "alpha-1.0" passes because a hyphen inside an identifier is allowed. A trailing space and a
    // "v" prefix are refused here, even though the manifest reader tolerates the "v".
    const Case cases[] = {
        {"", "empty string, expected a semver version"},
        {"1.2", "unexpected end of input while parsing patch version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
        {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
        {"18446744073709551616.0.0", "value of major version number exceeds the 64-bit range"},
        {"1.x.3", "unexpected character 'x' while parsing minor version number"},
    };
    for (const auto &c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().text(), c.message) << c.text;
    }
}

TEST(Semver, OrdersByPrecedenceIncludingBuildMetadata) {
    // Each entry ranks strictly above the one before it.
    const char *ascending[] = {
        "0.1.0",      "0.1.1-alpha",  "0.1.1-alpha.1", "0.1.1-alpha.beta",
        "0.1.1-beta", "0.1.1-beta.2", "0.1.1-beta.11", "0.1.1-rc.1",
        "0.1.1",      "0.1.1+2",      "0.1.1+5",       "0.1.1+5.1",
        "0.1.1+10",   "0.1.1+5a",     "0.1.2",         "0.2.0",
        "1.0.0",      "1.4.0",        "10.0.0",
    };
    // Each adjacent pair is checked in both directions, so compare must be antisymmetric along the
    // whole chain.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lo = parse(ascending[i]), hi = parse(ascending[i + 1]);
        ASSERT_TRUE(lo && hi);
        EXPECT_EQ(compare(*lo, *hi), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare(*hi, *lo), std::strong_ordering::greater);
    }
    // "+001" and "+1" differ as build text, so compare does not call them equal and same agrees.
    // Identical text is same.
    auto a = parse("1.0.0+001"), b = parse("1.0.0+1");
    EXPECT_NE(compare(*a, *b), std::strong_ordering::equal);
    EXPECT_FALSE(fw::semver::same(*a, *b));
    EXPECT_TRUE(fw::semver::same(*parse("1.4.0-rc.1+7"), *parse("1.4.0-rc.1+7")));
}

} // namespace
