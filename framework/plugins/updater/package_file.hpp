#pragma once
// A downloaded package on disk: written as it arrives into a file of its own in a new private
// folder, and hashed on the way, so that memory never holds more than one piece of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/error.hpp"
#include "plugins/updater/http.hpp"
#include "plugins/updater/signature.hpp"

namespace fw::updater {

/// A complete package file, owned: the file and its folder are removed when the value goes away,
/// unless the file was moved out first. Move-only.
class PackageFile {
  public:
    /// How many of the first bytes are kept in memory: enough to tell every package kind.
    static constexpr std::size_t head_capacity = 64;

    PackageFile() = default;
    PackageFile(PackageFile &&other) noexcept;
    PackageFile &operator=(PackageFile &&other) noexcept;
    PackageFile(const PackageFile &) = delete;
    PackageFile &operator=(const PackageFile &) = delete;
    ~PackageFile() { discard(); }

    const std::filesystem::path &path() const { return path_; }
    std::uint64_t size() const { return size_; }
    /// The BLAKE2b-512 digest of the whole file, as it was written.
    const Blake2b512 &blake2b() const { return digest_; }
    /// The package's first bytes (all of them for a package shorter than head_capacity).
    std::span<const std::uint8_t> head() const { return {head_.data(), head_size_}; }

    /// Moves the file to `target`, which must not exist yet: a rename where both lie on one file
    /// system, else a copy and a removal. Its own folder is removed after, and the value owns
    /// nothing from then on. On failure it still owns the file.
    Result<> move_to(const std::filesystem::path &target);
    /// Removes the file and its folder now (when it owns them).
    void discard() noexcept;

  private:
    friend class PackageWriter;

    std::filesystem::path folder_; // empty: owns nothing
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    Blake2b512 digest_{};
    std::array<std::uint8_t, head_capacity> head_{};
    std::size_t head_size_ = 0;
};

/// Takes a body as it arrives: the first piece creates the folder ("{prefix}" and six random
/// characters, mode 0700, under the system's temporary folder) and the file "package" in it; every
/// piece is written at once and hashed. Whatever was written is removed again unless finish()
/// hands it over.
class PackageWriter final : public BodySink {
  public:
    explicit PackageWriter(std::string folder_prefix);
    PackageWriter(const PackageWriter &) = delete;
    PackageWriter &operator=(const PackageWriter &) = delete;
    ~PackageWriter() override;

    Result<> write(std::span<const std::uint8_t> bytes) override;
    /// Closes the file (creating it empty when no byte came) and hands it over with its digest.
    Result<PackageFile> finish();

  private:
    struct FileCloser {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };

    struct Hash; // the running BLAKE2b-512 state

    Result<> open();

    std::string prefix_;
    PackageFile file_;
    std::unique_ptr<std::FILE, FileCloser> out_;
    std::unique_ptr<Hash> hash_;
};

/// Writes `bytes` through a PackageWriter: a package file as a download of them would make it.
Result<PackageFile> write_package(std::span<const std::uint8_t> bytes, std::string folder_prefix);

} // namespace fw::updater
