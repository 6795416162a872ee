// The windowing backend on GTK 3 and WebKitGTK 4.1: the event loop, one shared web context, and
// the registry of windows.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <glib-unix.h>

#include "core/guarded.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_seam.hpp"
#include "platform/paths.hpp"

namespace fw::gtk {

namespace {

// A task that fails is reported; the loop goes on with the next one.
gboolean run_posted(gpointer data) {
    call_guarded("a task posted to the main thread",
                 [data] { (*static_cast<std::function<void()> *>(data))(); });
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()> *>(data); }

// A desktop shell ties running windows to the installed desktop entry by their class
// (StartupWMClass) and by the program name, so both are the application identifier, whatever the
// executable is called. GTK would derive a capitalised class from the program name; a class given
// as its option applies from the moment the display opens.
bool open_display(const std::string &identifier) {
    if (identifier.empty()) return gtk_init_check(nullptr, nullptr);
    g_set_prgname(identifier.c_str());
    std::string program = identifier;
    std::string class_option = "--class=" + identifier;
    char *args[] = {program.data(), class_option.data(), nullptr};
    int argc = 2;
    char **argv = args;
    return gtk_init_check(&argc, &argv);
}

} // namespace

// ---- posting to the main thread ----

void GtkBackend::post(std::function<void()> task) {
    // The callback is boxed for the idle source and freed by its destroy-notify, run or not.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                    delete_posted);
}

// ---- downloads ----

GtkWindowImpl *GtkBackend::window_for_view(WebKitWebView *view) const {
    for (const auto &[label, window] : windows_) {
        if (window->view() == view) return window.get();
    }
    return nullptr;
}

void GtkBackend::download_started(WebKitDownload *download) const {
    auto *request = webkit_download_get_request(download);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto parsed = url::parse(uri ? uri : "");
    auto *window = window_for_view(webkit_download_get_web_view(download));
    if (!parsed || !window) {
        // A download whose URL is not an absolute URL is never reported.
        webkit_download_cancel(download);
        return;
    }
    WindowDownloads::follow(window->downloads(), download, parsed->href());
}

// ---- set-up ----

Result<> GtkBackend::init() {
    const auto &config = context_.config;
    if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
    // Positions can only be set on X11; Wayland has no global coordinates.
    gdk_set_allowed_backends("x11");
    if (!open_display(config.identifier)) return fail("cannot open the display");

    auto data_dir = platform::local_data_dir();
    if (!data_dir) return fail(std::move(data_dir).error());
    auto base = *data_dir / config.identifier / "webview";
    auto cache = *data_dir / config.identifier / "webview-cache";
    // The cookie database needs its folder; without it no cookie would outlive the run.
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) {
        return fail(
            fmt::format("cannot create the web view's folder {}: {}", base.string(), ec.message()));
    }
    auto manager = gobject_ptr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    web_context_ = gobject_ptr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    auto *cookies = webkit_web_context_get_cookie_manager(web_context_.get());
    auto cookie_file = base / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // The backend lives as long as the context, which keeps the handler until it goes.
    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(asset_scheme).c_str(),
                                           serve_asset_request, this, nullptr);
    auto *security = webkit_web_context_get_security_manager(web_context_.get());
    // Embedded pages are a secure context (they may fetch https origins), and local, so remote
    // pages cannot load or frame them.
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_local(security, "asset");
    // A download that cannot be followed is cancelled.
    connections_.connect(
        web_context_.get(), "download-started",
        [this](WebKitWebContext *, WebKitDownload *download) { download_started(download); },
        [](WebKitWebContext *, WebKitDownload *download) { webkit_download_cancel(download); });
    if (auto guard = start_navigation_guard(); !guard) return guard;
    set_default_icon();
    return {};
}

void GtkBackend::set_default_icon() {
    const auto &icon = context_.default_window_icon;
    if (!icon || icon->width == 0 || icon->height == 0) return;
    bytes_ptr bytes(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
    auto pixbuf = gobject_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
    gtk_window_set_default_icon(pixbuf.get());
}

// ---- windows ----

Result<std::shared_ptr<Window>> GtkBackend::build_window(const AppHandle &app,
                                                         WindowAttributes attrs) {
    if (windows_.contains(attrs.label)) {
        return fail(fmt::format("a window with the label `{}` already exists", attrs.label));
    }
    auto window = std::make_shared<GtkWindowImpl>(*this, app, std::move(attrs));
    if (auto r = window->create(web_context_.get()); !r) return fail(std::move(r).error());
    windows_.emplace(window->label(), window);
    return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> GtkBackend::find_window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

void GtkBackend::window_gone(std::string_view label) {
    // `label` may be the window's own, which goes with the entry.
    if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
    // The loop ends with the last window; the exit request is never refused.
    if (windows_.empty() && running_) quit(0);
}

int GtkBackend::run(std::function<void()> ready) {
    running_ = true;
    // The session ends (sign-out, shutdown) by sending SIGTERM or SIGHUP: the loop ends as if the
    // last window had closed, so the exit event still reaches the components and the code is 0.
    for (int signum : {SIGTERM, SIGHUP}) {
        session_end_watches_.push_back(watch_unix_signal(signum, "the session's end", [this] {
            quit(0);
            return gboolean(G_SOURCE_CONTINUE);
        }));
    }
    post(std::move(ready));
    gtk_main();
    running_ = false;
    return exit_code_;
}

void GtkBackend::quit(int code) {
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
}

Result<std::unique_ptr<platform::Backend>> open_backend(const AppContext &context) {
    auto backend = std::make_unique<GtkBackend>(context);
    if (auto r = backend->init(); !r) return fail(std::move(r).error());
    return std::unique_ptr<platform::Backend>(std::move(backend));
}

} // namespace fw::gtk
