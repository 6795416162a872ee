#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "origin.hpp"
#include "plugins/opener/opener.hpp"
#include "plugins/updater/as_result.hpp"
#include "plugins/updater/install.hpp"
#include "plugins/updater/updater.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "update_check.hpp"
#include "updates.hpp"

namespace zorvi {

namespace {

constexpr const char *log_target = "zorvi::updates";

[[noreturn]] void abort_invalid_endpoint(const fw::Error &error) {
    std::fprintf(stderr, "valid endpoint: %s\n", error.text().c_str());
    std::fflush(stderr);
    std::abort();
}

fw::Result<fw::updater::UpdateChecker> build_checker(fw::AppHandle &app,
                                                     const fw::url::Url &endpoint) {
    const auto &updater = app.state<fw::updater::UpdaterState>();
    // The hook keeps a handle of its own: it is copied into the UpdateInfo and runs inside
    // install_update, independent of the handle this check borrows.
    auto builder = fw::updater::new_update_checker_builder(
        updater.settings, app.product().name, app.product().version, app.args(),
        [handle = app] { handle.cleanup_before_exit(); });
    if (auto r = builder.headers(updater.headers); !r) return fw::fail(std::move(r).error());
    builder.relaunch_after_install(true);
    builder.limits(updater.limits);
    // A Debian package goes to the desktop's handler for it, through the opener that links use.
    builder.package_opener([handle = app](std::string_view uri) {
        return fw::opener::open_url_and_wait(handle, std::string(uri));
    });
    if (auto r = builder.endpoints({endpoint}); !r) return fw::fail(std::move(r).error());
    return fw::updater::build_update_checker(std::move(builder));
}

} // namespace

fw::Result<fw::url::Url> release_endpoint(const fw::url::Url &app) {
    return fw::url::parse(release_endpoint_reference, &app);
}

fw::dialog::MessageDialogBuilder update_prompt(const fw::AppHandle &app, std::string_view version) {
    const auto &dialogs = app.state<fw::dialog::DialogState>();
    auto box = fw::dialog::build_message_box(
        dialogs, app, fmt::format("Zorvi {} is ready. Restart now to start using it.", version));
    box.title("Update ready").kind(fw::dialog::MessageKind::info).buttons({"Restart now", "Later"});
    return box;
}

bool ask_restart_now(const fw::AppHandle &app, const std::string &version) {
    return fw::dialog::show_message_box_blocking(update_prompt(app, version));
}

fw::Result<> check_for_update(fw::AppHandle &app) {
    return check_for_update(app, app_url(), ask_restart_now);
}

fw::Result<> check_for_update(fw::AppHandle &app, const fw::url::Url &app_url,
                              const UpdatePrompt &prompt) {
    auto endpoint = release_endpoint(app_url);
    if (!endpoint) abort_invalid_endpoint(endpoint.error());

    auto checker = build_checker(app, *endpoint);
    if (!checker) return fw::fail(std::move(checker).error());

    auto update = fw::updater::check_update(*checker);
    if (!update) return fw::fail(std::move(update).error());
    if (!update->has_value()) return {};
    const auto &info = **update;

    auto package = fw::updater::download_update(info);
    if (!package) return fw::fail(std::move(package).error());
    FW_LOG(fw::log::Level::info, log_target, "downloaded Zorvi {}", info.version);

    // A release put off with "Later" is not remembered: the next check offers it again, so a
    // user who dismissed the prompt by accident is asked once more six hours later. Its package
    // file goes with the result.
    if (!prompt(app, info.version)) return {};
    return fw::updater::install_update(info, std::move(*package));
}

namespace {

void report(const fw::Result<> &result) noexcept {
    if (result) return;
    // A record that cannot even be formatted (memory is short) is dropped: the loop goes on.
    try {
        FW_LOG(fw::log::Level::warn, log_target, "update check failed: {}", result.error().text());
    } catch (...) {
    }
}

} // namespace

void run_update_loop(UpdateThreadArgs args, const UpdateLoopSteps &steps) {
    steps.sleep(first_check_delay);
    for (;;) {
        // Whatever a check throws ends that check alone, never the thread (and so the process).
        report(fw::updater::as_result([&] { return steps.check(args.app); }));
        steps.sleep(check_interval);
    }
}

void run_update_loop(UpdateThreadArgs args) {
    UpdateLoopSteps steps{
        .sleep = [](std::chrono::seconds delay) { std::this_thread::sleep_for(delay); },
        .check = [](fw::AppHandle &app) { return check_for_update(app); },
    };
    run_update_loop(std::move(args), steps);
}

} // namespace zorvi
