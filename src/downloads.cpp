#include "downloads.hpp"

#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace zorvi {

namespace {

constexpr const char *log_target = "zorvi::downloads";

// Waits for the lock like any other; only a lock that the system refuses (which no caller can
// help) comes back empty, and the caller then acts as if the table held nothing, which loses at
// most a recorded destination.
std::unique_lock<std::mutex> lock_unless_refused(std::mutex &mutex) {
    try {
        return std::unique_lock(mutex);
    } catch (const std::system_error &) {
        return {};
    }
}

void on_finished(fw::opener::Opener &opener, const fw::DownloadEvent &event) {
    std::optional<std::filesystem::path> recorded = download_destinations().take(event.url);
    const std::filesystem::path *chosen = nullptr;
    if (event.saved_path) {
        chosen = &*event.saved_path;
    } else if (recorded) {
        chosen = &*recorded;
    }
    if (chosen && event.success) {
        fw::Result<> revealed = opener.reveal_item_in_dir(*chosen);
        if (!revealed) {
            FW_LOG(fw::log::Level::warn, log_target, "could not reveal {}: {}",
                   path_display_text(*chosen), revealed.error().text());
        }
        return;
    }
    // Also a download reported as successful for which no path is known.
    FW_LOG(fw::log::Level::warn, log_target, "download of {} did not finish", event.url);
}

} // namespace

bool DownloadDestinations::put(const std::string &url, const std::filesystem::path &destination) {
    std::unique_lock lock = lock_unless_refused(mutex_);
    if (!lock) return false;
    paths_.insert_or_assign(url, destination);
    return true;
}

std::optional<std::filesystem::path> DownloadDestinations::take(const std::string &url) {
    std::unique_lock lock = lock_unless_refused(mutex_);
    if (!lock) return std::nullopt;
    auto entry = paths_.find(url);
    if (entry == paths_.end()) return std::nullopt;
    std::filesystem::path path = std::move(entry->second);
    paths_.erase(entry);
    return path;
}

std::optional<std::filesystem::path> DownloadDestinations::find(std::string_view url) const {
    std::lock_guard lock(mutex_);
    auto entry = paths_.find(std::string(url));
    if (entry == paths_.end()) return std::nullopt;
    return entry->second;
}

std::size_t DownloadDestinations::size() const {
    std::lock_guard lock(mutex_);
    return paths_.size();
}

void DownloadDestinations::clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
}

std::unique_ptr<DownloadDestinations> init_download_destinations() {
    return std::make_unique<DownloadDestinations>();
}

DownloadDestinations &download_destinations() {
    // Never destroyed: a download event may still arrive while the process winds down.
    static DownloadDestinations *const table = init_download_destinations().release();
    return *table;
}

void handle_download(fw::opener::Opener &opener, const fw::DownloadEvent &event) {
    switch (event.kind) {
    case fw::DownloadEvent::Kind::started:
        // The destination stays as the web view proposed it; only a copy is kept.
        download_destinations().put(event.url, event.path);
        return;
    case fw::DownloadEvent::Kind::finished:
        on_finished(opener, event);
        return;
    }
}

std::string path_display_text(const std::filesystem::path &path) {
    return fw::utf8::replace_invalid(path.native());
}

} // namespace zorvi
