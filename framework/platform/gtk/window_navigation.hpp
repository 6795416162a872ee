#pragma once
// A window's navigation on WebKitGTK: the policies' questions as the web view and the navigation
// guard ask them, what the guard reports of the page, failed loads, the navigations the window is
// asked for, and the window's hand-offs to the default handler. It owns the window's judging
// state; the window connects the web view's signals to it and does for it what it asks of its
// NavigationHost. Only platform/gtk includes this.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

#include "core/hand_off.hpp"
#include "core/window.hpp"
#include "navigation/top_level.hpp"
#include "platform/gtk/callbacks.hpp"
#include "platform/gtk/navigation_series.hpp"
#include "url/url.hpp"

namespace fw::gtk {

/// The URI a web view loads for a start location.
std::string start_uri(const StartLocation &start);

/// What a window's navigation asks of its window. Main thread only.
class NavigationHost {
  public:
    virtual ~NavigationHost() = default;
    /// Loads `uri` in the window's web view now.
    virtual void load(const std::string &uri) = 0;
    /// Runs `task` once WebKit is done with what it is handling now, if the window is still open
    /// then.
    virtual void later(std::function<void()> task) = 0;
    /// A clicked link asks for a new window (middle button, Ctrl or Shift): the new-window policy
    /// decides.
    virtual void open_new_window(url::Url url, bool user_gesture) = 0;
    /// Keeps the window alive while the holder lives: a policy may close it.
    virtual std::shared_ptr<void> keep_alive() = 0;
};

class WindowNavigation {
  public:
    /// The policy (`on_navigation`) and the page that replaces a failed one (`on_load_failed`)
    /// come from the window's builder; either may be empty.
    WindowNavigation(NavigationHost &host, std::string label, NavigationHandler on_navigation,
                     LoadFailedHandler on_load_failed);
    ~WindowNavigation() = default;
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
    /// The page's web process has ended; its guard went with it.
    void process_ended();
    /// The page the window shows, as committed.
    const std::string &committed_uri() const { return committed_uri_; }
    /// Whether the navigation policy let the committed page in.
    bool committed_was_allowed() const { return top_level_.committed_was_allowed(); }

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
    /// The window has closed: nothing of it runs any more, and the last count of dropped
    /// hand-offs goes to the log.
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
    gboolean report_due();

    NavigationHost &host_;
    std::string label_;
    NavigationHandler on_navigation_;
    LoadFailedHandler on_load_failed_;
    navigation::TopLevelNavigations top_level_;
    HandOffLimit hand_offs_;
    ScopedSource report_timer_;
    std::optional<std::uint64_t> channel_;
    std::string committed_uri_;
    NavigationSeries series_;
    // The last navigation of the series that has started has this long to be answered.
    ScopedSource answer_timer_;
};

} // namespace fw::gtk
