// Which navigations of a window are its top-level document's, from what the web view and the guard
// report: a table of the page's events, each followed by the navigations the web view asks about.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "navigation/top_level.hpp"

namespace {

namespace nav = fw::navigation;
using nav::Cause;
using nav::Verdict;
using Kind = nav::Report::Kind;

// ---- the page's events ----

struct Commit {};
// Attach and Lose carry no data. apply turns Attach into guard_attached and Lose into guard_lost
// with the channel_closed reason, while Commit commits the page URL with no report.
struct Attach {};
struct Lose {};
using Event = std::variant<Commit, Attach, Lose, nav::Report>;

// Only kind and turn are set and every other field keeps its default. The frames, new_document and
// turn_ended reports rely on that, with turn 0 unless one is given.
nav::Report report(Kind kind, std::uint32_t turn = 0) {
    nav::Report r;
    r.kind = kind;
    r.turn = turn;
    return r;
}

// Built once at namespace scope and copied into each case that lists them. After frames, a user's
// link or form no longer counts as the document's unless the guard reported a matching activation.
const Event new_document = report(Kind::new_document);
const Event frames = report(Kind::frames);

// Per the cases, the end of a turn forgets only that turn's activations. A link reported in turn 7
// followed by ended(7) makes the later click unsure, while a link in turn 8 followed by ended(7)
// still makes it top_level.
Event ended(std::uint32_t turn) { return report(Kind::turn_ended, turn); }

// Turn 1 is used unless given. An absent target and an empty target differ as values, but the
// cases expect both to fall back to the base target: link(outside, {}, "f1") and link(outside, "",
// "f1") are both unsure.
Event link(std::string url, std::optional<std::string> target = {},
           std::optional<std::string> base = {}, std::uint32_t turn = 1) {
    auto r = report(Kind::link, turn);
    r.url = std::move(url);
    r.target = std::move(target);
    r.base_target = std::move(base);
    return r;
}

// Always reported in turn 1. The cases show a submitter's formtarget winning over the form's
// target, and an empty submitter value meaning the form's own document, even with target and base
// both "f1". The query is not compared: a report of ?old=1 matches a question about ?q=v.
Event form(std::string url, std::optional<std::string> target = {},
           std::optional<std::string> submitter = {}, std::optional<std::string> base = {}) {
    auto r = report(Kind::form, 1);
    r.url = std::move(url);
    r.target = std::move(target);
    r.submitter_target = std::move(submitter);
    r.base_target = std::move(base);
    return r;
}

// ---- the web view's questions ----

struct Ask {
    // One question to classify. user tells whether a user's action started the navigation and is
    // false unless given; expected is the verdict the case demands.
    Cause cause;
    const char *url;
    bool user = false;
    Verdict expected;
};

// page is the URL that guarded_document and the Commit event commit. outside is a URL of another
// site, the usual target of the questions.
constexpr const char *page = "https://app.example/app/next";
constexpr const char *outside = "https://outside.example/page";

// by_user and by_script differ only in the user flag they set.
Ask by_user(Cause cause, const char *url, Verdict expected) { return {cause, url, true, expected}; }
Ask by_script(Cause cause, const char *url, Verdict expected) {
    return {cause, url, false, expected};
}

// events are applied in order on top of guarded_document, then asks are classified in order
// against the same object, so one question can use up what a later one would have matched.
struct Case {
    const char *what;
    std::vector<Event> events;
    std::vector<Ask> asks;
};

// Every case starts with a guarded page whose document has been committed and reported.
std::vector<Case> cases() {
    // Order inside a case matters. In "an activation belongs to one navigation", the second
    // identical user link is unsure because the first one already took the reported link.
    return {
        // Without frames, what the user starts is the document's.
        {"no frames: the user's link", {}, {by_user(Cause::link, outside, Verdict::top_level)}},
        {"no frames: the user's form", {}, {by_user(Cause::form, outside, Verdict::top_level)}},
        {"no frames: reload and history",
         {},
         {by_script(Cause::reload, page, Verdict::top_level),
          by_script(Cause::history, page, Verdict::top_level),
          by_script(Cause::form_again, page, Verdict::top_level)}},
        {"no frames: a script's click nobody reported (a frame made in that script)",
         {},
         {by_script(Cause::link, outside, Verdict::unsure),
          by_script(Cause::form, outside, Verdict::unsure)}},
        {"no frames: a script's location change or a frame's first load",
         {},
         {by_user(Cause::other, outside, Verdict::unsure)}},
        // A frame that runs no script (sandboxed, or a CSP sandbox) is known from its request or
        // from the document: its own links and forms are never judged.
        {"the only frame, script-less: its link and its POST",
         {frames},
         {by_user(Cause::link, outside, Verdict::unsure),
          by_user(Cause::form, outside, Verdict::unsure),
          by_script(Cause::reload, outside, Verdict::unsure),
          by_script(Cause::history, outside, Verdict::unsure)}},
        {"frames reported twice (a frame beside another)",
         {frames, frames},
         {by_user(Cause::link, outside, Verdict::unsure)}},
        // The document's own activations, with frames beside them.
        {"the document's link beside a frame",
         {frames, link(outside)},
         {by_user(Cause::link, outside, Verdict::top_level)}},
        {"a script's click on the document's link",
         {frames, link(outside)},
         {by_script(Cause::link, outside, Verdict::top_level)}},
        {"the document's form: its query is the form's fields",
         {frames, form("https://outside.example/form?old=1")},
         {by_user(Cause::form, "https://outside.example/form?q=v", Verdict::top_level)}},
        {"an activation belongs to one navigation",
         {frames, link(outside)},
         {by_user(Cause::link, outside, Verdict::top_level),
          by_user(Cause::link, outside, Verdict::unsure)}},
        {"another navigation keeps the activation for its own",
         {frames, link(outside)},
         {by_script(Cause::other, page, Verdict::unsure),
          by_user(Cause::link, outside, Verdict::top_level)}},
        {"a link's activation is no form's",
         {frames, link(outside)},
         {by_user(Cause::form, outside, Verdict::unsure)}},
        {"a link to elsewhere: the frame's click to this URL is the frame's",
         {frames, link(page)},
         {by_user(Cause::link, outside, Verdict::unsure)}},
        // A click the page cancelled is not reported; an activation whose turn is over (its
        // navigation never came) is forgotten, so a frame's later click to that URL is the frame's.
        {"an activation whose turn ended",
         {frames, link(outside, {}, {}, 7), ended(7)},
         {by_user(Cause::link, outside, Verdict::unsure)}},
        {"the end of an earlier turn keeps a later activation",
         {frames, link(outside, {}, {}, 8), ended(7)},
         {by_user(Cause::link, outside, Verdict::top_level)}},
        {"a new document forgets the old one's activation and frames",
         {frames, link(outside), new_document},
         {by_script(Cause::link, outside, Verdict::unsure),
          by_user(Cause::link, outside, Verdict::top_level)}},
        // Targets: the element's own, else the first <base target>.
        {"<base target> naming a frame: the link is the frame's",
         {frames, link(outside, {}, "f1")},
         {by_user(Cause::link, outside, Verdict::unsure)}},
        {"<base target> naming a frame: the form is the frame's",
         {frames, form(outside, {}, {}, "f1")},
         {by_user(Cause::form, outside, Verdict::unsure)}},
        {"the link's own _self over <base target>",
         {frames, link(outside, "_self", "f1")},
         {by_user(Cause::link, outside, Verdict::top_level)}},
        {"an empty target with <base target>: WebKit takes the base",
         {frames, link(outside, "", "f1")},
         {by_user(Cause::link, outside, Verdict::unsure)}},
        {"<base target> naming the document itself",
         {frames, link(outside, {}, "_TOP")},
         {by_user(Cause::link, outside, Verdict::top_level)}},
        {"a link aimed at a frame by name",
         {frames, link(outside, "f1")},
         {by_user(Cause::link, outside, Verdict::unsure)}},
        {"_parent and _top lead the top-level document to itself",
         {frames, link(outside, "_parent")},
         {by_user(Cause::link, outside, Verdict::top_level)}},
        {"a submitter's formtarget over the form's target",
         {frames, form(outside, "_self", "f1")},
         {by_user(Cause::form, outside, Verdict::unsure)}},
        {"the form's own _self over <base target>",
         {frames, form(outside, "_self", {}, "f1")},
         {by_user(Cause::form, outside, Verdict::top_level)}},
        {"an empty formtarget is the form's own document",
         {frames, form(outside, "f1", "", "f1")},
         {by_user(Cause::form, outside, Verdict::top_level)}},
        // A committed document the guard has not reported (one that runs no script).
        {"nothing known of a committed document's frames",
         {Commit{}},
         {by_user(Cause::link, outside, Verdict::unsure),
          by_script(Cause::reload, page, Verdict::unsure)}},
        // Without a guard nothing of the web loads; what the window serves itself does.
        {"a page whose process lost its guard",
         {Lose{}},
         {by_user(Cause::link, outside, Verdict::refused),
          by_script(Cause::other, page, Verdict::refused),
          by_script(Cause::other, "asset://shell.localhost/index.html?retry=x", Verdict::top_level),
          by_script(Cause::other, "about:blank", Verdict::top_level)}},
        {"the guard back (a new process)",
         {Lose{}, Attach{}, new_document},
         {by_user(Cause::link, outside, Verdict::top_level)}},
    };
}

// Each check is independent, but a variant holds exactly one alternative, so each event makes
// exactly one call.
void apply(nav::TopLevelNavigations &top, const Event &event) {
    if (std::holds_alternative<Commit>(event)) top.committed(page);
    if (std::holds_alternative<Attach>(event)) top.guard_attached();
    if (std::holds_alternative<Lose>(event)) top.guard_lost(nav::GuardLoss::channel_closed);
    if (auto *r = std::get_if<nav::Report>(&event)) top.report(*r);
}

// Attach, then commit, then report a new document: the state in which every case starts.
// Committing before attaching would describe a document the guard never saw.
nav::TopLevelNavigations guarded_document() {
    // "asset" is the scheme the window serves itself. The lost-guard case expects asset: URLs and
    // about:blank to stay top_level while web URLs are refused.
    nav::TopLevelNavigations top("asset");
    top.guard_attached();
    top.committed(page);
    top.report(report(Kind::new_document));
    return top;
}

// A fresh object per case keeps one case's activations and frames from reaching the next. n
// numbers the questions in failure messages.
TEST(TopLevelNavigations, TellsTheDocumentsNavigationsFromTheFrames) {
    for (const auto &c : cases()) {
        auto top = guarded_document();
        for (const auto &event : c.events)
            apply(top, event);
        int n = 0;
        for (const auto &ask : c.asks) {
            EXPECT_EQ(top.classify({ask.cause, ask.url, ask.user}), ask.expected)
                << c.what << ", question " << ++n << " (" << ask.url << ")";
        }
    }
}

// guard_attached is never called here, so the object stays unguarded from construction and
// classify refuses the web page while still admitting the asset URL.
TEST(TopLevelNavigations, APageNotAnnouncedByAGuardLoadsNothingOfTheWeb) {
    nav::TopLevelNavigations top("asset");
    EXPECT_FALSE(top.guarded());
    EXPECT_EQ(top.classify({Cause::other, "asset://shell.localhost/index.html"}),
              Verdict::top_level);
    EXPECT_EQ(top.classify({Cause::other, page}), Verdict::refused);
    // The reason is logged once for each time the guard goes missing.
    EXPECT_EQ(top.take_unguarded_notice(), nav::GuardLoss::not_connected);
    EXPECT_EQ(top.take_unguarded_notice(), std::nullopt);
    // Attaching clears nothing to report: no notice follows it.
    top.guard_attached();
    EXPECT_EQ(top.take_unguarded_notice(), std::nullopt);
    top.guard_lost(nav::GuardLoss::channel_closed);
    // A loss while already lost keeps the first reason, so the notice still says channel_closed.
    top.guard_lost(nav::GuardLoss::not_connected); // already lost: the first reason stays
    EXPECT_EQ(top.take_unguarded_notice(), nav::GuardLoss::channel_closed);
    EXPECT_NE(nav::describe(nav::GuardLoss::not_connected).find("navigation guard"),
              std::string_view::npos);
}

TEST(TopLevelNavigations, ARequestContinuesTheUsersNavigationOnlyForItsURL) {
    auto top = guarded_document();
    top.report(report(Kind::frames));
    // With frames reported and no matching activation, even the user's link is unsure. The "#top"
    // fragment is not part of the URL that the next line checks.
    EXPECT_EQ(top.classify({Cause::link, "https://app.example/app/x#top", true}), Verdict::unsure);
    // The request for the same URL without its fragment continues the user's navigation; a request
    // for another URL does not.
    EXPECT_TRUE(top.request_follows_user("https://app.example/app/x"));
    EXPECT_FALSE(top.request_follows_user("https://outside.example/redirected"));
    EXPECT_EQ(top.classify({Cause::other, "https://app.example/app/x", false}), Verdict::unsure);
    // After the script-started question about the same URL, that request no longer counts as the
    // user's.
    EXPECT_FALSE(top.request_follows_user("https://app.example/app/x"));
}

TEST(TopLevelNavigations, RemembersWhatThePolicyLetIn) {
    auto top = guarded_document();
    // The remembered URL is compared without its fragment: #a covers #b, but another path is not
    // covered.
    top.allowed("https://app.example/app#a");
    EXPECT_TRUE(top.allowed_before("https://app.example/app#b"));
    EXPECT_FALSE(top.allowed_before("https://app.example/app/other"));
    top.committed("https://app.example/app");
    // The committed URL equals the allowed one minus its fragment, so the commit counts as
    // allowed. The blob: URL was never passed to allowed, so it does not.
    EXPECT_TRUE(top.committed_was_allowed());
    top.committed("blob:https://app.example/1234");
    EXPECT_FALSE(top.committed_was_allowed());
}

// role_of works from an optional destination name, the request URI, the URI it was redirected from
// and the page's URI. A named "document" is the top-level request; "iframe", "frame", "object" and
// "embed" are frame documents; any other name is a subresource.
TEST(RequestRole, TellsTheTopLevelDocumentsRequestsFromFramesAndSubresources) {
    using nav::RequestRole;
    struct Case {
        const char *what;
        std::optional<std::string_view> dest;
        std::string_view uri;
        std::optional<std::string_view> redirected_from;
        std::string_view page_uri;
        RequestRole role;
    };
    const Case table[] = {
        {"named document",
         "document",
         "https://a/x",
         {},
         "https://a/x",
         RequestRole::top_level_document},
        {"named frame", "iframe", "https://a/x", {}, "https://a/x", RequestRole::frame_document},
        {"a frameset's frame",
         "frame",
         "https://a/f",
         {},
         "https://a/x",
         RequestRole::frame_document},
        {"an object's document",
         "object",
         "https://a/o",
         {},
         "https://a/x",
         RequestRole::frame_document},
        {"an embed's document",
         "embed",
         "https://a/e",
         {},
         "https://a/x",
         RequestRole::frame_document},
        {"named subresource", "empty", "https://a/x", {}, "https://a/x", RequestRole::other},
        {"an image", "image", "https://a/i.png", {}, "https://a/x", RequestRole::other},
        // Without the header (plain http, other schemes) the page's URI tells.
        {"unnamed, the page's provisional URI",
         {},
         "http://b/x",
         {},
         "http://b/x",
         RequestRole::top_level_document},
        {"unnamed, another URI: perhaps a frame",
         {},
         "http://b/frame",
         {},
         "http://b/x",
         RequestRole::frame_document},
        {"a srcdoc frame", {}, "about:srcdoc", {}, "http://b/x", RequestRole::frame_document},
        {"unnamed mailto", {}, "mailto:a@b", {}, "mailto:a@b", RequestRole::top_level_document},
        {"unnamed redirect of the page's URI",
         {},
         "http://c/",
         "http://b/x",
         "http://b/x",
         RequestRole::top_level_document},
        {"unnamed redirect of another URI",
         {},
         "http://c/",
         "http://b/y",
         "http://b/x",
         RequestRole::frame_document},
        {"named redirect", "document", "http://c/", "https://b/x", "https://b/z",
         RequestRole::top_level_document},
        {"no page URI yet", {}, "http://b/x", {}, "", RequestRole::frame_document},
    };
    // The braces fill the request description in the order dest, uri, redirected_from, page_uri.
    for (const auto &c : table) {
        EXPECT_EQ(nav::role_of({c.dest, c.uri, c.redirected_from, c.page_uri}), c.role) << c.what;
    }
}

} // namespace
