/*
 * Streams a download body into a new file inside its own private temporary folder, hashing it with
 * BLAKE2b-512 and keeping its first bytes along the way, then hands the result over as an owning
 * PackageFile. PackageWriter opens on the first write, or at finish when no byte came. It records
 * the folder and path in its embedded PackageFile before the file is created, so that value's
 * destructor cleans up on every early return. finish closes the stream, finalises the digest and
 * moves the PackageFile out; the caller then either moves the file with move_to or lets it be
 * discarded with its folder.
 */
#include "plugins/updater/package_file.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <sodium.h>

#include "plugins/updater/temporary_folder.hpp"

namespace fw::updater {
namespace {

namespace fs = std::filesystem;

// Turns the errno left by a C stdio call into an error naming `path`; callers set errno to zero
// first so that an older value is not reported.
Error errno_error(const fs::path &path) {
    return path_error({errno, std::generic_category()}, path);
}

} // namespace

// Taking folder_ with exchange leaves the source owning nothing, so its destructor removes no
// files; the other fields are plain copies.
PackageFile::PackageFile(PackageFile &&other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})),
      size_(other.size_), digest_(other.digest_), head_(other.head_), head_size_(other.head_size_) {
}

PackageFile &PackageFile::operator=(PackageFile &&other) noexcept {
    if (this != &other) {
        // This value's own file and folder are released first, or they would be left behind once
        // overwritten.
        discard();
        folder_ = std::exchange(other.folder_, {});
        path_ = std::exchange(other.path_, {});
        size_ = other.size_;
        digest_ = other.digest_;
        head_ = other.head_;
        head_size_ = other.head_size_;
    }
    return *this;
}

Result<> PackageFile::move_to(const fs::path &target) {
    std::error_code ec;
    fs::rename(path_, target, ec);
    // A rename cannot cross file systems; in that case the file is copied, which fails if `target`
    // exists, and the source is then removed.
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        if (fs::copy_file(path_, target, fs::copy_options::none, ec)) fs::remove(path_, ec);
    }
    // On failure path_ and folder_ are unchanged, so the value still owns the file and removes it
    // later.
    if (ec) return fail(path_error(ec, target));
    path_ = target;
    fs::remove(folder_, ec); // empty by now
    // With folder_ cleared, discard() and the destructor leave the moved file alone.
    folder_.clear();
    return {};
}

void PackageFile::discard() noexcept {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
}

struct PackageWriter::Hash {
    crypto_generichash_state state;
};

PackageWriter::PackageWriter(std::string folder_prefix)
    : prefix_(std::move(folder_prefix)), hash_(std::make_unique<Hash>()) {}

// A package that was not handed over is removed with its folder by file_'s destructor; the file
// is closed before that, so that nothing is written into it any more.
PackageWriter::~PackageWriter() { out_.reset(); }

Result<> PackageWriter::open() {
    if (sodium_init() < 0) return fail("the cryptography library could not be initialised");
    auto folder = create_private_folder(prefix_);
    if (!folder) return fail(std::move(folder).error());
    // Recorded before the file is created, so that if fopen fails the folder is still removed by
    // file_'s destructor.
    file_.folder_ = *folder;
    file_.path_ = *folder / "package";
    errno = 0;
    // "x": the file is new; in a folder just made for it nothing else can be there.
    out_.reset(std::fopen(file_.path_.c_str(), "wbx"));
    if (!out_) return fail(errno_error(file_.path_));
    crypto_generichash_init(&hash_->state, nullptr, 0, file_.digest_.size());
    return {};
}

Result<> PackageWriter::write(std::span<const std::uint8_t> bytes) {
    if (!out_) {
        // A folder without an open stream means an earlier open() failed after the folder was
        // made; writing is refused from then on.
        if (!file_.folder_.empty()) return fail("the package file is closed");
        if (auto opened = open(); !opened) return opened;
    }
    if (bytes.empty()) return {};
    // Fills head_ up to head_capacity: with 60 bytes already kept and a 10-byte piece, keep is 4.
    const std::size_t keep = std::min(bytes.size(), file_.head_.size() - file_.head_size_);
    std::copy_n(bytes.begin(), keep, file_.head_.begin() + file_.head_size_);
    file_.head_size_ += keep;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_.get()) != bytes.size())
        return fail(errno_error(file_.path_));
    crypto_generichash_update(&hash_->state, bytes.data(), bytes.size());
    file_.size_ += bytes.size();
    return {};
}

Result<PackageFile> PackageWriter::finish() {
    if (!out_ && file_.folder_.empty()) {
        // No byte arrived, so the file is opened now and an empty package file still exists.
        if (auto opened = open(); !opened) return fail(std::move(opened).error());
    }
    if (!out_) return fail("the package file is closed");
    errno = 0;
    // release() hands the stream to fclose, so FileCloser does not close it a second time.
    if (std::fclose(out_.release()) != 0) return fail(errno_error(file_.path_));
    crypto_generichash_final(&hash_->state, file_.digest_.data(), file_.digest_.size());
    // Moving file_ out leaves the writer owning no folder, so its destructor removes nothing.
    return std::move(file_);
}

Result<PackageFile> write_package(std::span<const std::uint8_t> bytes, std::string folder_prefix) {
    PackageWriter writer(std::move(folder_prefix));
    // On a failed write the writer's file_ is destroyed here, which removes whatever had been
    // created.
    if (auto written = writer.write(bytes); !written) return fail(std::move(written).error());
    return writer.finish();
}

} // namespace fw::updater
