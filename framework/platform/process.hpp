#pragma once
// Starting programs and the few file-system operations around it that need the operating system.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.hpp"

namespace fw::platform {

/// Creates `path` as a new folder that only the current user can enter (mode 0700). Never
/// reuses an existing entry: anything already at `path` gives std::errc::file_exists.
std::error_code create_private_dir(const std::filesystem::path &path);

/// Gives the owner of the file at `path` the permission to execute it.
std::error_code make_executable(const std::filesystem::path &path);

/// Starts `program` with `args` as its arguments (argv[1] onwards), directly and never through a
/// shell, and does not wait for it. A program name without a folder is searched in PATH. The new
/// process gets its own session, an empty signal mask and none of this process's descriptors
/// except the standard three. The error is the operating system's text for the failed start.
Result<> start_detached_process(const std::string &program, const std::vector<std::string> &args);

/// Starts the installer `program` with `parameters`, one command line as Windows programs read it,
/// and does not wait for it. On Windows the system shell opens the program with the "open" verb
/// and hands it the line unchanged, shown normally, with no working directory; elsewhere the
/// program is started as start_detached_process does, with the arguments the line stands for.
/// The error is the operating system's text for the failed start.
Result<> start_installer(const std::string &program, std::string_view parameters);

} // namespace fw::platform
