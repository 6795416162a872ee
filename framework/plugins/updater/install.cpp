#include "plugins/updater/install.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/process.hpp"
#include "plugins/updater/archive.hpp"
#include "plugins/updater/cmdline.hpp"

namespace fw::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_folder_attempts = 65536;

unexpected<Error> os_error(std::error_code ec, const fs::path &path) {
    return fail(fmt::format("{} at path {}", ec.message(), path.string()));
}

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string random_suffix() {
    constexpr std::string_view chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(6, '\0');
    for (char &c : out)
        c = chars[randombytes_uniform(static_cast<std::uint32_t>(chars.size()))];
    return out;
}

// The system's temporary folder. When it is unusable the path is still named, so that creating
// the folder below fails with the operating system's error on that path.
fs::path temp_root() {
    std::error_code ec;
    fs::path root = fs::temp_directory_path(ec);
    if (ec) {
        root = "/tmp";
        for (const char *name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
            if (const char *value = std::getenv(name); value && *value) {
                root = value;
                break;
            }
        }
    }
    return root.is_relative() ? fs::current_path(ec) / root : root;
}

// Names become one path component each; a separator would move the folder elsewhere.
bool plain_name(std::string_view s) {
    return s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<> write_file(const fs::path &path, std::span<const std::uint8_t> bytes) {
    struct closer {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    errno = 0;
    std::unique_ptr<std::FILE, closer> out(std::fopen(path.c_str(), "wb"));
    if (!out) return os_error({errno, std::generic_category()}, path);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
        return os_error({errno, std::generic_category()}, path);
    if (std::fclose(out.release()) != 0) return os_error({errno, std::generic_category()}, path);
    return {};
}

struct installer {
    fs::path path;
    PackageKind kind; // nsis or msi
};

Result<installer> write_installer(const UpdateInfo &info, PackageKind kind,
                                  std::span<const std::uint8_t> bytes, const fs::path &folder) {
    if (kind != PackageKind::zip) {
        const char *ext = kind == PackageKind::msi ? ".msi" : ".exe";
        fs::path path =
            folder / fmt::format("{}-{}-installer{}", info.product_name, info.version, ext);
        if (auto ok = write_file(path, bytes); !ok) return fail(std::move(ok).error());
        return installer{path, kind};
    }
    auto files = extract_zip(bytes, folder);
    if (!files) return fail(std::move(files).error());
    for (const auto &f : *files) {
        // Exactly these extensions, as the installer kinds name them; "SETUP.EXE" is not one.
        if (f.extension() == ".exe") return installer{f, PackageKind::nsis};
        if (f.extension() == ".msi") return installer{f, PackageKind::msi};
    }
    return fail("binary for the current target not found in the archive");
}

Result<> start_installer(const UpdateInfo &info, const installer &inst) {
    std::string program;
    std::string parameters;
    if (inst.kind == PackageKind::nsis) {
        program = inst.path.string();
        parameters = nsis_parameters(info.install_mode, info.relaunch_after_install,
                                     info.startup_args, info.installer_args);
    } else {
        const char *root = std::getenv("SYSTEMROOT");
        program = msiexec_program(root ? std::optional<std::string>(root) : std::nullopt);
        parameters = msi_parameters(info.install_mode, info.relaunch_after_install,
                                    inst.path.string(), info.startup_args, info.installer_args);
    }
    return platform::start_installer(program, parameters);
}

} // namespace

Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x50, 0x4b, 0x03, 0x04}) ||
        starts_with(bytes, {0x50, 0x4b, 0x05, 0x06}) ||
        starts_with(bytes, {0x50, 0x4b, 0x07, 0x08}) ||
        starts_with(bytes, {0x50, 0x4b, 0x30, 0x30, 0x50, 0x4b, 0x03, 0x04}))
        return PackageKind::zip;
    if (starts_with(bytes, {0x4d, 0x5a})) return PackageKind::nsis;
    if (starts_with(bytes, {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1}))
        return PackageKind::msi;
    return fail("invalid updater binary format");
}

Result<fs::path> create_update_folder(std::string_view product, std::string_view version) {
    if (!plain_name(product) || !plain_name(version))
        return fail(fmt::format("the product name \"{}\" and version \"{}\" must not contain "
                                "path separators",
                                product, version));
    if (sodium_init() < 0) return fail("the random number generator could not be initialised");
    fs::path root = temp_root();
    std::string prefix = fmt::format("{}-{}-updater-", product, version);
    for (std::size_t attempt = 0; attempt < max_folder_attempts; ++attempt) {
        fs::path candidate = root / (prefix + random_suffix());
        std::error_code ec = platform::create_private_dir(candidate);
        if (!ec) return candidate;
        if (ec != std::errc::file_exists) return os_error(ec, candidate);
    }
    return fail("too many temporary files exist");
}

void exit_for_installer() {
    // The installer replaces this program, so the process ends here, on the update thread, while
    // the main thread still runs its event loop. std::exit would run static destructors and
    // atexit handlers under that running loop, and the components' exit hooks must not run on
    // this path at all; so the buffered streams are flushed by hand and _Exit ends the process
    // without running anything else.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

Result<> install_update(const UpdateInfo &info, std::span<const std::uint8_t> bytes,
                        const std::function<void()> &exit_process) {
    auto kind = package_kind(bytes);
    if (!kind) return fail(std::move(kind).error());
    auto folder = create_update_folder(info.product_name, info.version);
    if (!folder) return fail(std::move(folder).error());
    auto inst = write_installer(info, *kind, bytes, *folder);
    if (!inst) return fail(std::move(inst).error());
    if (inst->kind == PackageKind::nsis) {
        if (auto ec = platform::make_executable(inst->path)) return os_error(ec, inst->path);
    }
    if (info.before_exit) info.before_exit();
    if (auto started = start_installer(info, *inst); !started) return started;
    exit_process();
    return {};
}

} // namespace fw::updater
