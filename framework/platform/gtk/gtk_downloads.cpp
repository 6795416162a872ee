// Downloads: the web context reports them; the window that started one decides and is told how
// it ended.
#include <filesystem>
#include <fmt/format.h>

#include "platform/gtk/gtk_backend.hpp"

namespace fw::gtk {

namespace {

struct DownloadState {
    GtkBackend *backend;
    std::string url;
    std::string label;
    bool failed = false;
    bool started = false;
};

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

} // namespace

GtkWindowImpl *GtkBackend::window_for_view(WebKitWebView *view) const {
    for (const auto &[label, window] : windows_) {
        if (window->view() == view) return window.get();
    }
    return nullptr;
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

} // namespace fw::gtk
