/*
 * Unpacks a Zip archive held in memory into a folder through libzip. The archive is opened
 * read-only with consistency checks, and it is tried once more past a leading marker when the
 * first open fails. Every entry name is checked before anything is created, so a name that is
 * absolute or climbs with ".." fails the whole call with nothing written. Then each entry's
 * folders are created and its data streamed to disk. The result lists the files that sit directly
 * in the target folder.
 */
#include "plugins/updater/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <zip.h>

namespace fw::updater {
namespace {

namespace fs = std::filesystem;

// Deleters for unique_ptr; zip_discard closes the read-only archive without writing anything back.
struct archive_closer {
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct entry_closer {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using archive_ptr = std::unique_ptr<zip_t, archive_closer>;

// These codes describe archives that are well formed but use a feature that is not handled, so
// their message says "unsupported" rather than "invalid".
bool unsupported(int code) {
    return code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_MULTIDISK ||
           code == ZIP_ER_OPNOTSUPP || code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD;
}

unexpected<Error> archive_error(zip_error_t *error) {
    const char *kind = unsupported(zip_error_code_zip(error)) ? "unsupported" : "invalid";
    return fail(fmt::format("{} Zip archive: {}", kind, zip_error_strerror(error)));
}

unexpected<Error> os_error(std::error_code ec, const fs::path &path) {
    return fail(fmt::format("{} at path {}", ec.message(), path.string()));
}

struct entry {
    zip_uint64_t index;
    fs::path relative; // normalised: no ".", no empty parts
    bool directory;
};

// The entry's place inside the folder, or nothing when the name is absolute or climbs out.
std::optional<fs::path> enclosed_path(std::string_view name) {
    // Empty and "." parts are skipped, so "a/./b//c" becomes a/b/c and "dir/" becomes dir. "./"
    // becomes an empty path, and any ".." part rejects the name.
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= fs::path(std::string(part));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

Result<std::vector<entry>> list_entries(zip_t *archive) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<entry> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char *raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (raw == nullptr) return archive_error(zip_get_error(archive));
        std::string_view name = raw;
        bool directory = name.ends_with('/');
        auto relative = enclosed_path(name);
        // An empty place is accepted only for a directory entry, which then names the target
        // folder itself.
        if (!relative || (relative->empty() && !directory))
            return fail(fmt::format("invalid Zip archive: the entry \"{}\" would be written "
                                    "outside the target folder",
                                    name));
        entries.push_back({index, std::move(*relative), directory});
    }
    return entries;
}

Result<> write_entry(zip_t *archive, const entry &e, const fs::path &target) {
    // The file is opened with "wb", so an existing file at the target is truncated and
    // overwritten. errno is cleared so the reported code belongs to fopen.
    std::unique_ptr<zip_file_t, entry_closer> in(zip_fopen_index(archive, e.index, 0));
    if (!in) return archive_error(zip_get_error(archive));
    errno = 0;
    std::unique_ptr<std::FILE, file_closer> out(std::fopen(target.c_str(), "wb"));
    if (!out) return os_error({errno, std::generic_category()}, target);
    std::vector<char> buffer(1 << 16);
    while (true) {
        zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
        if (n < 0) return archive_error(zip_file_get_error(in.get()));
        if (n == 0) break;
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) !=
            static_cast<std::size_t>(n))
            return os_error({errno, std::generic_category()}, target);
    }
    // release() hands the FILE to fclose here, so the deleter does not close it a second time and
    // a failed final flush is still reported.
    if (std::fclose(out.release()) != 0) return os_error({errno, std::generic_category()}, target);
    return {};
}

Result<archive_ptr> open_archive(std::span<const std::uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0, libzip neither copies nor frees the bytes, so they must outlive the archive.
    // On success the archive owns the source; on failure it must be freed here.
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t *archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (archive == nullptr) {
        if (source) zip_source_free(source);
        auto result = archive_error(&error);
        zip_error_fini(&error);
        return result;
    }
    zip_error_fini(&error);
    return archive_ptr(archive);
}

} // namespace

Result<std::vector<fs::path>> extract_zip(std::span<const std::uint8_t> bytes,
                                          const fs::path &folder) {
    auto opened = open_archive(bytes);
    // An archive made for spanning that fit on one segment starts with the marker "PK00"; its
    // offsets count from after the marker.
    static constexpr std::uint8_t marker[] = {0x50, 0x4b, 0x30, 0x30};
    // If the retry also fails, the error from the first attempt is the one returned.
    if (!opened && bytes.size() > 4 && std::equal(marker, marker + 4, bytes.begin())) {
        if (auto retry = open_archive(bytes.subspan(4))) opened = std::move(retry);
    }
    if (!opened) return fail(std::move(opened).error());
    archive_ptr archive = std::move(*opened);

    // All names are checked first, so that a hostile archive writes nothing at all.
    auto entries = list_entries(archive.get());
    if (!entries) return fail(std::move(entries).error());

    // Only files whose relative path has no parent are listed; "app.bin" is included, while
    // "lib/x.so" and directory entries are not.
    std::vector<fs::path> top_level_files;
    for (const auto &e : *entries) {
        fs::path target = folder / e.relative;
        std::error_code ec;
        fs::path dir = e.directory ? target : target.parent_path();
        // An existing folder is no error here, but a file standing where a folder is needed fails
        // the call.
        fs::create_directories(dir, ec);
        if (ec) return os_error(ec, dir);
        if (e.directory) continue;
        if (auto ok = write_entry(archive.get(), e, target); !ok)
            return fail(std::move(ok).error());
        if (!e.relative.has_parent_path()) top_level_files.push_back(target);
    }
    return top_level_files;
}

} // namespace fw::updater
