// Small whole files on Windows: reads that look at what the path is before reading from it, and
// replacement through a new file in the same folder moved over the old one.
#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace fw::platform {

namespace {

using win32::UniqueHandle;

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

Result<> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return fail(win32::last_error_text());
        if (written == 0) return fail("no bytes were accepted");
        bytes.remove_prefix(written);
    }
    return {};
}

Result<> write_flushed(const std::filesystem::path &temporary, std::string_view bytes) {
    // CREATE_NEW: a file or link planted at the temporary name is never written through.
    UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return fail(fmt::format("cannot create {}: {}", win32::path_text(temporary),
                                win32::last_error_text()));
    }
    if (auto written = write_all(file.get(), bytes); !written) {
        return fail(fmt::format("cannot write {}: {}", win32::path_text(temporary),
                                written.error().text()));
    }
    // Without this the move can reach the disk before the data, and a power loss then leaves an
    // empty file in place of the old one.
    if (!FlushFileBuffers(file.get())) {
        return fail(fmt::format("cannot flush {}: {}", win32::path_text(temporary),
                                win32::last_error_text()));
    }
    return {};
}

} // namespace

expected<std::string, FileReadError> read_regular_file(const std::filesystem::path &path,
                                                       std::size_t limit) {
    using Kind = FileReadError::Kind;
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it is told apart from a file
    // that cannot be opened. Opening a pipe or device name does not wait either; its kind is
    // checked before anything is read.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        return unexpected(FileReadError{is_missing(error) ? Kind::missing : Kind::unreadable,
                                        "cannot open it: " + win32::error_text(error)});
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        (GetFileInformationByHandle(file.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
        return unexpected(FileReadError{Kind::not_regular, "not a regular file"});
    }
    const std::string too_large = fmt::format("larger than {} bytes", limit);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        return unexpected(
            FileReadError{Kind::unreadable, "cannot examine it: " + win32::last_error_text()});
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        return unexpected(FileReadError{Kind::too_large, too_large});
    }
    // The file may grow while it is read: one byte past the limit is enough to tell.
    std::string text(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        DWORD got = 0;
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(text.size() - filled, 1u << 30));
        if (!ReadFile(file.get(), text.data() + filled, want, &got, nullptr)) {
            return unexpected(
                FileReadError{Kind::unreadable, "cannot read it: " + win32::last_error_text()});
        }
        if (got == 0) break;
        filled += got;
    }
    if (filled > limit) return unexpected(FileReadError{Kind::too_large, too_large});
    text.resize(filled);
    return text;
}

Result<> replace_file(const std::filesystem::path &path, const std::filesystem::path &temporary,
                      std::string_view bytes) {
    if (auto written = write_flushed(temporary, bytes); !written) {
        DeleteFileW(temporary.c_str());
        return written;
    }
    // Within one folder the move replaces the old file in one step; write-through returns only
    // once the move itself is on the disk.
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string error = win32::last_error_text();
        DeleteFileW(temporary.c_str());
        return fail(fmt::format("cannot replace {}: {}", win32::path_text(path), error));
    }
    return {};
}

Result<MappedFile> map_regular_file(const std::filesystem::path &path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return fail(
            fmt::format("cannot open {}: {}", win32::path_text(path), win32::last_error_text()));
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return fail(fmt::format("{} is not a regular file", win32::path_text(path)));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        return fail(
            fmt::format("cannot examine {}: {}", win32::path_text(path), win32::last_error_text()));
    }
    if (size.QuadPart == 0) return MappedFile();
    // The view keeps the mapping and the file open by itself: both handles can close at once.
    UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    const void *view = mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view == nullptr) {
        return fail(
            fmt::format("cannot map {}: {}", win32::path_text(path), win32::last_error_text()));
    }
    return MappedFile(view, static_cast<std::size_t>(size.QuadPart));
}

void MappedFile::unmap(const void *data, std::size_t) noexcept {
    if (data != nullptr) UnmapViewOfFile(data);
}

std::size_t file_name_limit(const std::filesystem::path &folder) {
    // Windows counts UTF-16 units, at most as many as the name's UTF-8 bytes: the same number
    // as a byte limit is never too long.
    constexpr std::size_t common_limit = 255;
    wchar_t root[MAX_PATH];
    DWORD component_limit = 0;
    if (!GetVolumePathNameW(folder.c_str(), root, MAX_PATH) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, &component_limit, nullptr, nullptr, 0) ||
        component_limit == 0)
        return common_limit;
    return component_limit;
}

} // namespace fw::platform
