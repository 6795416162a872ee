// What a window loads after the web process of its page ended.
#include <gtest/gtest.h>

#include "navigation/restore.hpp"

namespace {

namespace nav = fw::navigation;
using namespace std::chrono_literals;

TEST(RestoreAfterEnd, OnlyPagesANewProcessCanLoadComeBack) {
    struct Case {
        const char *url;
        bool allowed;
        bool reloads;
    };
    const Case cases[] = {
        {"https://app.example/app", true, true},
        {"http://localhost:1/app/x?y", true, true},
        {"https://outside.example/", false, false}, // never let in: not an application page
        {"asset://shell.localhost/index.html", false, true},
        {"blob:https://app.example/5c1e", true, false}, // lived in the ended process only
        {"data:text/html,<p>x", true, false},
        {"about:blank", true, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(nav::can_reload_in_new_process(c.url, c.allowed, "asset"), c.reloads) << c.url;
    }
}

TEST(RestoreAfterEnd, ThePageThenTheStartLocationThenNothing) {
    nav::RestoreAfterEnd restore;
    const auto t0 = nav::RestoreAfterEnd::Clock::time_point{} + 100s;
    const std::string page = "https://app.example/app/x", start = "asset://shell.localhost/";
    EXPECT_EQ(restore.next(t0, page, true, start), page);
    EXPECT_EQ(restore.next(t0 + 1s, page, true, start), start);
    EXPECT_EQ(restore.next(t0 + 2s, page, true, start), std::nullopt); // no loading in a loop
    // Ends further apart start over.
    EXPECT_EQ(restore.next(t0 + 20s, page, true, start), page);
    // A blob: document cannot come back: the start location does.
    nav::RestoreAfterEnd blob;
    EXPECT_EQ(blob.next(t0, "blob:https://app.example/5c1e", false, start), start);
}

} // namespace
