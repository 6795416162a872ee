#pragma once
// The system opener: the user's default handlers and the session's file manager.
#include <filesystem>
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

    /// Shows `item` selected in `folder` (its parent) in the file manager. Only a failure before
    /// anything was asked of the system is an error: when no file manager answers, the folder is
    /// opened with its default handler, and a failure of that last step still counts as done.
    virtual Result<> show_item(const std::filesystem::path &item,
                               const std::filesystem::path &folder) = 0;
};

/// The backend of this platform (GIO and the session bus's org.freedesktop.FileManager1).
std::unique_ptr<OpenerBackend> make_system_opener_backend();

} // namespace fw::platform
