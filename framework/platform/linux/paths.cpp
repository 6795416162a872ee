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

bool is_private_dir(const std::filesystem::path &dir) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

Result<std::filesystem::path> runtime_dir() {
    // Someone else's folder, or one others can enter, must not carry our lock and socket.
    if (const char *value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') {
        if (is_private_dir(value)) return std::filesystem::path(value);
    }
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec) / fmt::format("zorvi-runtime-{}", getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(fmt::format("{} at path {}", std::strerror(errno), dir.string()));
    }
    if (!is_private_dir(dir))
        return fail(fmt::format("unsafe runtime folder at path {}", dir.string()));
    return dir;
}

} // namespace linux_os

} // namespace fw::platform
