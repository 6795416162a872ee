// The navigation policy as the web view and the navigation guard ask for it, what the guard
// reports of the page, failed loads, and the navigations the window is asked for.
#include "platform/gtk/window_navigation.hpp"

#include <chrono>
#include <fmt/format.h>

#include "core/guarded.hpp"
#include "core/log.hpp"
#include "platform/gtk/navigation_channel.hpp"

namespace fw::gtk {

namespace {

constexpr const char *log_target = "fw::navigation";

// How long a navigation of the series may go unanswered before the next one starts. The request
// of one that has started is long gone by then.
constexpr std::chrono::seconds navigation_answer_time{5};

std::string document_of(const url::Url &url) { return std::string(url.href_without_fragment()); }

// GDK numbers the middle mouse button 2.
constexpr guint middle_button = 2;

bool asks_for_new_window(WebKitNavigationAction *action) {
    if (webkit_navigation_action_get_navigation_type(action) !=
        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        return false;
    }
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    return webkit_navigation_action_get_mouse_button(action) == middle_button ||
           (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

navigation::Cause cause_of(WebKitNavigationAction *action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return navigation::Cause::link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return navigation::Cause::form;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return navigation::Cause::form_again;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return navigation::Cause::history;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return navigation::Cause::reload;
    default:
        return navigation::Cause::other;
    }
}

// The policy's URLs, the judged ones remembered, and the committed page are compared in the URL
// parser's serialisation.
std::optional<std::string> normalised(std::string_view uri) {
    auto parsed = url::parse(uri);
    if (!parsed) return std::nullopt;
    return parsed->href();
}

std::optional<std::string> maybe_string(GVariant *maybe) {
    std::optional<std::string> text;
    if (GVariant *inner = g_variant_get_maybe(maybe)) {
        text = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
    }
    return text;
}

std::optional<navigation::Report> decode_report(GVariant *parameters) {
    using Kind = navigation::Report::Kind;
    if (!parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(navigation_channel::report_format))) {
        return std::nullopt;
    }
    guchar kind = 0;
    guint32 turn = 0;
    const char *url = nullptr;
    GVariant *target = nullptr, *submitter_target = nullptr, *base_target = nullptr;
    g_variant_get(parameters, "(yu&s@ms@ms@ms)", &kind, &turn, &url, &target, &submitter_target,
                  &base_target);
    navigation::Report report;
    report.turn = turn;
    report.url = url;
    report.target = maybe_string(target);
    report.submitter_target = maybe_string(submitter_target);
    report.base_target = maybe_string(base_target);
    g_variant_unref(target);
    g_variant_unref(submitter_target);
    g_variant_unref(base_target);
    if (kind > static_cast<guchar>(Kind::turn_ended)) return std::nullopt;
    report.kind = static_cast<Kind>(kind);
    return report;
}

// Failures to reach a site: no connection, a name that does not resolve, a broken or reset
// connection, TLS, an answer that is not HTTP.
bool is_network_failure(const GError *error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) return error->code != WEBKIT_NETWORK_ERROR_CANCELLED;
    return error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
           error->domain == G_TLS_ERROR || error->domain == SOUP_SESSION_ERROR;
}

// Not failures: WebKit shows nothing for them, and neither does the shell.
bool is_cancellation(const GError *error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

} // namespace

std::string start_uri(const StartLocation &start) {
    return start.kind == StartLocation::Kind::app
               ? fmt::format("{}://{}/{}", asset_scheme, asset_host, start.value)
               : start.value;
}

WindowNavigation::WindowNavigation(NavigationHost &host, std::string label,
                                   NavigationHandler on_navigation,
                                   LoadFailedHandler on_load_failed)
    : host_(host), label_(std::move(label)), on_navigation_(std::move(on_navigation)),
      on_load_failed_(std::move(on_load_failed)), top_level_(std::string(asset_scheme)),
      hand_offs_(label_) {}

// ---- judging ----

// WebKit asks here for the navigations of frames and of the top-level document alike, and names
// neither. The navigation guard in the web process sees each request of the top-level document
// before it leaves and has it judged (allows_document). Judging here instead, where WebKit has not
// started the navigation yet, keeps the page's other loads alive when the navigation is refused;
// that is done where the navigation can only be the top-level document's.
bool WindowNavigation::decide(WebKitNavigationPolicyDecision *decision) {
    auto *action = webkit_navigation_policy_decision_get_navigation_action(decision);
    auto *request = webkit_navigation_action_get_request(action);
    const char *uri_text = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string_view uri = uri_text ? uri_text : "";
    const bool user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    if (asks_for_new_window(action)) {
        // WebKit would load a middle-, Ctrl- or Shift-clicked link in place; like a targeted link
        // it is a request for a new window.
        if (auto parsed = url::parse(uri)) host_.open_new_window(std::move(*parsed), user_gesture);
        return false;
    }
    switch (top_level_.classify({cause_of(action), uri, user_gesture})) {
    case navigation::Verdict::top_level:
        return judge(uri, user_gesture);
    case navigation::Verdict::unsure:
        return true; // the guard judges it if it is the top-level document's
    case navigation::Verdict::refused:
        refuse_unguarded(uri);
        return false;
    }
    return false;
}

// The policy's verdict depends on the URL alone: one already allowed is not put to it again. A
// policy that fails refuses.
bool WindowNavigation::judge(std::string_view uri, bool user_activated) {
    auto parsed = url::parse(uri);
    if (!parsed) return false;
    const std::string href = parsed->href();
    if (top_level_.allowed_before(href)) return true;
    if (!on_navigation_) return true;
    // The handler may close this window; keep it alive until the answer is given.
    auto alive = host_.keep_alive();
    const bool allowed = with_hand_offs(user_activated, [&] {
        return call_guarded(
            "the navigation policy", [&] { return on_navigation_(*parsed); }, false);
    });
    if (allowed) top_level_.allowed(href);
    return allowed;
}

bool WindowNavigation::allows_document(std::string_view uri) {
    if (auto parsed = url::parse(uri)) series_.requesting(document_of(*parsed));
    return judge(uri, top_level_.request_follows_user(uri));
}

// Nothing stops a request of a page whose process has no guard once the page is shown: none is
// shown. An application page that cannot be shown is replaced by the start page's notice.
void WindowNavigation::refuse_unguarded(std::string_view uri) {
    if (auto why = top_level_.take_unguarded_notice()) {
        FW_LOG(log::Level::warn, log_target, "the window {} refuses every page from the web: {}",
               label_, navigation::describe(*why));
    }
    auto parsed = url::parse(uri);
    if (!parsed || !on_load_failed_) return;
    if (auto notice = on_load_failed_(*parsed)) {
        host_.later([this, uri = start_uri(*notice)] { host_.load(uri); });
    }
}

// A top-level document whose request the guard did not put to the policy is judged when its
// response arrives, before anything of it is shown.
bool WindowNavigation::decide_response(WebKitResponsePolicyDecision *decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return true;
    auto *response = webkit_response_policy_decision_get_response(decision);
    const char *uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    return judge(uri ? uri : "", false);
}

// ---- what the guard says ----

bool WindowNavigation::receive(WebKitUserMessage *message) {
    if (g_strcmp0(webkit_user_message_get_name(message), navigation_channel::report_message) != 0) {
        return false;
    }
    if (auto report = decode_report(webkit_user_message_get_parameters(message))) {
        top_level_.report(*report);
    }
    return true;
}

void WindowNavigation::attach(std::uint64_t channel) {
    channel_ = channel;
    top_level_.guard_attached();
}

void WindowNavigation::channel_closed(std::uint64_t channel) {
    if (channel_ != channel) return; // the page's process has another one by now
    channel_.reset();
    top_level_.guard_lost(navigation::GuardLoss::channel_closed);
}

// ---- the page's life ----

void WindowNavigation::committed(const char *uri) {
    committed_uri_ = uri ? uri : "";
    top_level_.committed(normalised(committed_uri_).value_or(committed_uri_));
    if (auto parsed = url::parse(committed_uri_)) start_later(series_.ended(document_of(*parsed)));
}

// Returning TRUE keeps the page the window showed in place of WebKit's error page.
gboolean WindowNavigation::load_failed(const char *failing_uri, const GError *error) {
    const bool refused = g_str_has_prefix(failing_uri, navigation_channel::refused_uri);
    std::optional<NavigationSeries::Navigation> next;
    if (refused) {
        next = series_.refused();
    } else if (auto ended = url::parse(failing_uri ? failing_uri : "")) {
        next = series_.ended(document_of(*ended));
    }
    // After the page that replaces a failed one, if any: the next navigation loads over it.
    const gboolean handled = failed_load_handled(failing_uri, error, refused);
    start_later(std::move(next));
    return handled;
}

gboolean WindowNavigation::failed_load_handled(const char *failing_uri, const GError *error,
                                               bool refused) {
    if (is_cancellation(error)) return FALSE;
    if (refused) return TRUE;
    // WebKit refuses some redirects itself (to other schemes, to FTP, to ports it keeps closed);
    // like the policy's own refusals they leave the page as it was.
    if (!is_network_failure(error)) return TRUE;
    auto failed = url::parse(failing_uri ? failing_uri : "");
    if (!failed || !on_load_failed_) return FALSE;
    auto replacement = on_load_failed_(*failed);
    if (!replacement) return FALSE;
    // Once WebKit is done with the failed load.
    host_.later([this, uri = start_uri(*replacement)] { host_.load(uri); });
    return TRUE;
}

// A new process announces the page again before it loads.
void WindowNavigation::process_ended() {
    channel_.reset();
    top_level_.guard_lost(navigation::GuardLoss::not_connected);
}

// ---- navigations the window asks for ----

// A web view cancels a load when the next one starts, often before the first one's request has
// left: of a quick series (links handed over together by other launches) only the last would
// reach the server. Each waits for the one before.
void WindowNavigation::navigate(const url::Url &url) {
    if (auto now = series_.ask({url.href(), document_of(url)})) start(*now);
}

void WindowNavigation::start(const NavigationSeries::Navigation &navigation) {
    host_.load(navigation.href);
    // A navigation that gets no answer (a policy that ignores it, a page that changes only its
    // fragment, a web process that is gone) does not hold up the next one for ever. Only the
    // last one started can be overdue: the timer of the one before goes.
    answer_timer_ = add_timeout(navigation_answer_time, "the navigation answer timer",
                                [this, serial = series_.serial()] {
                                    auto alive = host_.keep_alive();
                                    if (auto next = series_.overdue(serial)) start(*next);
                                    return gboolean(G_SOURCE_REMOVE);
                                });
}

void WindowNavigation::start_later(std::optional<NavigationSeries::Navigation> navigation) {
    if (!navigation) return;
    host_.later([this, navigation = std::move(*navigation)] { start(navigation); });
}

// ---- hand-offs ----

void WindowNavigation::report_dropped_hand_offs() {
    if (auto line = hand_offs_.report(HandOffLimit::Clock::now())) {
        FW_LOG(log::Level::warn, log_target, "{}", *line);
    }
    // Drops within the second after a line wait for the next one.
    if (hand_offs_.has_unreported() && !report_timer_.active()) {
        report_timer_ = add_timeout(
            std::chrono::duration_cast<std::chrono::milliseconds>(HandOffLimit::line_interval),
            "the hand-off report timer", [this] { return report_due(); });
    }
}

gboolean WindowNavigation::report_due() {
    if (auto line = hand_offs_.report(HandOffLimit::Clock::now())) {
        FW_LOG(log::Level::warn, log_target, "{}", *line);
    }
    return hand_offs_.has_unreported() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void WindowNavigation::window_closed() {
    answer_timer_.reset();
    report_timer_.reset();
    if (auto line = hand_offs_.report(std::nullopt)) {
        FW_LOG(log::Level::warn, log_target, "{}", *line);
    }
}

} // namespace fw::gtk
