// Downloads: the web context reports them; the window that started one decides and is told how
// it ended, also when it has been closed meanwhile.
#include <filesystem>
#include <optional>

#include "core/download_name.hpp"
#include "platform/files.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace fw::gtk {

namespace {

struct DownloadState {
    std::string url;
    // Kept for the download's whole life: a download outlives the window that started it, and
    // its events still go to that window's handler.
    std::shared_ptr<GtkWindowImpl> window;
    bool started = false; // the handler was told where the file goes
    bool refused = false; // the handler refused it: its end is not reported
    bool failed = false;
};

DownloadState &state_of(WebKitDownload *download) {
    return *static_cast<DownloadState *>(g_object_get_data(G_OBJECT(download), "fw-download"));
}

std::filesystem::path downloads_folder() {
    const char *dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return dir ? std::filesystem::path(dir) : std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Until a download is complete the web view writes it under its name with this added.
constexpr std::string_view partial_suffix = ".wkdownload";

std::optional<std::filesystem::path> proposed_download_path(const char *suggested) {
    const auto folder = downloads_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::size_t limit = platform::file_name_limit(folder) - partial_suffix.size();
    auto name = propose_download_name(suggested ? suggested : "", limit, [&](std::string_view n) {
        std::error_code missing;
        // A dangling link takes a name too: the web view would write through it.
        return std::filesystem::exists(std::filesystem::symlink_status(folder / n, missing));
    });
    if (!name) return std::nullopt;
    return folder / *name;
}

gboolean on_decide_destination(WebKitDownload *download, gchar *suggested, gpointer) {
    auto &state = state_of(download);
    auto path = proposed_download_path(suggested);
    if (!path) {
        // Every name is taken: the download fails and is reported as not finished.
        webkit_download_cancel(download);
        return TRUE;
    }
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::started;
    event.url = state.url;
    event.path = *path;
    if (!state.window->download_handler_allows(event)) {
        state.refused = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    state.started = true;
    gchar_ptr destination(g_filename_to_uri(event.path.c_str(), nullptr, nullptr));
    if (destination) webkit_download_set_destination(download, destination.get());
    return TRUE;
}

void on_failed(WebKitDownload *download, GError *, gpointer) { state_of(download).failed = true; }

void on_finished(WebKitDownload *download, gpointer) {
    auto &state = state_of(download);
    if (state.refused) return;
    // A download that failed before its destination was known is reported too, as unfinished.
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::finished;
    event.url = state.url;
    event.success = state.started && !state.failed;
    if (event.success) {
        if (const char *destination = webkit_download_get_destination(download)) {
            gchar_ptr path(g_filename_from_uri(destination, nullptr, nullptr));
            if (path) event.saved_path = std::filesystem::path(path.get());
        }
    }
    state.window->report_download(event);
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
    auto *state = new DownloadState{parsed->href(), window->shared_from_this()};
    g_object_set_data_full(G_OBJECT(download), "fw-download", state,
                           [](gpointer p) { delete static_cast<DownloadState *>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

} // namespace fw::gtk
