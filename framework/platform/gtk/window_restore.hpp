#pragma once
// What a shell window loads after its page's web process ended without being asked to (WebKit
// ends it on some input, a top-level document redirected to a file URL for one), which leaves the
// window blank: the page again, the start location, or, when that keeps ending, nothing. Only
// platform/gtk includes this.
#include <optional>
#include <string>
#include <string_view>

#include "navigation/restore.hpp"

namespace fw::gtk {

class WindowRestore {
  public:
    /// `start_uri`: what the window loaded first.
    explicit WindowRestore(std::string start_uri) : start_uri_(std::move(start_uri)) {}

    /// The page's process has ended while `committed` was the window's page (let in by the
    /// navigation policy or not): what to load now, if anything.
    std::optional<std::string> after_process_ended(std::string_view committed,
                                                   bool committed_was_allowed);

  private:
    navigation::RestoreAfterEnd restore_;
    std::string start_uri_;
};

} // namespace fw::gtk
