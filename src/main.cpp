// The program's entry: assembles the components in their fixed order, builds the configuration on
// a thread with a large stack and hands the main thread to the event loop.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "context.hpp"
#include "core/app.hpp"
#include "deep_link.hpp"
#include "embedded_assets.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/log/log_plugin.hpp"
#include "plugins/opener/opener.hpp"
#include "plugins/single_instance/single_instance_plugin.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "plugins/window_state/window_state_plugin.hpp"
#include "updates.hpp"
#include "window.hpp"

namespace zorvi {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Flushes stderr explicitly because std::abort does not promise to flush stdio streams.
[[noreturn]] void abort_with(const char *message, const fw::Error &error) {
    std::fprintf(stderr, "%s: %s\n", message, error.text().c_str());
    std::fflush(stderr);
    std::abort();
}

// The update thread runs only when the updater's public key is a non-empty text.
bool updater_key_configured(const nlohmann::json &plugins) {
    // A missing or non-object "updater" entry, a missing or non-string pubkey and an empty pubkey
    // all count as not configured.
    auto updater = plugins.find("updater");
    if (updater == plugins.end() || !updater->is_object()) return false;
    auto key = updater->find("pubkey");
    return key != updater->end() && key->is_string() &&
           !key->get_ref<const std::string &>().empty();
}

} // namespace

// The main window is created before the launch links are handled, since handling them navigates
// that window. Launch links are handled here, before the listener is added; links that arrive
// later reach on_deep_link_event through the event.
fw::Result<> setup_app(fw::AppHandle &app) {
    auto window = create_main_window(app);
    if (!window) return fw::fail(std::move(window).error());
    window->reset();

    // The deep-link component read the launch's own link during its set-up.
    auto &deep_links = app.state<fw::deep_link::DeepLinkState>();
    // Links are handled only when both the outer and the inner value are present.
    if (auto launch = deep_links.current_deep_links(); launch && *launch) {
        handle_deep_links(app, std::move(**launch));
    }

    // The listener keeps its own copy of the handle, because it outlives this call while app is
    // only a reference parameter.
    fw::AppHandle listener_app = app;
    app.listen(
        std::string(fw::deep_link::new_url_event),
        [listener_app](const std::string &payload) { on_deep_link_event(listener_app, payload); });

    UpdateThreadArgs update_args{app};
    if (updater_key_configured(app.config().plugins)) {
        // The thread is detached, so the lambda must own update_args outright; a thread that
        // cannot be spawned ends the process instead of returning an error.
        auto started = fw::start_detached_thread(
            [update_args = std::move(update_args)]() mutable {
                run_update_loop(std::move(update_args));
            },
            update_thread_name);
        if (!started) abort_with("failed to spawn thread", started.error());
    }
    return {};
}

// The second instance's arguments go to the deep-link component only when its state is registered;
// the window is shown in every case, and the third argument is ignored.
void on_second_instance(fw::AppHandle &app, std::vector<std::string> args, std::string) {
    if (auto *deep_links = app.try_state<fw::deep_link::DeepLinkState>()) {
        deep_links->forward_launch_args(app, args);
    }
    show_main_window(app);
}

// Only the main window's state is saved and restored.
bool window_state_filter(std::string_view label) { return label == main_window_label; }

fw::LogSettings log_settings() {
    fw::LogSettings settings;
    settings.level = fw::log::Level::info;
    settings.max_file_bytes = 40000; // the log file never grows past this
    settings.rotation = fw::LogRotation::keep_one;
    // Records go both to standard output and to the log folder.
    settings.targets = {{fw::LogTargetKind::standard_output, {}},
                        {fw::LogTargetKind::log_folder, {}}};
    return settings;
}

} // namespace zorvi

int main(int argc, char **argv) {
    using namespace zorvi;
    fw::AppBuilder builder;
    builder.set_args(std::vector<std::string>(argv, argv + argc));
    builder.register_plugin(fw::single_instance::make_plugin(on_second_instance));
    builder.register_plugin(fw::deep_link::make_plugin());
    builder.register_plugin(fw::make_log_plugin(log_settings()));
    // Visibility is neither recorded nor applied: create_main_window always shows the window.
    using fw::window_state::StateFlags;
    builder.register_plugin(
        fw::window_state::make_plugin({.filename = ".window-state.json",
                                       .flags = StateFlags::all & ~StateFlags::visible,
                                       .filter = window_state_filter}));
    builder.register_plugin(fw::make_opener_plugin());
    builder.register_plugin(fw::dialog::make_plugin());
    builder.register_plugin(fw::updater::make_updater_plugin());
    builder.set_setup_hook(setup_app);

    // The context is built on its own thread with an 8 MiB stack. *context is read right after, so
    // a successful run_on_thread must have finished the build by then.
    std::optional<fw::AppContext> context;
    auto built = fw::run_on_thread("generated-context", context_stack_bytes,
                                   [&] { context = build_app_context(embedded_asset_table()); });
    if (!built) abort_with("unable to create thread with 8MiB stack", built.error());

    // A build failure ends the process with its reason on stderr rather than returning an exit
    // code.
    auto app = builder.build(std::move(*context));
    if (!app) abort_with("error while building Zorvi", app.error());
    app->run();
}
