/*
 * Turns the JSON "updater" settings section into an UpdaterSettings, starting from its defaults
 * and overwriting only keys that are present and not null. The first value of the wrong type, or
 * an unknown install mode, ends the read with an error built by wrong().
 */
#include "plugins/updater/settings.hpp"

#include <fmt/format.h>

namespace fw::updater {
namespace {

using nlohmann::json;

// For example, wrong("pubkey", "a string") gives "invalid updater settings: `pubkey` must be a
// string".
unexpected<Error> wrong(std::string_view key, std::string_view expected) {
    return fail(fmt::format("invalid updater settings: `{}` must be {}", key, expected));
}

Result<> read_windows(const json &windows, UpdaterSettings &s) {
    if (!windows.is_object()) return wrong("windows", "an object");
    if (auto it = windows.find("installMode"); it != windows.end() && !it->is_null()) {
        // get_ptr yields null when the value is not a string, so a number or boolean reaches the
        // final error branch.
        const std::string *mode = it->get_ptr<const std::string *>();
        if (mode && *mode == "basicUi")
            s.install_mode = InstallMode::basic_ui;
        else if (mode && *mode == "quiet")
            s.install_mode = InstallMode::quiet;
        else if (mode && *mode == "passive")
            s.install_mode = InstallMode::passive;
        else
            return wrong("windows.installMode", "one of \"basicUi\", \"quiet\", \"passive\"");
    }
    if (auto it = windows.find("installerArgs"); it != windows.end() && !it->is_null()) {
        if (!it->is_array()) return wrong("windows.installerArgs", "a list of strings");
        // Each argument must be a string. One bad element fails the whole read, and the partly
        // filled settings are then dropped with the error.
        for (const auto &arg : *it) {
            if (!arg.is_string()) return wrong("windows.installerArgs", "a list of strings");
            s.installer_args.push_back(arg.get<std::string>());
        }
    }
    return {};
}

} // namespace

Result<UpdaterSettings> read_updater_settings(const json &section) {
    UpdaterSettings s;
    if (section.is_null()) return s;
    if (!section.is_object()) return wrong("updater", "an object");
    if (auto it = section.find("pubkey"); it != section.end() && !it->is_null()) {
        if (!it->is_string()) return wrong("pubkey", "a string");
        s.pubkey = it->get<std::string>();
    }
    if (auto it = section.find("requireSignedVersion"); it != section.end() && !it->is_null()) {
        if (!it->is_boolean()) return wrong("requireSignedVersion", "true or false");
        s.require_signed_version = it->get<bool>();
    }
    if (auto it = section.find("windows"); it != section.end() && !it->is_null()) {
        if (auto read = read_windows(*it, s); !read) return fail(std::move(read).error());
    }
    return s;
}

} // namespace fw::updater
