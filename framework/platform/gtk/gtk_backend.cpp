// The windowing backend on GTK 3 and WebKitGTK 4.1: the event loop, one shared web context, the
// asset protocol, and windows with one web view each.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <map>
#include <thread>
#include <webkit2/webkit2.h>

#include "core/app_core.hpp"
#include "core/assets.hpp"
#include "core/log.hpp"
#include "core/page_bridge.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/paths.hpp"

namespace fw {
namespace {

using gtk::gchar_ptr;
using gtk::gobject_ptr;

class GtkBackend;

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
  public:
    GtkWindowImpl(GtkBackend &backend, AppHandle app, WindowAttributes attrs)
        : backend_(backend), app_(std::move(app)), attrs_(std::move(attrs)) {}
    ~GtkWindowImpl() override;

    Result<> create(WebKitWebContext *context);

    const std::string &label() const override { return attrs_.label; }
    AppHandle app() const override { return app_; }
    Result<> show() override;
    Result<> hide() override;
    Result<> unminimize() override;
    Result<> focus() override;
    Result<> close() override;
    Result<> navigate(const url::Url &url) override;
    Result<> set_inner_size(LogicalSize size) override;
    Result<> set_position(LogicalPosition position) override;
    bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
    std::string current_url() const override {
        const char *uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return uri ? uri : "";
    }

    Result<PhysicalSize> inner_size() const override;
    Result<PhysicalPosition> outer_position() const override;
    Result<bool> is_maximized() const override;
    Result<bool> is_minimized() const override;
    Result<bool> is_fullscreen() const override;
    Result<bool> is_decorated() const override;
    Result<> set_inner_size_physical(PhysicalSize size) override;
    Result<> set_outer_position(PhysicalPosition position) override;
    Result<> maximize() override;
    Result<> set_fullscreen(bool fullscreen) override;
    Result<> set_decorations(bool decorated) override;
    std::vector<Monitor> monitors() const override;
    void on_window_event(WindowEventHandler handler) override {
        event_handlers_.push_back(std::move(handler));
    }

    WebKitWebView *view() const { return view_; }
    const WindowAttributes &attributes() const { return attrs_; }
    void report_download(DownloadEvent &event) {
        if (attrs_.on_download) (*attrs_.on_download)(*this, event);
    }
    bool download_handler_allows(DownloadEvent &event) {
        return attrs_.on_download ? (*attrs_.on_download)(*this, event) : true;
    }

  private:
    static gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *action, gpointer self);
    static void on_ready_to_show(WebKitWebView *view, gpointer self);
    static void on_web_close(WebKitWebView *, gpointer self);
    static void on_destroy(GtkWidget *, gpointer self);
    static gboolean on_configure(GtkWidget *, GdkEventConfigure *event, gpointer self);
    static gboolean on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer self);
    static gboolean on_delete(GtkWidget *, GdkEvent *, gpointer self);
    void add_page_bridge(WebKitUserContentManager *content);
    static gboolean on_page_call(WebKitUserContentManager *, JSCValue *message,
                                 WebKitScriptMessageReply *reply, gpointer self);
    struct reply_unref {
        void operator()(WebKitScriptMessageReply *r) const { webkit_script_message_reply_unref(r); }
    };
    // Dropped calls stay unanswered for the window's life.
    std::vector<std::unique_ptr<WebKitScriptMessageReply, reply_unref>> unanswered_;
    void dispatch(const WindowEvent &event);
    int scale() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

    bool decide_navigation(WebKitNavigationPolicyDecision *decision);
    bool decide_response(WebKitResponsePolicyDecision *decision);
    GtkWidget *create_popup(WebKitNavigationAction *action);
    GtkWidget *open_popup(url::Url url, WebKitNavigationAction *action);

    GtkBackend &backend_;
    AppHandle app_;
    WindowAttributes attrs_;
    GtkWidget *window_ = nullptr;   // owned by GTK's toplevel list until destroyed
    WebKitWebView *view_ = nullptr; // owned by window_
    std::vector<WindowEventHandler> event_handlers_;
    GdkWindowState state_ = GdkWindowState(0);
    PhysicalSize last_size_;
    PhysicalPosition last_position_;
    bool have_geometry_ = false;
};

class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(AppCore &core) : core_(core), main_thread_(std::this_thread::get_id()) {}

    Result<> init();

    void post(std::function<void()> task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    Result<std::shared_ptr<Window>> build_window(const AppHandle &app,
                                                 WindowAttributes attrs) override;
    std::shared_ptr<Window> find_window(std::string_view label) const override;
    int run(std::function<void()> ready) override;
    void quit(int code) override;
    void cleanup_before_exit() override { std::fflush(stdout); }

    void window_gone(const std::string &label);
    AppCore &core() { return core_; }
    WebKitWebContext *context() const { return context_.get(); }
    const std::string &page_key() const { return page_key_; }
    GtkWindowImpl *window_for_view(WebKitWebView *view) const;

  private:
    static void serve_asset_request(WebKitURISchemeRequest *request, gpointer self);
    static void on_download_started(WebKitWebContext *, WebKitDownload *download, gpointer self);
    void set_default_icon();

    AppCore &core_;
    std::thread::id main_thread_;
    gobject_ptr<WebKitWebContext> context_;
    std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;
    int exit_code_ = 0;
    bool running_ = false;
    std::string page_key_ = generate_page_key();
};

// ---- posting to the main thread ----

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()> *>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()> *>(data); }

void GtkBackend::post(std::function<void()> task) {
    // The callback is boxed for the idle source and freed by its destroy-notify, run or not.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                    delete_posted);
}

// ---- set-up ----

Result<> GtkBackend::init() {
    // Positions can only be set on X11; Wayland has no global coordinates.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

    auto data_dir = platform::local_data_dir();
    if (!data_dir) return fail(data_dir.error().message);
    auto base = *data_dir / core_.context.config.identifier / "webview";
    auto cache = *data_dir / core_.context.config.identifier / "webview-cache";
    auto *manager = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr);
    context_ = gobject_ptr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager));
    g_object_unref(manager);
    auto *cookies = webkit_web_context_get_cookie_manager(context_.get());
    auto cookie_file = base / "cookies.sqlite";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    webkit_web_context_register_uri_scheme(context_.get(), std::string(asset_scheme).c_str(),
                                           serve_asset_request, this, nullptr);
    auto *security = webkit_web_context_get_security_manager(context_.get());
    // Embedded pages are a secure context (they may fetch https origins), and local, so remote
    // pages cannot load or frame them.
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_local(security, "asset");
    g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
    set_default_icon();
    return {};
}

void GtkBackend::set_default_icon() {
    const auto &icon = core_.context.default_window_icon;
    if (!icon || icon->width == 0 || icon->height == 0) return;
    auto *bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    auto pixbuf = gobject_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf.get());
}

// ---- the asset protocol ----

void GtkBackend::serve_asset_request(WebKitURISchemeRequest *request, gpointer self) {
    auto &backend = *static_cast<GtkBackend *>(self);
    auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
    if (!parsed || parsed->hostname() != asset_host) {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto response = serve_asset(backend.core_.context.assets, parsed->pathname(),
                                backend.core_.context.config.csp);
    if (!response) {
        GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto *body = new std::vector<std::uint8_t>(std::move(response->body));
    auto *bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t> *>(p); }, body);
    auto stream = gobject_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    auto reply = gobject_ptr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(reply.get(), response->mime_type.c_str());
    webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
    auto *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (response->content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    response->content_security_policy->c_str());
    }
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// ---- downloads ----

struct DownloadState {
    GtkBackend *backend;
    std::string url;
    std::string label;
    bool failed = false;
    bool started = false;
};

GtkWindowImpl *GtkBackend::window_for_view(WebKitWebView *view) const {
    for (const auto &[label, window] : windows_) {
        if (window->view() == view) return window.get();
    }
    return nullptr;
}

std::filesystem::path proposed_download_path(const char *suggested) {
    const char *dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::filesystem::path folder =
        dir ? std::filesystem::path(dir) : std::filesystem::path(g_get_home_dir()) / "Downloads";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::path name = suggested && *suggested ? suggested : "download";
    name = name.filename();
    if (name.empty() || name == "." || name == "..") name = "download";
    auto candidate = folder / name;
    // Never overwrite an earlier download: "name (1).ext", "name (2).ext", …
    for (int n = 1; std::filesystem::exists(candidate, ec) && n < 10000; ++n) {
        candidate =
            folder / fmt::format("{} ({}){}", name.stem().string(), n, name.extension().string());
    }
    return candidate;
}

void GtkBackend::on_download_started(WebKitWebContext *, WebKitDownload *download, gpointer self) {
    auto &backend = *static_cast<GtkBackend *>(self);
    auto *request = webkit_download_get_request(download);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    auto *window = backend.window_for_view(webkit_download_get_web_view(download));
    if (!parsed || !window) {
        // A download whose URL is not an absolute URL is never reported.
        webkit_download_cancel(download);
        return;
    }
    auto *state = new DownloadState{&backend, parsed->href(), window->label()};
    g_object_set_data_full(G_OBJECT(download), "fw-download", state,
                           [](gpointer p) { delete static_cast<DownloadState *>(p); });
    g_signal_connect(
        download, "decide-destination",
        G_CALLBACK(+[](WebKitDownload *d, gchar *suggested, gpointer) -> gboolean {
            auto *st = static_cast<DownloadState *>(g_object_get_data(G_OBJECT(d), "fw-download"));
            auto it = st->backend->windows_.find(st->label);
            DownloadEvent event;
            event.kind = DownloadEvent::Kind::started;
            event.url = st->url;
            event.path = proposed_download_path(suggested);
            bool allowed =
                it == st->backend->windows_.end() || it->second->download_handler_allows(event);
            if (!allowed) {
                webkit_download_cancel(d);
                return TRUE;
            }
            st->started = true;
            gchar_ptr dest(g_filename_to_uri(event.path.c_str(), nullptr, nullptr));
            if (dest) webkit_download_set_destination(d, dest.get());
            return TRUE;
        }),
        nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload *d, GError *, gpointer) {
                         auto *st = static_cast<DownloadState *>(
                             g_object_get_data(G_OBJECT(d), "fw-download"));
                         st->failed = true;
                     }),
                     nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload *d, gpointer) {
                         auto *st = static_cast<DownloadState *>(
                             g_object_get_data(G_OBJECT(d), "fw-download"));
                         if (!st->started) return; // cancelled before it began: never reported
                         DownloadEvent event;
                         event.kind = DownloadEvent::Kind::finished;
                         event.url = st->url;
                         event.success = !st->failed;
                         if (event.success) {
                             if (const char *dest = webkit_download_get_destination(d)) {
                                 gchar_ptr path(g_filename_from_uri(dest, nullptr, nullptr));
                                 if (path) event.saved_path = std::filesystem::path(path.get());
                             }
                         }
                         // The window may have closed meanwhile; the event still reaches the
                         // handler of any window, since handlers share one table.
                         auto &windows = st->backend->windows_;
                         auto it = windows.find(st->label);
                         if (it == windows.end()) it = windows.begin();
                         if (it != windows.end()) it->second->report_download(event);
                     }),
                     nullptr);
}

// ---- windows ----

Result<std::shared_ptr<Window>> GtkBackend::build_window(const AppHandle &app,
                                                         WindowAttributes attrs) {
    if (windows_.contains(attrs.label)) {
        return fail(fmt::format("a window with the label `{}` already exists", attrs.label));
    }
    auto window = std::make_shared<GtkWindowImpl>(*this, app, std::move(attrs));
    if (auto r = window->create(context_.get()); !r) return fail(r.error().message);
    windows_.emplace(window->label(), window);
    return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> GtkBackend::find_window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

void GtkBackend::window_gone(const std::string &label) {
    windows_.erase(label);
    // The loop ends with the last window; the exit request is never refused.
    if (windows_.empty() && running_) quit(0);
}

// The session ends (sign-out, shutdown) by sending SIGTERM or SIGHUP: the loop ends as if the last
// window had closed, so the exit event still reaches the components and the code is 0.
gboolean on_session_end(gpointer self) {
    static_cast<GtkBackend *>(self)->quit(0);
    return G_SOURCE_CONTINUE;
}

int GtkBackend::run(std::function<void()> ready) {
    running_ = true;
    g_unix_signal_add(SIGTERM, on_session_end, this);
    g_unix_signal_add(SIGHUP, on_session_end, this);
    post(std::move(ready));
    gtk_main();
    running_ = false;
    return exit_code_;
}

void GtkBackend::quit(int code) {
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
}

GtkWindowImpl::~GtkWindowImpl() = default;

// Without a GPU, accelerated compositing runs on a software GL that is slower than WebKit's plain
// rendering, and setting it up holds up the first pages by about 100 ms.
bool has_gpu_render_node() {
    static const bool found = [] {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
            if (entry.path().filename().string().starts_with("renderD")) return true;
        }
        return false;
    }();
    return found;
}

// A shell window's one cross-site navigation is the start page handing over to the application;
// swapping web processes there costs a process start (about 100 ms) on every launch. Pages of
// other sites never load at top level in a shell window: the navigation policy sends them out.
void disable_process_swap(WebKitSettings *settings) {
    static WebKitFeature *feature = [] {
        WebKitFeature *found = nullptr;
        WebKitFeatureList *all = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
            WebKitFeature *f = webkit_feature_list_get(all, i);
            if (g_strcmp0(webkit_feature_get_identifier(f), "ProcessSwapOnCrossSiteNavigation") ==
                0) {
                found = webkit_feature_ref(f);
            }
        }
        webkit_feature_list_unref(all);
        return found;
    }();
    if (feature) webkit_settings_set_feature_enabled(settings, feature, FALSE);
}

Result<> GtkWindowImpl::create(WebKitWebContext *context) {
    auto *settings = webkit_settings_new();
    // Every window.open must reach the new-window policy rather than WebKit's pop-up blocker.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    disable_process_swap(settings);
    if (!has_gpu_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto *content = webkit_user_content_manager_new();
    if (attrs_.top_frame_script) {
        auto *script = webkit_user_script_new(
            attrs_.top_frame_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    add_page_bridge(content);
    auto *opener = static_cast<WebKitWebView *>(attrs_.related_to.native.get());
    GtkWidget *view;
    if (opener) {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                       settings, "user-content-manager", content, nullptr));
    } else {
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       settings, "user-content-manager", content, nullptr));
    }
    g_object_unref(settings);
    g_object_unref(content);
    view_ = WEBKIT_WEB_VIEW(view);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), attrs_.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), attrs_.label.c_str());
    if (attrs_.inner_size) {
        gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(attrs_.inner_size->width),
                                    static_cast<int>(attrs_.inner_size->height));
    }
    if (attrs_.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(attrs_.min_inner_size->width);
        hints.min_height = static_cast<int>(attrs_.min_inner_size->height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_widget_set_size_request(view, hints.min_width, hints.min_height);
    }
    if (attrs_.position) {
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(attrs_.position->x),
                        static_cast<int>(attrs_.position->y));
    }
    gtk_container_add(GTK_CONTAINER(window_), view);
    gtk_widget_show(view);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "close", G_CALLBACK(on_web_close), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

    if (!opener) {
        std::string uri =
            attrs_.start.kind == StartLocation::Kind::app
                ? fmt::format("{}://{}/{}", asset_scheme, asset_host, attrs_.start.value)
                : attrs_.start.value;
        webkit_web_view_load_uri(view_, uri.c_str());
    } else {
        // The opener's request loads into the related view; geometry the page asked for is
        // known once WebKit is ready to show it.
        g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    }
    if (attrs_.visible) gtk_widget_show(window_);
    attrs_.related_to.native.reset(); // the new view keeps what it needs of its opener
    return {};
}

Result<> GtkWindowImpl::show() {
    if (!window_) return fail("the window is closed");
    gtk_widget_show(window_);
    return {};
}

Result<> GtkWindowImpl::hide() {
    if (!window_) return fail("the window is closed");
    gtk_widget_hide(window_);
    return {};
}

Result<> GtkWindowImpl::unminimize() {
    if (!window_) return fail("the window is closed");
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

Result<> GtkWindowImpl::focus() {
    if (!window_) return fail("the window is closed");
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

Result<> GtkWindowImpl::close() {
    if (!window_) return fail("the window is closed");
    gtk_widget_destroy(window_);
    return {};
}

Result<> GtkWindowImpl::navigate(const url::Url &url) {
    if (!view_) return fail("the window is closed");
    webkit_web_view_load_uri(view_, url.href().c_str());
    return {};
}

Result<> GtkWindowImpl::set_inner_size(LogicalSize size) {
    if (!window_) return fail("the window is closed");
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(size.width),
                      static_cast<int>(size.height));
    return {};
}

Result<> GtkWindowImpl::set_position(LogicalPosition position) {
    if (!window_) return fail("the window is closed");
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(position.x),
                    static_cast<int>(position.y));
    return {};
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        if (window.decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision))) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Targeted links go on to the "create" signal, where the new-window policy decides.
        webkit_policy_decision_use(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!window.decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE; // WebKit's default: show it, or download what it cannot show
    default:
        return FALSE;
    }
}

bool is_web_url(const url::Url &url) { return url.scheme() == "http" || url.scheme() == "https"; }

bool asks_for_new_window(WebKitNavigationAction *action);

// WebKit reports the navigations of frames with those of the top-level document, and tells them
// apart only once a response arrives. Script-driven web navigations, which include every frame's
// load, are therefore judged when their response shows whether they belong to the top-level
// document; navigations of the user's own (link clicks, forms, history) and those to other
// schemes are judged at once.
bool GtkWindowImpl::decide_response(WebKitResponsePolicyDecision *decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return true;
    auto *response = webkit_response_policy_decision_get_response(decision);
    const char *uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return false;
    if (!is_web_url(*parsed) || !attrs_.on_navigation) return true;
    return attrs_.on_navigation(*parsed);
}

bool GtkWindowImpl::decide_navigation(WebKitNavigationPolicyDecision *decision) {
    auto *action = webkit_navigation_policy_decision_get_navigation_action(decision);
    auto *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return false;
    if (asks_for_new_window(action)) {
        // WebKit would load a middle-, Ctrl- or Shift-clicked link in place; like a targeted
        // link it is a request for a new window.
        open_popup(std::move(*parsed), nullptr);
        return false;
    }
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        is_web_url(*parsed)) {
        return true; // judged at its response, see decide_response
    }
    return attrs_.on_navigation ? attrs_.on_navigation(*parsed) : true;
}

GtkWidget *GtkWindowImpl::on_create(WebKitWebView *, WebKitNavigationAction *action,
                                    gpointer self) {
    return static_cast<GtkWindowImpl *>(self)->create_popup(action);
}

bool asks_for_new_window(WebKitNavigationAction *action) {
    if (webkit_navigation_action_get_navigation_type(action) !=
        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        return false;
    }
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    return webkit_navigation_action_get_mouse_button(action) == 2 ||
           (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

GtkWidget *GtkWindowImpl::create_popup(WebKitNavigationAction *action) {
    auto *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    if (!parsed) return nullptr;
    return open_popup(std::move(*parsed), action);
}

// `action` is WebKit's pop-up request, which loads the page into the returned view itself; without
// one (a clicked link) the new window is given the page here.
GtkWidget *GtkWindowImpl::open_popup(url::Url url, WebKitNavigationAction *action) {
    if (!attrs_.on_new_window) return nullptr;
    const std::string href = url.href();
    NewWindowFeatures features;
    g_object_ref(view_);
    features.opener.native = std::shared_ptr<void>(view_, [](void *v) { g_object_unref(v); });
    auto response = attrs_.on_new_window(std::move(url), std::move(features));
    auto *child = dynamic_cast<GtkWindowImpl *>(response.window.get());
    if (!child || !child->view_) return nullptr;
    if (!action) {
        webkit_web_view_load_uri(child->view_, href.c_str());
        if (child->attrs_.visible) gtk_widget_show(child->window_);
    }
    return GTK_WIDGET(child->view_);
}

void GtkWindowImpl::on_ready_to_show(WebKitWebView *view, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    auto *properties = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(properties, &geometry);
    if (geometry.width > 0 && geometry.height > 0) {
        (void)window.set_inner_size({double(geometry.width), double(geometry.height)});
    }
    if (geometry.x != 0 || geometry.y != 0) {
        (void)window.set_position({double(geometry.x), double(geometry.y)});
    }
    if (window.attrs_.visible) gtk_widget_show(window.window_);
}

Result<PhysicalSize> GtkWindowImpl::inner_size() const {
    if (!window_) return fail("the window is closed");
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return PhysicalSize{std::uint32_t(std::max(w, 0) * scale()),
                        std::uint32_t(std::max(h, 0) * scale())};
}

Result<PhysicalPosition> GtkWindowImpl::outer_position() const {
    if (!window_) return fail("the window is closed");
    int x = 0, y = 0;
    if (GdkWindow *gdk = gtk_widget_get_window(window_); gdk && gtk_widget_get_mapped(window_)) {
        gdk_window_get_root_origin(gdk, &x, &y);
    } else {
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    }
    return PhysicalPosition{x * scale(), y * scale()};
}

Result<bool> GtkWindowImpl::is_maximized() const {
    if (!window_) return fail("the window is closed");
    return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
}

Result<bool> GtkWindowImpl::is_minimized() const {
    if (!window_) return fail("the window is closed");
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkWindowImpl::is_fullscreen() const {
    if (!window_) return fail("the window is closed");
    return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkWindowImpl::is_decorated() const {
    if (!window_) return fail("the window is closed");
    return gtk_window_get_decorated(GTK_WINDOW(window_)) != FALSE;
}

Result<> GtkWindowImpl::set_inner_size_physical(PhysicalSize size) {
    if (!window_) return fail("the window is closed");
    const int s = scale();
    // Sizes above INT_MAX must not wrap to negative; GDK clamps what is left to its own limit.
    const auto logical = [s](std::uint32_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(std::int64_t(v) / s, 1, INT32_MAX));
    };
    const int w = logical(size.width), h = logical(size.height);
    if (gtk_widget_get_realized(window_)) {
        gtk_window_resize(GTK_WINDOW(window_), w, h);
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
    }
    return {};
}

Result<> GtkWindowImpl::set_outer_position(PhysicalPosition position) {
    if (!window_) return fail("the window is closed");
    gtk_window_move(GTK_WINDOW(window_), position.x / scale(), position.y / scale());
    return {};
}

Result<> GtkWindowImpl::maximize() {
    if (!window_) return fail("the window is closed");
    gtk_window_maximize(GTK_WINDOW(window_));
    return {};
}

Result<> GtkWindowImpl::set_fullscreen(bool fullscreen) {
    if (!window_) return fail("the window is closed");
    if (fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
    return {};
}

Result<> GtkWindowImpl::set_decorations(bool decorated) {
    if (!window_) return fail("the window is closed");
    gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
    return {};
}

std::vector<Monitor> GtkWindowImpl::monitors() const {
    std::vector<Monitor> result;
    GdkDisplay *display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
    if (!display) return result;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor *monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int s = gdk_monitor_get_scale_factor(monitor);
        result.push_back({{area.x * s, area.y * s},
                          {std::uint32_t(area.width * s), std::uint32_t(area.height * s)}});
    }
    return result;
}

void GtkWindowImpl::dispatch(const WindowEvent &event) {
    // A handler may close windows; iterate over a copy.
    auto handlers = event_handlers_;
    for (auto &handler : handlers)
        handler(*this, event);
}

gboolean GtkWindowImpl::on_configure(GtkWidget *, GdkEventConfigure *, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    auto size = window.inner_size();
    auto position = window.outer_position();
    if (!size || !position) return FALSE;
    const bool resized = !window.have_geometry_ || size->width != window.last_size_.width ||
                         size->height != window.last_size_.height;
    const bool moved = !window.have_geometry_ || position->x != window.last_position_.x ||
                       position->y != window.last_position_.y;
    window.have_geometry_ = true;
    window.last_size_ = *size;
    window.last_position_ = *position;
    if (resized) window.dispatch({WindowEvent::Kind::resized, *size, {}});
    if (moved) window.dispatch({WindowEvent::Kind::moved, {}, *position});
    return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer self) {
    static_cast<GtkWindowImpl *>(self)->state_ = event->new_window_state;
    return FALSE;
}

gboolean GtkWindowImpl::on_delete(GtkWidget *, GdkEvent *, gpointer self) {
    static_cast<GtkWindowImpl *>(self)->dispatch({WindowEvent::Kind::close_requested, {}, {}});
    return FALSE; // the close goes on
}

// Every page gets the bridge; every call it makes goes through check_page_call, and the page key
// keeps calls that did not come through the bridge script out.
void GtkWindowImpl::add_page_bridge(WebKitUserContentManager *content) {
    auto source = page_bridge_script(backend_.page_key());
    auto *script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "fw", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::fw", G_CALLBACK(on_page_call),
                     this);
}

std::string js_string_member(JSCValue *object, const char *name) {
    if (!jsc_value_is_object(object)) return {};
    auto value = gobject_ptr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    gchar_ptr text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

gboolean GtkWindowImpl::on_page_call(WebKitUserContentManager *, JSCValue *message,
                                     WebKitScriptMessageReply *reply, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    PageCall call{js_string_member(message, "command"), js_string_member(message, "key"), {}};
    if (jsc_value_is_object(message)) {
        auto channel =
            gobject_ptr<JSCValue>::adopt(jsc_value_object_get_property(message, "channel"));
        if (channel && jsc_value_is_number(channel.get())) {
            call.channel_id = channel_id_from_number(jsc_value_to_double(channel.get()));
        }
    }
    auto answer = check_page_call(call, window.backend_.page_key());
    if (answer.kind == PageCallAnswer::Kind::dropped) {
        window.unanswered_.emplace_back(webkit_script_message_reply_ref(reply));
        return TRUE;
    }
    webkit_script_message_reply_return_error_message(reply, answer.reason.c_str());
    return TRUE;
}

void GtkWindowImpl::on_web_close(WebKitWebView *, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    if (window.window_) gtk_widget_destroy(window.window_);
}

void GtkWindowImpl::on_destroy(GtkWidget *, gpointer self) {
    auto &window = *static_cast<GtkWindowImpl *>(self);
    // Nothing may call back into this object once it is gone.
    if (window.view_) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window.view_),
                                             self);
        g_signal_handlers_disconnect_by_data(window.view_, self);
    }
    window.window_ = nullptr;
    window.view_ = nullptr;
    std::string label = window.attrs_.label;
    // Dropping the registry's reference may delete `window`; nothing touches it afterwards.
    window.backend_.window_gone(label);
}

} // namespace

Result<std::unique_ptr<Backend>> make_backend(AppCore &core) {
    auto backend = std::make_unique<GtkBackend>(core);
    if (auto r = backend->init(); !r) return fail(r.error().message);
    return std::unique_ptr<Backend>(std::move(backend));
}

} // namespace fw
