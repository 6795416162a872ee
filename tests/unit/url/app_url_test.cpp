// The application URL and the in-app test.
#include <gtest/gtest.h>

#include "origin.hpp"

namespace {

// Parsed once on first use and shared by every test; the dereference relies on the fixed text
// parsing.
const fw::url::Url &default_app() {
    static const fw::url::Url app = *zorvi::parse_app_url("https://zorvi.app");
    return app;
}

// The table expects "in app" to mean the application's scheme, host and effective port, with a
// root path or a first segment of exactly app, api or auth, compared case-sensitively after dot
// segments are resolved and without decoding other escapes; credentials are ignored, port 443
// equals the default, and backslashes act as slashes.
TEST(AppUrl, InAppTable) {
    struct Case {
        const char *input;
        bool in_app;
    } cases[] = {
        {"https://zorvi.app", true},
        {"https://zorvi.app/", true},
        {"https://zorvi.app/app", true},
        {"https://zorvi.app/api", true},
        {"https://zorvi.app/auth", true},
        {"https://zorvi.app/app/", true},
        {"https://zorvi.app/api/desktop/releases/latest", true},
        {"https://zorvi.app/auth/login?next=/x#top", true},
        {"https://zorvi.app/?q=1#f", true},
        {"https://zorvi.app/app?x#y", true},
        {"https://zorvi.app/apps", false},
        {"https://zorvi.app/app2", false},
        {"https://zorvi.app/authors", false},
        {"https://zorvi.app/apix/y", false},
        {"https://zorvi.app/APP", false},
        {"https://zorvi.app/Api/x", false},
        {"https://zorvi.app/index.html", false},
        {"https://zorvi.app//app", false},
        {"https://zorvi.app/%61pp", false}, // escaped octets stay as written
        {"http://zorvi.app/app", false},
        {"https://zorvi.app:8443/app", false},
        {"https://zorvi.app:443/app", true},
        {"https://ZORVI.APP/app", true},
        {"https://www.zorvi.app/app", false},
        {"https://zorvi.app.evil.com/app", false},
        {"https://user:pw@zorvi.app/app", true},
        {"wss://zorvi.app/app", false},
        {"about:blank", false},
        {"data:text/html,<p>x</p>", false},
        {"file:///app", false},
        {"blob:https://zorvi.app/app", false}, // same origin, but the path is the inner URL
        {"https://zorvi.app/x/../app/y", true},
        {"https://zorvi.app/app/../index.html", false},
        {"https://zorvi.app/%2e%2e/app", true},
        {"https://zorvi.app\\app\\x", true},
    };
    for (const auto &c : cases) {
        auto u = fw::url::parse(c.input);
        ASSERT_TRUE(u) << c.input;
        EXPECT_EQ(zorvi::is_app_url_for(*u, default_app()), c.in_app) << c.input;
    }
}

// The relative path resolves against the application URL: the space becomes %20, "a%20b/.."
// collapses, and /app/c remains with its query and fragment kept.
TEST(AppUrl, DeepLinkPathsResolveUnderTheApplication) {
    auto u = fw::url::parse("/app/a b/../c?x#y", &default_app());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->href(), "https://zorvi.app/app/c?x#y");
    EXPECT_TRUE(zorvi::is_app_url_for(*u, default_app()));
    auto endpoint = fw::url::parse("/api/desktop/releases/latest", &default_app());
    EXPECT_EQ(endpoint->href(), "https://zorvi.app/api/desktop/releases/latest");
}

// Parsing adds the root path "/", while the origin serialisation has no trailing slash.
TEST(AppUrl, DefaultAppUrlHasRootPathAndTupleOrigin) {
    EXPECT_EQ(default_app().href(), "https://zorvi.app/");
    EXPECT_EQ(fw::url::origin(default_app()).ascii_serialization(), "https://zorvi.app");
    // The compiled-in value parses and is in-app at its own root.
    EXPECT_TRUE(zorvi::is_app_url(zorvi::app_url()));
    // Comparing addresses shows that each call returns the same stored object.
    EXPECT_EQ(&zorvi::app_url(), &zorvi::app_url());
}

// A file URL has an opaque origin, serialised as "null", so no URL, not even the application URL
// itself, counts as in-app against it.
TEST(AppUrl, OpaqueAppUrlPublishesNullAndIsNeverInApp) {
    auto app = zorvi::parse_app_url("file:///srv/zorvi/index.html");
    ASSERT_TRUE(app);
    EXPECT_EQ(fw::url::origin(*app).ascii_serialization(), "null");
    EXPECT_FALSE(zorvi::is_app_url_for(*app, *app));
    EXPECT_FALSE(zorvi::is_app_url_for(*fw::url::parse("file:///"), *app));
    EXPECT_FALSE(zorvi::is_app_url_for(*fw::url::parse("https://zorvi.app/"), *app));
}

// Each input lacks a scheme, is empty, or has no valid host; each must give an error with
// non-empty text instead of a value.
TEST(AppUrl, NonAbsoluteAppUrlIsAnError) {
    for (const char *text : {"zorvi.app", "/app", "", "https://", "https://zorvi app"}) {
        auto app = zorvi::parse_app_url(text);
        ASSERT_FALSE(app) << text;
        EXPECT_FALSE(app.error().text().empty());
    }
}

TEST(AppUrlDeathTest, NonAbsoluteAppUrlAbortsWithTheMessage) {
    // The threadsafe style re-runs the test binary for the death check instead of only forking,
    // which keeps the check sound when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(zorvi::load_app_url("zorvi.app"),
                 "ZORVI_APP_URL must be an absolute URL: relative URL without a base");
}

} // namespace
