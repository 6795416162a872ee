#include "platform/files.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/os_error.hpp"
#include "platform/linux/unique_fd.hpp"

namespace fw::platform {

namespace {

using linux_os::os_error;

// Close errors of a read-only or already synced descriptor carry nothing the caller could act on.
using Descriptor = linux_os::UniqueFd;

int open_retrying(const char *path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int fsync_retrying(int fd) {
    int r = 0;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r;
}

Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        if (n == 0) return fail("no bytes were accepted");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<> write_synced(const std::filesystem::path &temporary, std::string_view bytes) {
    // O_EXCL with O_NOFOLLOW: a file or link planted at the temporary name is never written
    // through.
    Descriptor fd(open_retrying(temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return fail(fmt::format("cannot create {}: {}", temporary.string(), os_error(errno)));
    if (auto written = write_all(fd.get(), bytes); !written) {
        return fail(fmt::format("cannot write {}: {}", temporary.string(), written.error().text()));
    }
    // Without this the rename can reach the disk before the data, and a power loss then leaves
    // an empty file in place of the old one.
    if (fsync_retrying(fd.get()) != 0) {
        return fail(fmt::format("cannot flush {}: {}", temporary.string(), os_error(errno)));
    }
    if (fd.close() != 0) {
        return fail(fmt::format("cannot close {}: {}", temporary.string(), os_error(errno)));
    }
    return {};
}

} // namespace

expected<std::string, FileReadError> read_regular_file(const std::filesystem::path &path,
                                                       std::size_t limit) {
    using Kind = FileReadError::Kind;
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer without bound. It does not
    // change how regular files are read.
    Descriptor fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        return unexpected(FileReadError{err == ENOENT ? Kind::missing : Kind::unreadable,
                                        fmt::format("cannot open it: {}", os_error(err))});
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        return unexpected(
            FileReadError{Kind::unreadable, fmt::format("cannot examine it: {}", os_error(errno))});
    }
    if (!S_ISREG(st.st_mode))
        return unexpected(FileReadError{Kind::not_regular, "not a regular file"});
    const std::string too_large = fmt::format("larger than {} bytes", limit);
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        return unexpected(FileReadError{Kind::too_large, too_large});
    }
    // The file may grow while it is read: one byte past the limit is enough to tell.
    std::string text(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return unexpected(FileReadError{Kind::unreadable,
                                            fmt::format("cannot read it: {}", os_error(errno))});
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit) return unexpected(FileReadError{Kind::too_large, too_large});
    text.resize(filled);
    return text;
}

Result<> replace_file(const std::filesystem::path &path, const std::filesystem::path &temporary,
                      std::string_view bytes) {
    if (auto written = write_synced(temporary, bytes); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        return fail(fmt::format("cannot replace {}: {}", path.string(), os_error(err)));
    }
    // The rename itself lives in the folder: flush it too. The new content is in place whatever
    // this answers, so a failure here is reported but nothing is undone.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    Descriptor dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail(fmt::format("cannot open {}: {}", folder.string(), os_error(errno)));
    if (fsync_retrying(dir.get()) != 0) {
        return fail(fmt::format("cannot flush {}: {}", folder.string(), os_error(errno)));
    }
    return {};
}

Result<MappedFile> map_regular_file(const std::filesystem::path &path) {
    Descriptor fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fail(fmt::format("cannot open {}: {}", path.string(), os_error(errno)));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        return fail(fmt::format("cannot examine {}: {}", path.string(), os_error(errno)));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));
    if (st.st_size == 0) return MappedFile();
    const auto size = static_cast<std::size_t>(st.st_size);
    // The mapping keeps its own reference to the file: the descriptor can close at once.
    void *data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED)
        return fail(fmt::format("cannot map {}: {}", path.string(), os_error(errno)));
    // Read once, front to back: read ahead far, and let the pages behind go first.
    (void)::madvise(data, size, MADV_SEQUENTIAL);
    return MappedFile(data, size);
}

void MappedFile::unmap(const void *data, std::size_t size) noexcept {
    if (data != nullptr) ::munmap(const_cast<void *>(data), size);
}

std::size_t file_name_limit(const std::filesystem::path &folder) {
    errno = 0;
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // No answer (no such folder yet, or no limit): the common limit of Linux file systems.
    if (limit <= 0) return NAME_MAX;
    return static_cast<std::size_t>(limit);
}

} // namespace fw::platform
