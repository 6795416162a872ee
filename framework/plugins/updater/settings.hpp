#pragma once
// Reading the "updater" section of the component settings.
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "plugins/updater/update_info.hpp"

namespace fw::updater {

/// Reads {"pubkey", "requireSignedVersion", "windows": {"installMode", "installerArgs"}}. A null
/// section gives the defaults; other keys are ignored; a value of the wrong type is an error.
Result<UpdaterSettings> read_updater_settings(const nlohmann::json &section);

} // namespace fw::updater
