#include "plugins/opener/opener.hpp"

#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/hand_off.hpp"

namespace fw::opener {

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Windows' full-path rules are lexical and drop trailing separators; "/tmp/dir/" and
// "/tmp/dir/sub/.." both name the folder "/tmp/dir", whose parent is "/tmp".
std::filesystem::path without_trailing_separators(std::filesystem::path path) {
    while (path.has_relative_path() && path.filename().empty()) {
        path = path.parent_path();
    }
    return path;
}

// Lexical normalisation keeps a leading "//", which Linux reads as "/". Where "//" starts a root
// name (a network share on Windows) it is left alone.
std::filesystem::path single_root_separator(std::filesystem::path path) {
    if (!path.has_root_name() && path.has_root_directory()) {
        return path.root_directory() / path.relative_path();
    }
    return path;
}

Result<std::filesystem::path> make_absolute(const std::filesystem::path &path) {
    if (path.empty()) return fail("cannot make an empty path absolute");
    if (holds_nul(path.native())) {
        return fail("paths passed to the file manager cannot contain NULs");
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return fail(error.message());
    return without_trailing_separators(single_root_separator(absolute.lexically_normal()));
}

} // namespace

Result<RevealTarget> resolve_reveal_target(const std::filesystem::path &path) {
    Result<std::filesystem::path> item = make_absolute(path);
    if (!item) return fail(std::move(item).error());
    std::error_code error;
    // Whatever cannot be looked at (a dangling link, a folder we may not search) counts as absent.
    if (!std::filesystem::exists(*item, error) || error) return fail("path doesn't exist");
    if (!item->has_relative_path()) {
        return fail(fmt::format("Path doesn't have a parent: {}", item->string()));
    }
    std::filesystem::path folder = item->parent_path();
    return RevealTarget{std::move(*item), std::move(folder)};
}

SystemOpener::SystemOpener(std::unique_ptr<platform::OpenerBackend> backend)
    : backend_(std::move(backend)) {}

Result<> SystemOpener::open_url(std::string_view url) {
    // The backend hands the text on as a C string, where a NUL would cut it short.
    if (holds_nul(url)) return fail("URLs passed to the default handler cannot contain NULs");
    // A page asking for more hand-offs than its window lets through: dropped, and counted there.
    if (!admit_hand_off()) return {};
    return backend_->open_uri(url);
}

Result<> SystemOpener::reveal_item_in_dir(const std::filesystem::path &path) {
    Result<RevealTarget> target = resolve_reveal_target(path);
    if (!target) return fail(std::move(target).error());
    return backend_->show_item(target->item, target->folder, {});
}

} // namespace fw::opener
