// The program's entry: assembles the components in their fixed order, builds the configuration on
// a thread with a large stack and hands the main thread to the event loop.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "context.hpp"
#include "core/app.hpp"
#include "embedded_assets.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/log/log_plugin.hpp"
#include "plugins/opener/opener.hpp"
#include "plugins/single_instance/single_instance_plugin.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "plugins/window_state/window_state_plugin.hpp"
#include "window.hpp"

namespace zorvi {

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

[[noreturn]] void abort_with(const char *message, const fw::Error &error) {
    std::fprintf(stderr, "%s: %s\n", message, error.text().c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace

fw::Result<> setup_app(fw::AppHandle &app) {
    auto window = create_main_window(app);
    if (!window) return fw::unexpected(window.error());
    return {};
}

void on_second_instance(fw::AppHandle &app, std::vector<std::string>, std::string) {
    show_main_window(app);
}

bool window_state_filter(std::string_view label) { return label == main_window_label; }

fw::LogSettings log_settings() {
    fw::LogSettings settings;
    settings.level = fw::log::Level::info;
    settings.max_file_size = 40000;
    settings.rotation = fw::LogRotation::keep_one;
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
    builder.register_plugin(fw::window_state::make_plugin(
        {.filename = ".window-state.json", .flags = 0x37, .filter = window_state_filter}));
    builder.register_plugin(fw::make_opener_plugin());
    builder.register_plugin(fw::dialog::make_plugin());
    builder.register_plugin(fw::updater::make_updater_plugin());
    builder.set_setup_hook(setup_app);

    std::optional<fw::AppContext> context;
    auto built = fw::run_on_thread("generated-context", context_stack_size,
                                   [&] { context = build_app_context(embedded_asset_table()); });
    if (!built) abort_with("unable to create thread with 8MiB stack", built.error());

    auto app = builder.build(std::move(*context));
    if (!app) abort_with("error while building Zorvi", app.error());
    app->run();
}
