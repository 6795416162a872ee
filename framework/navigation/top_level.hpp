#pragma once
// Which of a window's navigations are its top-level document's, told from what the web view and
// the navigation guard in the page's process report. The navigation policy judges only those:
// frames follow their own links and forms. No web view's types appear here; a backend feeds the
// events in and acts on the answers.
//
// Two places can judge a top-level navigation. The web view asks about every navigation before it
// starts one, but does not say whether a frame or the top-level document navigates; judging there
// keeps the page's other loads running when the navigation is refused (the web view cancels them
// once it starts a top-level navigation). The guard sees every request of the top-level document
// before it leaves; a navigation not judged at the start is judged there. This unit says which
// navigations can be judged at the start, and remembers the policy's verdicts for the requests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::navigation {

// ---- requests, as the guard sees them in the page's process ----

/// What the guard sees of a request before it leaves.
struct RequestFacts {
    /// The request's Sec-Fetch-Dest header, when it has one.
    std::optional<std::string_view> fetch_dest;
    std::string_view uri;
    /// The URI of the response that redirected here, for a redirect.
    std::optional<std::string_view> redirected_from;
    /// The page's URI: the main frame's provisional URI while its load starts.
    std::string_view page_uri;
};

enum class RequestRole {
    top_level_document, // the document of the page's main frame: the policy judges it first
    frame_document,     // the document of a frame, or possibly one: the page has frames
    other,              // a subresource
};

/// What a request loads.
///
/// WebKit names the request's destination ("document" for the main frame; "iframe", "frame",
/// "object" or "embed" for the documents of frames) only for potentially trustworthy URLs. Without
/// that header the page's URI tells the main frame's document: it holds the main frame's
/// provisional URI when its load starts, and on a redirect the URI that redirected (it moves only
/// after the request has been seen). A frame loading exactly the URI the main frame was last
/// refused is taken for the main frame; that errs towards judging. Any other request without the
/// header may load a frame's document.
RequestRole role_of(const RequestFacts &request);

// ---- the page's reports ----

/// What the guard reports of the page, in the order the page did it. The reports travel with the
/// page's own navigation requests to the web view, so each arrives before every navigation that
/// follows it.
struct Report {
    enum class Kind : std::uint8_t {
        new_document, // the top-level document was replaced; it has no frames yet
        frames,       // the top-level document has, or is about to have, a frame
        link,         // the document follows one of its links: the user's or a script's click
        form,         // the document submits one of its forms
        turn_ended,   // the page's event-loop turn of activation `turn` is over
    };
    Kind kind = Kind::new_document;
    /// link, form, turn_ended: the activation's number, counted by the page's guard.
    std::uint32_t turn = 0;
    /// link, form: where it leads (the link's URL, the form's action).
    std::string url;
    /// link: the link's target attribute; form: the form's target attribute.
    std::optional<std::string> target;
    /// form: the submitting button's formtarget attribute.
    std::optional<std::string> submitter_target;
    /// link, form: the target attribute of the document's first <base> element that has one.
    std::optional<std::string> base_target;
};

/// Whether the link or form of `report` navigates its own document (the top-level one), not a
/// frame or another window: its effective target names that document.
///
/// HTML takes a link's target attribute when the link has one and the first <base target>
/// otherwise; WebKit takes the base target for an empty attribute too. A link counts as the
/// document's own only when both readings agree. A form's target is its submitter's formtarget,
/// else its own target, else the base target.
bool targets_own_document(const Report &report);

// ---- the window's side ----

/// How the web view says a navigation started.
enum class Cause { link, form, form_again, history, reload, other };

/// A navigation the web view is about to start.
struct Action {
    Cause cause = Cause::other;
    /// The URL as the backend serialises it, the same way as the reports' and the requests'.
    std::string_view url;
    /// Whether the web view counts it as started by the user (a click, a key).
    bool user_gesture = false;
};

enum class Verdict {
    top_level, // the top-level document's: the policy judges it now, before it starts
    unsure,    // perhaps a frame's: it goes on, and the guard judges it if it is the top-level's
    refused,   // the page's process has no guard, and the window cannot judge it alone
};

/// Why a window's page has no working guard.
enum class GuardLoss {
    none,           // it has one
    not_connected,  // the page's process has not connected to the guard
    channel_closed, // the guard's channel of that process closed
};

/// The text a log line gives for `loss`.
std::string_view describe(GuardLoss loss);

/// A window's knowledge of its top-level document: whether it has frames, the activation that is
/// about to navigate it, whether the guard of its process answers, and the URLs the policy let in.
/// Main thread only.
class TopLevelNavigations {
  public:
    /// `own_scheme`: the scheme of the pages the window serves itself (no request of them leaves).
    explicit TopLevelNavigations(std::string own_scheme) : own_scheme_(std::move(own_scheme)) {}

    // -- events --

    /// The web view committed a new top-level document. Until the guard reports it, nothing is
    /// known of its frames.
    void committed(std::string_view url);
    /// A report of the page's guard.
    void report(const Report &report);
    /// The page's process has a guard that answers.
    void guard_attached();
    /// The page's process lost its guard, or ended.
    void guard_lost(GuardLoss why);

    // -- questions --

    /// Where the navigation `action` is judged. An activation of the document is forgotten once a
    /// navigation has been matched to it.
    Verdict classify(const Action &action);
    /// Whether the page's process has a guard that answers.
    bool guarded() const { return loss_ == GuardLoss::none; }
    GuardLoss loss() const { return loss_; }
    /// The first time after the guard went missing: the reason to log. Nothing otherwise.
    std::optional<GuardLoss> take_unguarded_notice();

    /// Whether the guard's request for `url` continues a navigation that the user started: the
    /// last one left to the guard, if it was the user's.
    bool request_follows_user(std::string_view url) const;

    /// The policy let `url` in as the top-level document.
    void allowed(std::string_view url) { allowed_ = without_fragment(url); }
    /// Whether the policy let `url` in last time; its verdict depends on the URL alone.
    bool allowed_before(std::string_view url) const { return without_fragment(url) == allowed_; }
    /// Whether the committed document is one the policy let in.
    bool committed_was_allowed() const { return committed_allowed_; }

    /// `url` up to its fragment.
    static std::string_view without_fragment(std::string_view url);

  private:
    enum class Frames { unknown, none, some };
    struct Activation {
        Cause cause;
        std::string key; // the URL up to its query
        std::uint32_t turn;
    };
    struct LeftToGuard {
        std::string url; // without fragment
        bool user_gesture;
    };

    bool matches_activation(const Action &action) const;
    bool shown_without_requests(std::string_view url) const;

    std::string own_scheme_;
    Frames frames_ = Frames::unknown;
    std::optional<Activation> activation_;
    std::optional<LeftToGuard> left_to_guard_;
    GuardLoss loss_ = GuardLoss::not_connected;
    bool loss_noticed_ = false;
    std::string allowed_;
    bool committed_allowed_ = false;
};

} // namespace fw::navigation
