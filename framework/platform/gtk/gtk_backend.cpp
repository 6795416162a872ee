// The windowing backend on GTK 3 and WebKitGTK 4.1: the event loop, one shared web context, and
// the registry of windows.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <glib-unix.h>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_seam.hpp"
#include "platform/paths.hpp"

namespace fw::gtk {

namespace {

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()> *>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()> *>(data); }

// The session ends (sign-out, shutdown) by sending SIGTERM or SIGHUP: the loop ends as if the last
// window had closed, so the exit event still reaches the components and the code is 0.
gboolean on_session_end(gpointer self) {
    static_cast<GtkBackend *>(self)->quit(0);
    return G_SOURCE_CONTINUE;
}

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

    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(asset_scheme).c_str(),
                                           serve_asset_request, this, nullptr);
    auto *security = webkit_web_context_get_security_manager(web_context_.get());
    // Embedded pages are a secure context (they may fetch https origins), and local, so remote
    // pages cannot load or frame them.
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_local(security, "asset");
    g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(on_download_started), this);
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

void GtkBackend::window_gone(const std::string &label) {
    windows_.erase(label);
    // The loop ends with the last window; the exit request is never refused.
    if (windows_.empty() && running_) quit(0);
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

Result<std::unique_ptr<platform::Backend>> open_backend(const AppContext &context) {
    auto backend = std::make_unique<GtkBackend>(context);
    if (auto r = backend->init(); !r) return fail(std::move(r).error());
    return std::unique_ptr<platform::Backend>(std::move(backend));
}

} // namespace fw::gtk
