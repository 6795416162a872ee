#pragma once
// The pieces of the update thread that tests drive one by one: the release endpoint, the prompt,
// one check, and the loop with its sleeps and its check handed in.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/error.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "updates.hpp"
#include "url/url.hpp"

namespace zorvi {

inline constexpr std::string_view release_endpoint_reference = "/api/desktop/releases/latest";
inline constexpr std::chrono::seconds first_check_delay{10};
inline constexpr std::chrono::seconds check_interval = std::chrono::hours(6);

/// `app` resolved against "/api/desktop/releases/latest": its scheme, host and port, that path.
fw::Result<fw::url::Url> release_endpoint(const fw::url::Url &app);

/// The "Update ready" prompt for `version`, through the dialog component's state.
fw::dialog::MessageDialogBuilder update_prompt(const fw::AppHandle &app, std::string_view version);

/// Shows the prompt and waits; true only for "Restart now".
using UpdatePrompt = std::function<bool(const fw::AppHandle &app, const std::string &version)>;
bool ask_restart_now(const fw::AppHandle &app, const std::string &version);

/// One update check against app_url(), asking with the dialog component.
fw::Result<> check_for_update(fw::AppHandle &app);
/// One update check against `app_url`. Ends the process with "valid endpoint: <reason>" when
/// the release endpoint cannot be resolved.
fw::Result<> check_for_update(fw::AppHandle &app, const fw::url::Url &app_url,
                              const UpdatePrompt &prompt);

struct UpdateLoopSteps {
    std::function<void(std::chrono::seconds)> sleep;
    std::function<fw::Result<>(fw::AppHandle &)> check;
};

/// The loop with its sleeps and check given; the program's loop passes the real ones.
[[noreturn]] void run_update_loop(UpdateThreadArgs args, const UpdateLoopSteps &steps);

} // namespace zorvi
