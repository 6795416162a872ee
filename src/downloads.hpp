#pragma once
// Download handling: every download goes ahead to the web view's proposed path; once it has
// finished successfully its file is shown in the file manager, otherwise a warning is logged.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/download.hpp"
#include "plugins/opener/opener.hpp"

namespace zorvi {

/// Destinations of the downloads that have started and not yet finished, keyed by the URL's
/// serialised text (byte for byte). Thread-safe; the lock is held only while the table changes.
class DownloadDestinations {
  public:
    /// Records (or replaces) the destination of `url`. Returns false when nothing was stored
    /// because the lock could not be taken.
    bool put(const std::string &url, const std::filesystem::path &destination);
    /// Removes the entry of `url` and returns its destination; nothing when there is none or the
    /// lock could not be taken.
    std::optional<std::filesystem::path> take(const std::string &url);

    std::optional<std::filesystem::path> find(std::string_view url) const;
    std::size_t size() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::filesystem::path> paths_;
};

/// A new, empty table.
std::unique_ptr<DownloadDestinations> init_download_destinations();

/// The process-wide table, created by init_download_destinations on first use (from any thread)
/// and kept until the process ends. Shared by every window.
DownloadDestinations &download_destinations();

/// Handles one download event of any window: `started` records the destination; `finished`
/// removes it and reveals the saved file or logs why not (target "zorvi::downloads"). The
/// download always goes ahead to the web view's proposed destination.
void handle_download(fw::opener::Opener &opener, const fw::DownloadEvent &event);

/// A path as display text: its bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path &path);

} // namespace zorvi
