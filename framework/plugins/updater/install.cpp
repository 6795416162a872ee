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

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "plugins/updater/archive.hpp"
#include "plugins/updater/cmdline.hpp"
#include "plugins/updater/temporary_folder.hpp"

namespace fw::updater {
namespace {

namespace fs = std::filesystem;

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// "!<arch>\n", then the first member's 16-byte name field: "debian-binary", padded with spaces
// (a GNU ar writes a "/" after the name first).
bool is_debian_package(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view magic = "!<arch>\ndebian-binary";
    constexpr std::size_t name_end = 8 + 16;
    if (bytes.size() < name_end || !std::equal(magic.begin(), magic.end(), bytes.begin()))
        return false;
    std::size_t i = magic.size();
    if (bytes[i] == '/') ++i;
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                       bytes.begin() + static_cast<std::ptrdiff_t>(name_end),
                       [](std::uint8_t b) { return b == ' '; });
}

struct installer {
    fs::path path;
    PackageKind kind; // nsis, msi or deb
};

const char *extension_of(PackageKind kind) {
    switch (kind) {
    case PackageKind::msi:
        return ".msi";
    case PackageKind::deb:
        return ".deb";
    case PackageKind::nsis:
    case PackageKind::zip:
        break;
    }
    return ".exe";
}

// A bare installer is moved into the folder under its name; an archive is extracted there (read
// from the package file's pages) and the archive itself removed.
Result<installer> place_installer(const UpdateInfo &info, PackageKind kind, PackageFile &package,
                                  const fs::path &folder) {
    if (kind != PackageKind::zip) {
        fs::path path = folder / fmt::format("{}-{}-installer{}", info.product_name, info.version,
                                             extension_of(kind));
        if (auto moved = package.move_to(path); !moved) return fail(std::move(moved).error());
        return installer{path, kind};
    }
    auto mapped = platform::map_regular_file(package.path());
    if (!mapped) return fail(std::move(mapped).error());
    auto files = extract_zip(mapped->bytes(), folder);
    mapped = platform::MappedFile();
    package.discard();
    if (!files) return fail(std::move(files).error());
    for (const auto &f : *files) {
        // Exactly these extensions, as the installer kinds name them; "SETUP.EXE" is not one.
        if (f.extension() == ".exe") return installer{f, PackageKind::nsis};
        if (f.extension() == ".msi") return installer{f, PackageKind::msi};
        if (f.extension() == ".deb") return installer{f, PackageKind::deb};
    }
    return fail("binary for the current target not found in the archive");
}

Result<> start_installer(const UpdateInfo &info, const installer &inst) {
    if (inst.kind == PackageKind::deb) {
        // The desktop's software installer for Debian packages, as a double-click in the file
        // manager would start it; it installs the package and starts nothing itself.
        if (!info.open_package) return fail("no handler for Debian packages can be asked here");
        return info.open_package(file_uri(inst.path));
    }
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
    if (is_debian_package(bytes)) return PackageKind::deb;
    return fail("invalid updater binary format");
}

Result<fs::path> create_update_folder(std::string_view product, std::string_view version) {
    auto prefix = release_folder_prefix(product, version, "updater");
    if (!prefix) return fail(std::move(prefix).error());
    return create_private_folder(*prefix);
}

std::string file_uri(const fs::path &path) {
    constexpr std::string_view kept = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789-._~/";
    std::string uri = "file://";
    for (char c : path.string()) {
        if (kept.find(c) != std::string_view::npos) {
            uri += c;
        } else {
            uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return uri;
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

Result<> install_update(const UpdateInfo &info, PackageFile package,
                        const std::function<void()> &exit_process) {
    auto kind = package_kind(package.head());
    if (!kind) return fail(std::move(kind).error());
    auto folder = create_update_folder(info.product_name, info.version);
    if (!folder) return fail(std::move(folder).error());
    auto inst = place_installer(info, *kind, package, *folder);
    if (!inst) return fail(std::move(inst).error());
    if (inst->kind == PackageKind::nsis) {
        if (auto ec = platform::make_executable(inst->path))
            return fail(path_error(ec, inst->path));
    }
    if (info.before_exit) info.before_exit();
    if (auto started = start_installer(info, *inst); !started) return started;
    exit_process();
    return {};
}

Result<> install_update(const UpdateInfo &info, std::span<const std::uint8_t> bytes,
                        const std::function<void()> &exit_process) {
    // Nothing is written for bytes of no known kind.
    if (auto kind = package_kind(bytes); !kind) return fail(std::move(kind).error());
    auto prefix = release_folder_prefix(info.product_name, info.version, "download");
    if (!prefix) return fail(std::move(prefix).error());
    auto package = write_package(bytes, std::move(*prefix));
    if (!package) return fail(std::move(package).error());
    return install_update(info, std::move(*package), exit_process);
}

} // namespace fw::updater
