#pragma once
// The system opener: the user's default handlers and the session's file manager.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/error.hpp"

namespace fw::platform {

/// The operating system's side of the opener component. The component checks its arguments
/// before they reach a backend: URIs and paths hold no NUL, paths are absolute and exist.
class OpenerBackend {
  public:
    virtual ~OpenerBackend() = default;

    /// Opens `uri` with the user's default handler for it; no specific program.
    virtual Result<> open_uri(std::string_view uri) = 0;

    /// Main thread. Asks the file manager to show `item` selected in `folder` (its parent). Only
    /// a failure before anything was asked of the system is an error. On Linux it returns at
    /// once, so the main thread never waits for the file manager; when none answers in time, the
    /// folder is opened with its default handler, and a failure of that last step still counts
    /// as done. On Windows it blocks until the file manager has answered (0.7 to 1.4 s under Wine).
    /// `finished`, when given, runs on the main thread once all of that is over.
    virtual Result<> show_item(const std::filesystem::path &item,
                               const std::filesystem::path &folder,
                               std::function<void()> finished) = 0;
};

/// The backend of this platform (GIO and the session bus's org.freedesktop.FileManager1; on
/// Windows the shell's "open" verb and SHOpenFolderAndSelectItems).
std::unique_ptr<OpenerBackend> make_system_opener_backend();

} // namespace fw::platform
