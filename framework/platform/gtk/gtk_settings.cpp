// The settings every shell web view is created with.
#include <filesystem>

#include "platform/gtk/gtk_backend.hpp"

namespace fw::gtk {

namespace {

using feature_list_ptr = handle<WebKitFeatureList, webkit_feature_list_unref>;

// Without a GPU, accelerated compositing runs on a software GL that is slower than WebKit's plain
// rendering, and setting it up holds up the first pages by about 100 ms.
bool has_gpu_render_node() {
    static const bool found = [] {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
            if (entry.path().filename().string().starts_with("renderD")) return true;
        }
        return false;
    }();
    return found;
}

// The feature with this identifier, or null when this WebKit has none. Callers keep it for the
// life of the process: every new web view's settings use it.
WebKitFeature *find_feature(const char *identifier) {
    WebKitFeature *found = nullptr;
    feature_list_ptr all(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); ++i) {
        WebKitFeature *f = webkit_feature_list_get(all.get(), i);
        if (g_strcmp0(webkit_feature_get_identifier(f), identifier) == 0) {
            found = webkit_feature_ref(f);
        }
    }
    return found;
}

void disable(WebKitSettings *settings, WebKitFeature *feature) {
    if (feature) webkit_settings_set_feature_enabled(settings, feature, FALSE);
}

// A shell window's one cross-site navigation is the start page handing over to the application;
// swapping web processes there costs a process start (about 100 ms) on every launch. Pages of
// other sites never load at top level in a shell window: the navigation policy sends them out.
void disable_process_swap(WebKitSettings *settings) {
    static WebKitFeature *feature = find_feature("ProcessSwapOnCrossSiteNavigation");
    disable(settings, feature);
}

// A clicked link would otherwise open a connection to its site before the navigation policy has
// seen it, even when the policy then sends the link out of the shell.
void disable_link_preconnect(WebKitSettings *settings) {
    static WebKitFeature *feature = find_feature("LinkPreconnect");
    disable(settings, feature);
}

} // namespace

gobject_ptr<WebKitSettings> new_web_view_settings() {
    auto settings = gobject_ptr<WebKitSettings>::adopt(webkit_settings_new());
    // Every window.open must reach the new-window policy rather than WebKit's pop-up blocker.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    disable_process_swap(settings.get());
    disable_link_preconnect(settings.get());
    if (!has_gpu_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return settings;
}

} // namespace fw::gtk
