#pragma once
// The "log" component: every admitted record becomes one line on standard output and in a
// size-capped file in the application's log folder
// (<local data>/<identifier>/logs/<product>.log).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/plugin.hpp"
#include "plugins/log/log_writer.hpp"

namespace fw {

enum class LogTargetKind { standard_output, log_folder };

struct LogTarget {
    LogTargetKind kind = LogTargetKind::standard_output;
    /// For log_folder: the file's name, its extension replaced by "log"; empty names the file
    /// after the product.
    std::string file_name;
};

/// Keep one: a full file is deleted and no earlier file survives.
enum class LogRotation { keep_one };

/// The component's settings; the defaults are the shell's.
struct LogSettings {
    /// The one level for every source; Debug and Trace are dropped at Info.
    log::Level level = log::Level::info;
    std::uint64_t max_file_bytes = 40000;
    LogRotation rotation = LogRotation::keep_one;
    /// Delete any non-empty file at set-up, not only a full one.
    bool rotate_on_start = false;
    std::vector<LogTarget> targets = {{LogTargetKind::standard_output, {}},
                                      {LogTargetKind::log_folder, {}}};
    /// Install the writer as the process logger and set the maximum level.
    bool install_logger = true;
};

/// Where the log folder lies and what names the file.
struct LogPlace {
    std::filesystem::path local_data_dir;
    std::string identifier;
    std::string product_name;
};

/// `name` with its extension replaced by "log" ("Zorvi" -> "Zorvi.log", "a.b" -> "a.log"). Fails
/// for a name that is empty or not a plain file name.
Result<std::filesystem::path> log_file_name(const std::string &name);

/// <local data>/<identifier>/logs. Fails for an identifier that is not a plain folder name.
Result<std::filesystem::path> log_folder_path(const LogPlace &place);

/// Everything set-up does short of installing: creates the log folder when its metadata cannot be
/// read, opens the file for appending and applies the start-up size rule.
Result<std::unique_ptr<LogWriter>> build_log_writer(const LogSettings &settings,
                                                    const LogPlace &place, LogClock clock = {},
                                                    LogErrorReporter reporter = {});

/// Makes `writer` the process logger for the rest of the process and sets the maximum level. The
/// writer is never destroyed: records may arrive from any thread until the process ends.
void install_log_writer(std::unique_ptr<LogWriter> writer);

/// The component, registered as "log". Its set-up resolves the local data folder, builds the
/// writer from the application's identifier and product name and installs it.
PluginPtr make_log_plugin(LogSettings settings = {});

} // namespace fw
