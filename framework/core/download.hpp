#pragma once
// What a web view reports about a download to its window's download handler.
#include <filesystem>
#include <optional>
#include <string>

namespace fw {

/// One download event. The web view reports every download twice: `started` before the file is
/// written, `finished` once it has completed or failed. Both events of one download carry the
/// same URL text (the URL's serialisation).
struct DownloadEvent {
    enum class Kind { started, finished };

    Kind kind = Kind::started;
    std::string url;
    /// started: the destination the web view proposes.
    std::filesystem::path path;
    /// finished: the saved file, present exactly when the download completed.
    std::optional<std::filesystem::path> saved_path;
    /// finished: true when the download completed.
    bool success = false;
};

} // namespace fw
