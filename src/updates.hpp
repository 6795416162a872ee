#pragma once
// The update thread: periodic checks against the release endpoint, the signed download, the
// "Update ready" prompt and the hand-over to the installer.
#include "core/app.hpp"

namespace zorvi {

/// The update thread's name, as the system shows it.
inline constexpr const char *update_thread_name = "zorvi-updates";

struct UpdateThreadArgs {
    fw::AppHandle app;
};

/// The update thread's body; returns only when the process ends.
[[noreturn]] void run_update_loop(UpdateThreadArgs args);

} // namespace zorvi
