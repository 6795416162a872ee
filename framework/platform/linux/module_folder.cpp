/*
 * Decides whether a folder may supply loadable code. It first finds the program's folder through
 * the link at /proc/self/exe. The named folder is then resolved to its canonical path and must be
 * a real folder. That folder, every folder above it up to the root, and each entry directly inside
 * it must belong to the superuser or the effective user. None of them may be writable by group or
 * others, except an ancestor that is a sticky folder. The first failed check ends the search, and
 * its message is the error.
 */
#include "platform/module_folder.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fw::platform {

namespace {

// Accepts the superuser as owner as well as the effective user, so folders under system paths
// pass.
bool owned_by_us(const struct stat &st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// lstat reports a symbolic link itself rather than its target, so a link entry is judged by its
// own owner and mode.
Result<struct stat> link_status(const std::filesystem::path &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return fail(fmt::format("{} at path {}", std::strerror(errno), path.string()));
    }
    return st;
}

Result<> check_owner_and_mode(const std::filesystem::path &path, const struct stat &st,
                              bool sticky_allowed) {
    if (!owned_by_us(st)) return fail(fmt::format("{} belongs to another user", path.string()));
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A sticky ancestor such as a shared temporary folder may be group- or world-writable, because
    // its entries can only be renamed or removed by their owners.
    if (others_write && !(sticky_allowed && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))) {
        return fail(fmt::format("others can write to {}", path.string()));
    }
    return {};
}

} // namespace

Result<std::filesystem::path> executable_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(fmt::format("the program's own path is unknown: {}", ec.message()));
    return exe.parent_path();
}

Result<std::filesystem::path> trusted_module_folder(const std::filesystem::path &folder) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(folder, ec);
    if (ec) return fail(fmt::format("{} at path {}", ec.message(), folder.string()));
    auto st = link_status(canonical);
    if (!st) return fail(std::move(st).error());
    if (!S_ISDIR(st->st_mode)) return fail(fmt::format("{} is not a folder", canonical.string()));
    if (auto r = check_owner_and_mode(canonical, *st, false); !r) return fail(std::move(r).error());
    // Whoever can change a folder above can swap this one for their own.
    for (auto above = canonical.parent_path();; above = above.parent_path()) {
        auto up = link_status(above);
        if (!up) return fail(std::move(up).error());
        if (auto r = check_owner_and_mode(above, *up, true); !r) return fail(std::move(r).error());
        // Reaching the root ends the walk after the root itself has been checked; the parent of
        // "/" is "/" again.
        if (above == above.root_path()) break;
    }
    // Only the folder's direct entries are checked, not anything deeper. An error opening the
    // folder leaves the loop empty and sets ec.
    for (const auto &entry : std::filesystem::directory_iterator(canonical, ec)) {
        auto item = link_status(entry.path());
        if (!item) return fail(std::move(item).error());
        if (auto r = check_owner_and_mode(entry.path(), *item, false); !r) {
            return fail(std::move(r).error());
        }
    }
    // Reports an error from opening the folder, which would otherwise look like an empty,
    // acceptable folder.
    if (ec) return fail(fmt::format("{} at path {}", ec.message(), canonical.string()));
    return canonical;
}

} // namespace fw::platform
