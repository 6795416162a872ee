#pragma once
// The GTK 3 + WebKitGTK 4.1 backend: the event loop, the one web context of the application with
// the navigation guard's channels, and the registry of windows (gtk_window.hpp). Only
// platform/gtk includes this.
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <webkit2/webkit2.h>

#include "core/page_bridge.hpp"
#include "platform/backend.hpp"
#include "platform/gtk/callbacks.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/navigation_channel.hpp"
#include "platform/linux/unique_fd.hpp"

namespace fw::gtk {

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
    gboolean readable();
    gboolean writable();
    bool answer_questions(); // false once the web process has gone
    bool answer(const navigation_channel::Question &question);
    void close();
    // A watch that failed: the channel closes, and the pages it served lose their guard.
    gboolean close_after_failure();

    GtkBackend &backend_;
    std::uint64_t id_;
    platform::linux_os::UniqueFd fd_;
    navigation_channel::AnswerQueue unsent_;
    // Declared after the descriptor: they go before it closes.
    ScopedSource read_watch_;
    ScopedSource write_watch_;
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

    /// The window `label` has been destroyed: its registry entry goes (which may delete it).
    void window_gone(std::string_view label);
    const AppContext &app_context() const { return context_; }
    WebKitWebContext *web_context() const { return web_context_.get(); }
    const std::string &page_key() const { return page_key_; }
    GtkWindowImpl *window_for_view(WebKitWebView *view) const;
    std::shared_ptr<GtkWindowImpl> window_for_page(guint64 page_id) const;
    /// The channel has closed: the windows whose pages it served lose their guard.
    void channel_closed(std::uint64_t id, NavigationChannel *gone);

  private:
    static void serve_asset_request(WebKitURISchemeRequest *request, gpointer self);
    void answer_asset_request(WebKitURISchemeRequest *request) const;
    Result<> start_navigation_guard();
    gboolean channel_offered(WebKitUserMessage *message);
    void download_started(WebKitDownload *download) const;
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
    std::vector<ScopedSource> session_end_watches_;
    // The web context's handlers, connected with this backend.
    SignalConnections connections_;
};

/// Settings shared by every shell web view.
gobject_ptr<WebKitSettings> new_web_view_settings();

} // namespace fw::gtk
