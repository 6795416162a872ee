#include "platform/paths.hpp"
#include "platform/linux/runtime_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

namespace {

// A socket named with `name_bytes` bytes, in `dir`, must fit in a socket address.
Result<> check_socket_fits(const std::filesystem::path &dir, std::size_t name_bytes) {
    const std::size_t bytes = dir.native().size() + 1 + name_bytes;
    if (bytes <= max_socket_path_bytes) return {};
    return fail(fmt::format("a socket in {} would have too long a path ({} bytes, at most {})",
                            dir.string(), bytes, max_socket_path_bytes));
}

// Creates `dir` (0700) when it is missing; checks it either way.
Result<> make_private_dir(const std::filesystem::path &dir) {
    if (mkdir(dir.c_str(), 0700) == 0) {
        // The umask may have narrowed the mode; nobody else can have replaced the folder we have
        // just made in a folder that holds it for us alone or is sticky.
        ::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
        return fail(fmt::format("{} at path {}", std::strerror(errno), dir.string()));
    }
    return check_private_dir(dir);
}

// The user's cache folder, created (0700, with its missing parents) when it is missing. Only
// this user may create entries in it, so nobody else can have made the folder we make there.
Result<std::filesystem::path> own_cache_dir() {
    auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!cache) return cache;
    if (!cache->is_absolute()) {
        return fail(fmt::format("the cache folder {} is not an absolute path", cache->string()));
    }
    std::error_code ec;
    if (!std::filesystem::exists(*cache, ec)) {
        std::filesystem::path made;
        for (const auto &part : *cache) {
            made /= part;
            if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
                return fail(fmt::format("{} at path {}", std::strerror(errno), made.string()));
            }
        }
    }
    struct stat st {};
    if (stat(cache->c_str(), &st) != 0) {
        return fail(fmt::format("{} at path {}", std::strerror(errno), cache->string()));
    }
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", cache->string()));
    if (st.st_uid != geteuid()) {
        return fail(fmt::format("{} belongs to another user", cache->string()));
    }
    if ((st.st_mode & 022) != 0) {
        return fail(
            fmt::format("others may write in {} (mode {:o})", cache->string(), st.st_mode & 0777));
    }
    return cache;
}

} // namespace

Result<std::filesystem::path> runtime_dir(std::size_t socket_name_bytes) {
    // Why each folder of the series could not be had, in order.
    std::vector<std::string> passed_over;
    auto usable = [&](const std::filesystem::path &dir, auto &&check) {
        auto fits = check_socket_fits(dir, socket_name_bytes);
        if (fits) fits = check(dir);
        if (fits) return true;
        passed_over.push_back(std::move(fits).error().text());
        return false;
    };
    // Someone else's folder, or one others can enter, must not carry our lock and socket.
    if (const char *value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/') {
        if (usable(value, check_private_dir)) return std::filesystem::path(value);
    }
    // Every launch of this user walks the same names, so they all meet in the first that is
    // usable; a name another user has taken is passed over.
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) {
        passed_over.push_back(fmt::format("no temporary folder: {}", ec.message()));
    } else {
        for (int attempt = 0; attempt < runtime_dir_candidates; ++attempt) {
            auto dir =
                temp / (attempt == 0 ? fmt::format("zorvi-runtime-{}", geteuid())
                                     : fmt::format("zorvi-runtime-{}-{}", geteuid(), attempt));
            if (usable(dir, make_private_dir)) return dir;
        }
    }
    // Names under the temporary folder can all be taken by other users; this one cannot.
    if (auto cache = own_cache_dir(); !cache) {
        passed_over.push_back(std::move(cache).error().text());
    } else if (auto dir = *cache / "zorvi-runtime"; usable(dir, make_private_dir)) {
        return dir;
    }
    return fail(fmt::format("no private runtime folder: {}", fmt::join(passed_over, "; ")));
}

} // namespace linux_os

} // namespace fw::platform
