#include "platform/paths.hpp"
#include "platform/linux/runtime_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::platform {

namespace {

Result<std::filesystem::path> home_dir() {
    if (const char *home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return std::filesystem::path(pw->pw_dir);
    }
    return fail("the home folder is unknown");
}

Result<std::filesystem::path> xdg_dir(const char *variable, const char *fallback) {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char *value = std::getenv(variable); value && value[0] == '/') {
        return std::filesystem::path(value);
    }
    auto home = home_dir();
    if (!home) return home;
    return *home / fallback;
}

} // namespace

Result<std::filesystem::path> local_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> roaming_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

namespace linux_os {

Result<> check_private_dir(const std::filesystem::path &dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        return fail(fmt::format("{} at path {}", std::strerror(errno), dir.string()));
    }
    if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symbolic link", dir.string()));
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
    if (st.st_uid != geteuid()) {
        return fail(fmt::format("{} belongs to another user", dir.string()));
    }
    if ((st.st_mode & 077) != 0) {
        return fail(
            fmt::format("others may enter {} (mode {:o})", dir.string(), st.st_mode & 0777));
    }
    if ((st.st_mode & 0700) != 0700) {
        return fail(fmt::format("{} is not usable by its owner (mode {:o})", dir.string(),
                                st.st_mode & 0777));
    }
    return {};
}

bool is_private_dir(const std::filesystem::path &dir) { return bool(check_private_dir(dir)); }

Result<std::filesystem::path> runtime_dir() {
    // Someone else's folder, or one others can enter, must not carry our lock and socket.
    if (const char *value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') {
        if (is_private_dir(value)) return std::filesystem::path(value);
    }
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec)
        return fail(fmt::format("no temporary folder for the runtime folder: {}", ec.message()));
    // Every launch of this user walks the same names, so they all meet in the first that is
    // private; a name another user has taken is passed over.
    Result<> last;
    for (int attempt = 0; attempt < runtime_dir_candidates; ++attempt) {
        auto dir = temp / (attempt == 0 ? fmt::format("zorvi-runtime-{}", geteuid())
                                        : fmt::format("zorvi-runtime-{}-{}", geteuid(), attempt));
        if (mkdir(dir.c_str(), 0700) == 0) {
            // The umask may have narrowed the mode; nobody else can have replaced the folder
            // we have just made in a folder that holds it for us alone or is sticky.
            ::chmod(dir.c_str(), 0700);
        } else if (errno != EEXIST) {
            return fail(fmt::format("{} at path {}", std::strerror(errno), dir.string()));
        }
        last = check_private_dir(dir);
        if (last) return dir;
    }
    return fail(fmt::format("no private runtime folder: {}", last.error().text()));
}

} // namespace linux_os

} // namespace fw::platform
