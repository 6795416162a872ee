/*
 * Turns LogSettings into a LogWriter. Each standard-output target gets its own stdout output. Each
 * log-folder target gets a size-capped file, after its folder and file name are checked to be
 * plain names, the folder is made if needed and the file is opened. The first failure stops the
 * build and is returned.
 */
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "plugins/log/log_plugin.hpp"

namespace fw {

namespace {

bool is_plain_name(const std::filesystem::path &name) {
    // Rejects any path with a parent or root part, such as "a/b", so a name cannot place the file
    // outside the folder. "." and ".." are refused as well.
    return !name.empty() && !name.has_parent_path() && !name.has_root_path() && name != "." &&
           name != "..";
}

Result<> ensure_folder(const std::filesystem::path &folder) {
    std::error_code ec;
    // Only a folder whose metadata cannot be read is created. Anything else standing there is
    // left alone; opening the file inside it then fails and says why.
    (void)std::filesystem::status(folder, ec);
    // Any successful status call returns here, whatever the path names. Only an error leads to
    // creation.
    if (!ec) return {};
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail(
            fmt::format("cannot create the log folder {}: {}", folder.string(), ec.message()));
    return {};
}

Result<std::unique_ptr<LogOutput>> folder_output(const LogSettings &settings, const LogPlace &place,
                                                 const LogTarget &target) {
    auto folder = log_folder_path(place);
    if (!folder) return fail(std::move(folder).error());
    // An empty target name falls back to the product name, which must then pass the same check.
    // For example, product "Zorvi" gives Zorvi.log.
    auto name = log_file_name(target.file_name.empty() ? place.product_name : target.file_name);
    if (!name) return fail(std::move(name).error());
    if (auto made = ensure_folder(*folder); !made) return fail(std::move(made).error());
    auto file = std::make_unique<RotatingLogFile>(*folder / *name, settings.max_file_bytes);
    if (auto opened = file->open_at_start(settings.rotate_on_start); !opened) {
        return fail(std::move(opened).error());
    }
    return std::unique_ptr<LogOutput>(std::move(file));
}

} // namespace

Result<std::filesystem::path> log_file_name(const std::string &name) {
    std::filesystem::path path(name);
    if (!is_plain_name(path)) return fail(fmt::format("\"{}\" cannot name a log file", name));
    // "a.b" becomes "a.log", and "Zorvi" gains the extension to become "Zorvi.log".
    path.replace_extension("log");
    return path;
}

Result<std::filesystem::path> log_folder_path(const LogPlace &place) {
    if (place.local_data_dir.empty()) return fail("the local data folder is unknown");
    if (!is_plain_name(place.identifier)) {
        return fail(fmt::format("\"{}\" cannot name the application's folder", place.identifier));
    }
    return place.local_data_dir / place.identifier / "logs";
}

Result<std::unique_ptr<LogWriter>> build_log_writer(const LogSettings &settings,
                                                    const LogPlace &place, LogClock clock,
                                                    LogErrorReporter reporter) {
    std::vector<std::unique_ptr<LogOutput>> outputs;
    // Lines are unlimited unless a file target exists. With one, every output's lines are capped
    // at max_file_bytes, clamped to the limit type's range, so the default caps each record at
    // 40000 bytes.
    std::size_t max_line_bytes = LogWriter::no_line_limit;
    for (const LogTarget &target : settings.targets) {
        if (target.kind == LogTargetKind::standard_output) {
            outputs.push_back(std::make_unique<StdoutLogOutput>());
            continue;
        }
        auto output = folder_output(settings, place, target);
        if (!output) return fail(std::move(output).error());
        outputs.push_back(std::move(*output));
        max_line_bytes = static_cast<std::size_t>(
            std::min<std::uint64_t>(settings.max_file_bytes, LogWriter::no_line_limit));
    }
    return std::make_unique<LogWriter>(settings.level, std::move(outputs), std::move(clock),
                                       std::move(reporter), max_line_bytes);
}

void install_log_writer(std::unique_ptr<LogWriter> writer) {
    const log::Level level = writer->level();
    log::set_logger(writer.release()); // intentionally never freed
    log::set_max_level(level);
}

} // namespace fw
