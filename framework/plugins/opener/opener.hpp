#pragma once
// The opener component ("opener"): opens URLs with the user's default handlers and reveals files in
// the system file manager. Its managed state is an fw::opener::Opener, reached with
// `app.state<fw::opener::Opener>()`.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/plugin.hpp"
#include "platform/opener.hpp"

namespace fw::opener {

/// What the component offers. Implementations are called on the main thread.
class Opener {
  public:
    virtual ~Opener() = default;

    /// Opens `url` (its full text) with the system's default handler, naming no program.
    virtual Result<> open_url(std::string_view url) = 0;

    /// Shows the file or folder at `path` selected in its parent folder in the file manager.
    virtual Result<> reveal_item_in_dir(const std::filesystem::path &path) = 0;
};

/// An item to reveal and the folder that holds it, both absolute and lexically normal.
struct RevealTarget {
    std::filesystem::path item;
    std::filesystem::path folder;
};

/// The checks every platform runs before a reveal: the path is made absolute (relative to the
/// working directory, lexically normalised), must exist and must have a parent.
Result<RevealTarget> resolve_reveal_target(const std::filesystem::path &path);

/// The platform's opener: the shared checks, then the backend. A URL that a window's page asks for
/// beyond the window's limit of hand-offs (core/hand_off.hpp) is dropped without an error.
class SystemOpener final : public Opener {
  public:
    explicit SystemOpener(std::unique_ptr<platform::OpenerBackend> backend);

    Result<> open_url(std::string_view url) override;
    Result<> reveal_item_in_dir(const std::filesystem::path &path) override;

  private:
    std::unique_ptr<platform::OpenerBackend> backend_;
};

} // namespace fw::opener

namespace fw {

class AppHandle;

namespace opener {

/// Any thread: opens `url` with the opener component's state on the main thread and waits for
/// its answer (on the main thread itself it opens at once). Fails when the component is not set
/// up, or when the event loop ends before the request has run.
Result<> open_url_and_wait(const AppHandle &app, std::string url);

} // namespace opener

/// The opener component with the platform's opener as its state.
PluginPtr make_opener_plugin();

/// The opener component with the given state (a stand-in for tests, for instance).
PluginPtr make_opener_plugin(std::shared_ptr<opener::Opener> state);

} // namespace fw
