// The shell's window rules below the platform: the identity record and script, the navigation
// and pop-up policies and external links, with a recording opener in place of the system's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app_core.hpp"
#include "core/log.hpp"
#include "origin.hpp"
#include "plugins/opener/opener.hpp"
#include "support/capturing_logger.hpp"
#include "window.hpp"

namespace {

// Records every URL before deciding. With refuse set, the call fails with "no handler" after
// recording, so a refused open still shows in opened.
struct RecordingOpener final : fw::opener::Opener {
    std::vector<std::string> opened;
    bool refuse = false;
    fw::Result<> open_url(std::string_view url) override {
        opened.emplace_back(url);
        if (refuse) return fw::fail("no handler");
        return {};
    }
    // Reveals always succeed and are not recorded; these tests never expect one.
    fw::Result<> reveal_item_in_dir(const std::filesystem::path &) override { return {}; }
};

class WindowRules : public ::testing::Test {
  protected:
    // The product name and version feed the identity record. The opener is managed as the app's
    // Opener, so the handlers under test find this recorder. The logger captures at info level and
    // above.
    void SetUp() override {
        auto core = std::make_shared<fw::AppCore>();
        core->context.product.name = "Zorvi";
        core->context.product.version = *fw::semver::parse("0.1.1");
        app = std::make_unique<fw::AppHandle>(core);
        app->manage<fw::opener::Opener>(opener);
        fw::log::set_logger(&logger);
        fw::log::set_max_level(fw::log::Level::info);
    }
    // The logger is a fixture member, so it is detached and logging switched off before it is
    // destroyed.
    void TearDown() override {
        fw::log::set_max_level(fw::log::Level::off);
        fw::log::set_logger(nullptr);
    }
    // A URL that does not parse fails the test but yields about:invalid, so the case still runs.
    fw::url::Url url(std::string_view text) {
        auto parsed = fw::url::parse(text);
        EXPECT_TRUE(parsed) << text;
        return parsed ? *parsed : *fw::url::parse("about:invalid");
    }

    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    zorvi::testing::CapturingLogger logger;
    std::unique_ptr<fw::AppHandle> app;
};

// Keys appear in sorted order with no spaces. The platform comes out as "linux" here.
TEST_F(WindowRules, ShellInfoIsCompactJsonWithSortedKeys) {
    EXPECT_EQ(zorvi::shell_info_json(app->product()),
              R"({"origin":"https://zorvi.app","platform":"linux","version":"0.1.1"})");
}

// Counts CRLF pairs by searching again two bytes past each match.
TEST_F(WindowRules, IdentityScriptHasEightCrlfLinesAndTheRecordInPlace) {
    auto script = zorvi::identity_script(R"({"origin":"x"})");
    std::size_t crlf = 0;
    for (std::size_t at = script.find("\r\n"); at != std::string::npos;
         at = script.find("\r\n", at + 2)) {
        ++crlf;
    }
    EXPECT_EQ(crlf, 8u);
    // The first LF must sit right after the first CR.
    EXPECT_EQ(script.find('\n'), script.find("\r\n") + 1) << "no bare LF";
    EXPECT_EQ(script.find("__ZORVI_SHELL__"), std::string::npos);
    // The record passed in must appear as the argument of the script's function call.
    EXPECT_NE(script.find(R"(})({"origin":"x"});)"), std::string::npos);
    EXPECT_NE(script.find("Object.defineProperty(window, \"__ZORVI_DESKTOP__\", { value: "
                          "Object.freeze(shell) })"),
              std::string::npos);
    EXPECT_NE(script.find("\"zorvi_shell=\" + shell.platform + \"; Path=/; Max-Age=31536000; "
                          "SameSite=Lax\" + secure"),
              std::string::npos);
}

// allowed is whether the webview may load the URL; handed_to_browser is whether it went to the
// opener instead. A URL can be refused without being handed on, as with file, ftp and the
// deep-link scheme.
TEST_F(WindowRules, NavigationPolicy) {
    struct Case {
        const char *url;
        bool allowed;
        bool handed_to_browser;
    };
    const Case cases[] = {
        {"https://zorvi.app/", true, false},
        {"https://zorvi.app/app/inbox?x=1#y", true, false},
        {"https://zorvi.app/auth/callback", true, false},
        {"asset://shell.localhost/index.html", true, false},
        {"asset://shell.localhost/index.html?retry=x", true, false},
        // Only the asset scheme with the asset host serves the shell's pages; shell.localhost is
        // loopback over http(s), and any other asset host is no page of the shell's.
        {"asset://other/x", false, false},
        {"asset:shell.localhost", false, false},
        {"https://shell.localhost/anything", false, true},
        {"http://shell.localhost:47811/", false, true},
        {"blob:https://zorvi.app/0b1c", true, false},
        {"data:text/html,hi", true, false},
        {"about:blank", true, false},
        {"https://zorvi.app/index.html", false, true},
        {"https://example.com/", false, true},
        {"http://zorvi.app/app", false, true},
        {"mailto:someone@example.com", false, true},
        {"tel:+123", false, true},
        {"file:///etc/passwd", false, false},
        {"ftp://example.com/x", false, false},
        {"zorvi://open?path=/app", false, false},
    };
    for (const auto &c : cases) {
        opener->opened.clear();
        EXPECT_EQ(zorvi::handle_navigation(*app, url(c.url)), c.allowed) << c.url;
        // Exactly one open for a handed-off URL, and none otherwise.
        EXPECT_EQ(opener->opened.size(), c.handed_to_browser ? 1u : 0u) << c.url;
        if (c.handed_to_browser && !opener->opened.empty()) {
            // The opener receives the parsed URL's serialised form, not the raw text.
            EXPECT_EQ(opener->opened[0], url(c.url).href());
        }
    }
    // No case, allowed or not, writes a log record.
    EXPECT_TRUE(logger.take().empty());
}

// The page carries a space and an escape so the round trip can be checked. href() serialises the
// page, and the retry parameter must decode back to that exact string.
TEST_F(WindowRules, AFailedApplicationPageShowsTheOfflineNoticeThatRetriesIt) {
    const char *page = "https://zorvi.app/app/inbox?q=a b&x=%41#top";
    auto shown = zorvi::handle_load_failed(url(page));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, fw::StartLocation::Kind::app);
    // shown->value is relative to the asset host's root, so it resolves to the offline page.
    auto offline = url("asset://shell.localhost/" + shown->value);
    EXPECT_EQ(offline.pathname(), "/index.html");
    EXPECT_TRUE(zorvi::handle_navigation(*app, offline));
    EXPECT_EQ(fw::url::query_pairs(offline), (fw::url::Pairs{{"retry", url(page).href()}}))
        << "the start page gets the failed page back exactly";

    // Only pages of the application get the notice. The origin's index.html, other hosts, the
    // offline page itself and about:blank give an empty result.
    for (const char *other : {"https://zorvi.app/index.html", "https://example.com/app",
                              "asset://shell.localhost/index.html", "about:blank"}) {
        EXPECT_FALSE(zorvi::handle_load_failed(url(other))) << other;
    }
}

// Only https on the default port passes, whether 443 is written or left out. A different scheme,
// port, subdomain or host is refused.
TEST_F(WindowRules, OnlyTheApplicationsOriginMayAskForCredentials) {
    EXPECT_TRUE(zorvi::allows_authentication(url("https://zorvi.app")));
    EXPECT_TRUE(zorvi::allows_authentication(url("https://zorvi.app:443/")));
    for (const char *other : {"http://zorvi.app", "https://zorvi.app:8443", "https://a.zorvi.app",
                              "https://example.com", "https://shell.localhost"}) {
        EXPECT_FALSE(zorvi::allows_authentication(url(other))) << other;
    }
}

// The counter is read before the calls, so the test can show that refused pop-ups consume no
// child-window number.
TEST_F(WindowRules, ExternalPopUpGoesToTheBrowserAndOpensNoWindow) {
    auto before = zorvi::child_window_counter.load();
    auto response = zorvi::handle_new_window(*app, url("https://example.com/x"), {});
    EXPECT_FALSE(response.window);
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.com/x"});
    // These open no window and are not handed to the opener either, so the single recorded open is
    // still the first one.
    for (const char *silent : {"about:blank", "blob:https://zorvi.app/1", "file:///x"}) {
        EXPECT_FALSE(zorvi::handle_new_window(*app, url(silent), {}).window) << silent;
    }
    EXPECT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(zorvi::child_window_counter.load(), before) << "refusals use no number";
}

// A failing opener is not propagated. It becomes one error record under "zorvi::window", quoting
// the serialised URL (the space as %20) and the opener's error text.
TEST_F(WindowRules, AFailedExternalOpenIsLogged) {
    opener->refuse = true;
    zorvi::open_in_browser(*app, url("https://example.com/a b"));
    EXPECT_EQ(logger.take(),
              (std::vector<zorvi::testing::LogLine>{
                  {fw::log::Level::error, "zorvi::window",
                   "could not open https://example.com/a%20b in the browser: no handler"}}));
}

} // namespace
