// Downloads: where each one goes, and how it ended, told to the window that started it.
#include "platform/gtk/window_downloads.hpp"

#include <filesystem>
#include <optional>

#include "core/download_name.hpp"
#include "platform/files.hpp"
#include "platform/gtk/callbacks.hpp"

namespace fw::gtk {

namespace {

struct DownloadState {
    std::string url;
    // Kept for the download's whole life: a download outlives the window that started it, and
    // its events still go to that window's handler.
    std::shared_ptr<WindowDownloads> downloads;
    bool started = false; // the handler was told where the file goes
    bool refused = false; // the handler refused it: its end is not reported
    bool failed = false;
    // Go with the download (its object data); connected with this state.
    SignalConnections connections;
};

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

gboolean decide_destination(DownloadState &state, WebKitDownload *download, const char *suggested) {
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
    if (!state.downloads->allows(event)) {
        state.refused = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    state.started = true;
    gchar_ptr destination(g_filename_to_uri(event.path.c_str(), nullptr, nullptr));
    if (destination) webkit_download_set_destination(download, destination.get());
    return TRUE;
}

void finished(DownloadState &state, WebKitDownload *download) {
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
    state.downloads->report(event);
}

} // namespace

void WindowDownloads::follow(const std::shared_ptr<WindowDownloads> &downloads,
                             WebKitDownload *download, std::string url) {
    auto *state = new DownloadState{std::move(url), downloads, false, false, false, {}};
    g_object_set_data_full(G_OBJECT(download), "fw-download", state,
                           [](gpointer p) { delete static_cast<DownloadState *>(p); });
    // A destination that cannot be decided cancels the download.
    state->connections.connect(
        download, "decide-destination",
        [state](WebKitDownload *d, gchar *suggested) {
            return decide_destination(*state, d, suggested);
        },
        [](WebKitDownload *d, gchar *) {
            webkit_download_cancel(d);
            return gboolean(TRUE);
        });
    state->connections.connect(download, "failed",
                               [state](WebKitDownload *, GError *) { state->failed = true; });
    state->connections.connect(download, "finished",
                               [state](WebKitDownload *d) { finished(*state, d); });
}

} // namespace fw::gtk
