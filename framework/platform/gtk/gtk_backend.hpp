#pragma once
// The GTK 3 + WebKitGTK 4.1 backend's own types, shared by its files: the backend (event loop, web
// context, window registry) and the window with its web view. Only platform/gtk includes this.
#include <filesystem>
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

#include "core/page_bridge.hpp"
#include "platform/backend.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_navigation.hpp"
#include "platform/gtk/navigation_channel.hpp"
#include "platform/linux/unique_fd.hpp"

namespace fw::gtk {

using user_script_ptr = handle<WebKitUserScript, webkit_user_script_unref>;
using soup_headers_ptr = handle<SoupMessageHeaders, soup_message_headers_unref>;
using feature_list_ptr = handle<WebKitFeatureList, webkit_feature_list_unref>;

class GtkBackend;

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
  public:
    GtkWindowImpl(GtkBackend &backend, AppHandle app, WindowAttributes attrs)
        : Window(std::move(app), attrs.label), backend_(backend), attrs_(std::move(attrs)),
          navigation_(*this, attrs_.label), dropped_calls_(attrs_.label) {}
    ~GtkWindowImpl() override;
    GtkWindowImpl(const GtkWindowImpl &) = delete;
    GtkWindowImpl &operator=(const GtkWindowImpl &) = delete;

    Result<> create(WebKitWebContext *context);

    WebKitWebView *view() const { return view_; }
    const WindowAttributes &attributes() const { return attrs_; }
    void report_download(DownloadEvent &event) {
        if (attrs_.on_download) (*attrs_.on_download)(*this, event);
    }
    bool download_handler_allows(DownloadEvent &event) {
        return attrs_.on_download ? (*attrs_.on_download)(*this, event) : true;
    }
    WindowNavigation &navigation() { return navigation_; }

  private:
    friend class WindowNavigation;

    Result<> show_impl() override;
    Result<> hide_impl() override;
    Result<> unminimize_impl() override;
    Result<> focus_impl() override;
    Result<> close_impl() override;
    Result<> navigate_impl(const url::Url &url) override;
    Result<> set_inner_size_impl(LogicalSize size) override;
    Result<> set_position_impl(LogicalPosition position) override;
    Result<bool> is_visible_impl() const override { return gtk_widget_get_visible(window_) != 0; }
    Result<std::string> current_url_impl() const override {
        const char *uri = webkit_web_view_get_uri(view_);
        return std::string(uri ? uri : "");
    }
    Result<PhysicalSize> inner_size_impl() const override;
    Result<PhysicalPosition> outer_position_impl() const override;
    Result<bool> is_maximized_impl() const override;
    Result<bool> is_minimized_impl() const override;
    Result<bool> is_fullscreen_impl() const override;
    Result<bool> is_decorated_impl() const override;
    Result<> set_inner_size_physical_impl(PhysicalSize size) override;
    Result<> set_outer_position_impl(PhysicalPosition position) override;
    Result<> maximize_impl() override;
    Result<> set_fullscreen_impl(bool fullscreen) override;
    Result<> set_decorations_impl(bool decorated) override;
    Result<std::vector<Monitor>> monitors_impl() const override;

    static gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *action, gpointer self);
    static gboolean on_load_failed(WebKitWebView *, WebKitLoadEvent, gchar *failing_uri,
                                   GError *error, gpointer self);
    static gboolean on_authenticate(WebKitWebView *, WebKitAuthenticationRequest *request,
                                    gpointer self);
    static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_user_message(WebKitWebView *, WebKitUserMessage *message, gpointer self);
    static void on_ready_to_show(WebKitWebView *view, gpointer self);
    static void on_web_close(WebKitWebView *, gpointer self);
    static void on_destroy(GtkWidget *, gpointer self);
    static gboolean on_configure(GtkWidget *, GdkEventConfigure *event, gpointer self);
    static gboolean on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer self);
    static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self);
    void add_page_bridge(WebKitUserContentManager *content);
    static gboolean on_page_call(WebKitUserContentManager *, JSCValue *message,
                                 WebKitScriptMessageReply *reply, gpointer self);
    // Writes the count of dropped calls not yet reported; run when the window goes.
    void finish_page_bridge();
    int scale() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

    GtkWidget *create_popup(WebKitNavigationAction *action);
    // `action`: WebKit's pop-up request, or none for a link that asks for a new window.
    GtkWidget *open_popup(url::Url url, WebKitNavigationAction *action, bool user_gesture);
    /// Loads `uri` once WebKit is done with what it is handling now.
    void load_later(std::string uri);

    GtkBackend &backend_;
    WindowAttributes attrs_;
    GtkWidget *window_ = nullptr;   // owned by GTK's toplevel list until destroyed
    WebKitWebView *view_ = nullptr; // owned by window_
    GdkWindowState state_ = GdkWindowState(0);
    // The geometry last reported in window events; a position only once the window is mapped.
    std::optional<PhysicalSize> last_size_;
    std::optional<PhysicalPosition> last_position_;
    WindowNavigation navigation_;
    DroppedCallReport dropped_calls_;
};

/// The UI's end of one web process's navigation channel (see navigation_channel.hpp): questions
/// are answered on the main thread as they arrive; an answer the socket cannot take at once is
/// sent once it can.
class NavigationChannel {
  public:
    NavigationChannel(GtkBackend &backend, std::uint64_t id, platform::linux_os::UniqueFd fd);
    ~NavigationChannel();
    NavigationChannel(const NavigationChannel &) = delete;
    NavigationChannel &operator=(const NavigationChannel &) = delete;

  private:
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
    bool answer_questions(); // false once the web process has gone
    bool answer(const navigation_channel::Question &question);
    void close();

    GtkBackend &backend_;
    std::uint64_t id_;
    platform::linux_os::UniqueFd fd_;
    navigation_channel::AnswerQueue unsent_;
    guint read_watch_ = 0;
    guint write_watch_ = 0;
};

class GtkBackend final : public platform::Backend {
  public:
    explicit GtkBackend(const AppContext &context) : context_(context) {}

    Result<> init();

    void post(std::function<void()> task) override;
    Result<std::shared_ptr<Window>> build_window(const AppHandle &app,
                                                 WindowAttributes attrs) override;
    std::shared_ptr<Window> find_window(std::string_view label) const override;
    int run(std::function<void()> ready) override;
    void quit(int code) override;
    void cleanup_before_exit() override { std::fflush(stdout); }
    void set_activation_token(std::string token) override { activation_token_ = std::move(token); }
    /// The launch on whose behalf windows come forward now; empty for this process's own.
    const std::string &activation_token() const { return activation_token_; }

    void window_gone(const std::string &label);
    const AppContext &app_context() const { return context_; }
    WebKitWebContext *web_context() const { return web_context_.get(); }
    const std::string &page_key() const { return page_key_; }
    GtkWindowImpl *window_for_view(WebKitWebView *view) const;
    std::shared_ptr<GtkWindowImpl> window_for_page(guint64 page_id) const;
    /// The channel has closed: the windows whose pages it served lose their guard.
    void channel_closed(std::uint64_t id, NavigationChannel *gone);

  private:
    static void serve_asset_request(WebKitURISchemeRequest *request, gpointer self);
    Result<> start_navigation_guard();
    static gboolean on_user_message(WebKitWebContext *, WebKitUserMessage *message, gpointer self);
    static void on_download_started(WebKitWebContext *, WebKitDownload *download, gpointer self);
    void set_default_icon();

    const AppContext &context_;
    gobject_ptr<WebKitWebContext> web_context_;
    std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;
    int exit_code_ = 0;
    bool running_ = false;
    std::string page_key_ = generate_page_key();
    std::string activation_token_;
    std::vector<std::unique_ptr<NavigationChannel>> navigation_channels_;
    std::uint64_t next_channel_id_ = 1;
};

/// Settings shared by every shell web view.
gobject_ptr<WebKitSettings> new_web_view_settings();

/// The URI a web view loads for a start location.
std::string start_uri(const StartLocation &start);

} // namespace fw::gtk
