#pragma once
// A window's navigation on WebKitGTK: the policies' questions as the web view and the navigation
// guard ask them, what the guard reports of the page, failed loads, the page brought back after
// its web process ended, and the window's hand-offs to the default handler. It owns the window's
// judging state; the window connects the web view's signals to it. Only platform/gtk includes
// this.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

#include "core/hand_off.hpp"
#include "navigation/restore.hpp"
#include "navigation/top_level.hpp"
#include "platform/gtk/navigation_series.hpp"
#include "url/url.hpp"

namespace fw::gtk {

class GtkWindowImpl;

class WindowNavigation {
  public:
    WindowNavigation(GtkWindowImpl &window, std::string label);
    ~WindowNavigation();
    WindowNavigation(const WindowNavigation &) = delete;
    WindowNavigation &operator=(const WindowNavigation &) = delete;

    // ---- the web view ----

    /// Loads `url` in the window, once the navigation asked for before it has been answered.
    void navigate(const url::Url &url);

    /// Whether a navigation may start.
    bool decide(WebKitNavigationPolicyDecision *decision);
    /// Whether a response may be shown.
    bool decide_response(WebKitResponsePolicyDecision *decision);
    /// TRUE when the window shows something else than WebKit's error page.
    gboolean load_failed(const char *failing_uri, const GError *error);
    void committed(const char *uri);
    /// A report of the page's guard; false for any other message.
    bool receive(WebKitUserMessage *message);
    /// The page's web process ended: what the window loads now, if anything.
    std::optional<std::string> after_process_ended();

    // ---- the guard's channel (channels are named by their number) ----

    /// The navigation policy's answer for a document request of the top-level page.
    bool allows_document(std::string_view uri);
    /// The page's process has a guard on channel `channel`.
    void attach(std::uint64_t channel);
    /// Channel `channel` has closed.
    void channel_closed(std::uint64_t channel);

    // ---- hand-offs ----

    /// Runs `policy` (which may hand a URL to the default handler) as a hand-off that the user
    /// started or not.
    template <class Policy> auto with_hand_offs(bool user_activated, Policy &&policy) {
        HandOffScope scope(hand_offs_, user_activated);
        auto result = policy();
        report_dropped_hand_offs();
        return result;
    }
    /// The window has closed: the last count of dropped hand-offs goes to the log.
    void window_closed();

  private:
    bool judge(std::string_view uri, bool user_activated);
    gboolean failed_load_handled(const char *failing_uri, const GError *error, bool refused);
    void refuse_unguarded(std::string_view uri);
    // Starts a navigation of the series now (the one before has ended), or, from a signal
    // handler, once WebKit is done with the load that ended.
    void start(const NavigationSeries::Navigation &navigation);
    void start_later(std::optional<NavigationSeries::Navigation> navigation);
    void report_dropped_hand_offs();
    static gboolean on_report_due(gpointer self);

    GtkWindowImpl &window_;
    std::string label_;
    navigation::TopLevelNavigations top_level_;
    navigation::RestoreAfterEnd restore_;
    HandOffLimit hand_offs_;
    guint report_timer_ = 0;
    std::optional<std::uint64_t> channel_;
    std::string committed_uri_;
    NavigationSeries series_;
};

} // namespace fw::gtk
