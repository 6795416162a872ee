/*
 * Tests deep-link handling in two parts. On the component side, link_from_args picks a link out of
 * the process arguments, links_payload turns links into a compact JSON array, and
 * schemes_from_settings reads the allowed schemes from the "desktop" entry of the settings. On the
 * shell side, parse_deep_link_payload reads such an array back, and deep_link_target turns an
 * "open" link's path parameter into a URL on the application's own origin. The tests feed these
 * functions text directly and compare hrefs, so they fix how links are normalised and which forms
 * are refused.
 */
#include <gtest/gtest.h>

#include "deep_link.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"

namespace {

using fw::url::Url;

// Records a failure for a fixture that does not parse but still returns a default Url, so the test
// goes on and its later checks fail instead of dereferencing an empty optional.
Url parse_ok(std::string_view text) {
    auto url = fw::url::parse(text);
    EXPECT_TRUE(url) << text;
    return url ? *url : Url{};
}

// ---- the component's argument rule ----

struct ArgsCase {
    std::vector<std::string> args;
    // The expected href after parsing, which can differ from the argument text.
    const char *link; // null: ignored
};

TEST(DeepLinkArgs, OnlyOneAbsoluteLinkOfAConfiguredSchemeQualifies) {
    // The cases show the rule. The arguments must be exactly the program path plus one link, so an
    // extra argument or no link is refused. The scheme is compared without case and comes back
    // lowercased ("ZORVI:" becomes "zorvi:"). "zorvi:open" qualifies without "//". Relative or
    // empty text is refused, and "zorvix" does not match "zorvi" as a prefix.
    const std::vector<std::string> schemes{"zorvi"};
    const ArgsCase cases[] = {
        {{"/bin/z", "zorvi://open?path=/app"}, "zorvi://open?path=/app"},
        {{"/bin/z", "ZORVI://open?path=/app"}, "zorvi://open?path=/app"},
        {{"/bin/z", "zorvi:open"}, "zorvi:open"},
        {{"/bin/z"}, nullptr},
        {{}, nullptr},
        {{"/bin/z", "zorvi://open?path=/app", "extra"}, nullptr},
        {{"/bin/z", "https://example.com/app"}, nullptr},
        {{"/bin/z", "open?path=/app"}, nullptr},
        {{"/bin/z", ""}, nullptr},
        {{"/bin/z", "zorvix://open"}, nullptr},
    };
    for (const auto &c : cases) {
        auto link = fw::deep_link::link_from_args(c.args, schemes);
        if (c.link) {
            ASSERT_TRUE(link) << testing::PrintToString(c.args);
            EXPECT_EQ(link->href(), c.link);
        } else {
            EXPECT_FALSE(link) << testing::PrintToString(c.args);
        }
    }
    // With no configured schemes, even a well-formed link is refused.
    EXPECT_FALSE(fw::deep_link::link_from_args({"/bin/z", "zorvi://open"}, {}));
}

TEST(DeepLinkArgs, PayloadIsACompactArray) {
    // The payload holds each URL's href, so the space typed in the query comes back as %20.
    EXPECT_EQ(fw::deep_link::links_payload({parse_ok("zorvi://open?path=/app/x y")}),
              R"(["zorvi://open?path=/app/x%20y"])");
    EXPECT_EQ(fw::deep_link::links_payload({}), "[]");
}

TEST(DeepLinkArgs, SchemesComeFromTheDesktopEntry) {
    using nlohmann::json;
    // Both schemes come back in the order the settings give them.
    auto schemes = fw::deep_link::schemes_from_settings(
        json::parse(R"({"desktop":{"schemes":["zorvi","other"]}})"));
    ASSERT_TRUE(schemes);
    EXPECT_EQ(*schemes, (std::vector<std::string>{"zorvi", "other"}));
    // A null JSON value yields an empty list rather than a failure.
    EXPECT_EQ(fw::deep_link::schemes_from_settings(json())->size(), 0u);
    // Refused: a top-level array, "schemes" that is not an array, a missing "schemes" key, and a
    // non-string element.
    for (auto bad : {R"([])", R"({"desktop":{"schemes":"zorvi"}})", R"({"desktop":{}})",
                     R"({"desktop":{"schemes":[1]}})"}) {
        EXPECT_FALSE(fw::deep_link::schemes_from_settings(json::parse(bad))) << bad;
    }
}

// ---- the shell's acceptance rule ----

struct TargetCase {
    const char *link;
    // Null means deep_link_target must return nothing for this link.
    const char *target; // null: rejected
};

TEST(DeepLinkTarget, AcceptsOnlyInAppPathsOfOpenLinks) {
    const Url app = parse_ok("https://app.zorvi.test");
    // Worked cases. "+" in the path parameter decodes to a space and is re-encoded as %20, while
    // "%2B" gives a literal "+". An encoded "%3F" or "%23" becomes a real query or fragment of the
    // target, but an unencoded "#top" is the link's own fragment and is dropped. The host must be
    // exactly lowercase "open"; userinfo, port and the link's own path are ignored. Here "/",
    // "/app", "/api" and "/auth" are accepted, while "/settings", "/application" and relative,
    // protocol-relative, backslash or ".." paths are refused.
    const TargetCase cases[] = {
        {"zorvi://open?path=/app/projects", "https://app.zorvi.test/app/projects"},
        {"zorvi://open?path=%2Fapp%2Fx", "https://app.zorvi.test/app/x"},
        {"zorvi://open?path=/app/a+b", "https://app.zorvi.test/app/a%20b"},
        {"zorvi://open?path=/app/a%2Bb", "https://app.zorvi.test/app/a+b"},
        {"zorvi://open?path=/app/x%3Fy%3D1", "https://app.zorvi.test/app/x?y=1"},
        {"zorvi://open?path=/app%23top", "https://app.zorvi.test/app#top"},
        {"zorvi://open?path=/app#top", "https://app.zorvi.test/app"},
        {"zorvi://open?x=1&&path=/api/y&path=/settings", "https://app.zorvi.test/api/y"},
        {"zorvi://open?path=/", "https://app.zorvi.test/"},
        {"ZORVI://open?path=/app", "https://app.zorvi.test/app"},
        {"zorvi://open/anything?path=/app#x", "https://app.zorvi.test/app"},
        {"zorvi://user:pw@open:99?path=/auth/login", "https://app.zorvi.test/auth/login"},
        // Rejected: the first "path" decides, and it must be an in-app absolute path.
        {"zorvi://open?path=/settings&path=/app", nullptr},
        {"zorvi://open?Path=/app", nullptr},
        {"zorvi://open?path=", nullptr},
        {"zorvi://open?path", nullptr},
        {"zorvi://open?path=app/x", nullptr},
        {"zorvi://open?path=//other/app", nullptr},
        {"zorvi://open?path=/%5Cother/app", nullptr},
        {"zorvi://open?path=/app/../settings", nullptr},
        {"zorvi://open?path=/application", nullptr},
        {"zorvi://open?", nullptr},
        {"zorvi://open", nullptr},
        {"zorvi://OPEN?path=/app", nullptr},
        {"zorvi:open?path=/app", nullptr},
        {"zorvi:///open?path=/app", nullptr},
        {"zorvi://other?path=/app", nullptr},
        {"https://open?path=/app", nullptr},
        {"zorvi://open?path=/app/a|b", "https://app.zorvi.test/app/a|b"},
    };
    for (const auto &c : cases) {
        auto target = zorvi::deep_link_target(parse_ok(c.link), app);
        if (c.target) {
            ASSERT_TRUE(target) << c.link;
            EXPECT_EQ(target->href(), c.target) << c.link;
        } else {
            // GoogleTest streams the message only when the expectation fails, that is, when target
            // holds a value, so href is read only then.
            EXPECT_FALSE(target) << c.link << " -> " << target->href();
        }
    }
}

TEST(DeepLinkTarget, KeepsThePortOfTheApplication) {
    // The target takes scheme, host and port from the application URL, so 47811 survives.
    const Url app = parse_ok("http://localhost:47811");
    auto target = zorvi::deep_link_target(parse_ok("zorvi://open?path=/app/x"), app);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->href(), "http://localhost:47811/app/x");
}

// ---- the event's payload ----

TEST(DeepLinkPayload, OnlyAnArrayOfAbsoluteUrlsParses) {
    // Whitespace around the array and between its elements is accepted.
    auto two = zorvi::parse_deep_link_payload(
        " [\"zorvi://open?path=/app/a\",\t\"zorvi://open?path=/app/b\"]\n");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].href(), "zorvi://open?path=/app/b");
    auto empty = zorvi::parse_deep_link_payload("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // Refused: trailing text, a string that is no absolute URL, a number, an object, a bare
    // string, empty input, an unterminated array and an invalid UTF-8 byte.
    for (auto bad : {R"(["zorvi://open?path=/app"] x)", R"(["not a url"])", R"([1])",
                     R"({"url":"zorvi://open"})", R"("zorvi://open")", "", "[", "[\"\xff\"]"}) {
        EXPECT_FALSE(zorvi::parse_deep_link_payload(bad)) << bad;
    }
}

} // namespace
