// Starting an installer through the system shell's "open" verb: a stand-in installer writes the
// command line it received, which must be exactly the parameters the installer kinds expect.
#include <windows.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/win32/text.hpp"
#include "plugins/updater/cmdline.hpp"
#include "win32_support.hpp"

namespace fw::test {
namespace {

using updater::InstallMode;

// Starts the stand-in under `name` in its own folder and answers the parameters it received.
std::string parameters_received(const TempFolder &folder, const std::wstring &name,
                                const std::string &parameters) {
    const auto program = folder.path() / name;
    std::filesystem::copy_file(probe_path(), program);
    auto started = platform::start_installer(platform::win32::narrow(program.native()), parameters);
    EXPECT_TRUE(started) << started.error().text();
    const auto written = program.native() + L".cmdline";
    // The stand-in runs detached: wait for what it writes, and for it to have finished writing.
    pump_messages_until([&] {
        std::error_code ec;
        return std::filesystem::exists(written, ec) &&
               std::filesystem::file_size(written, ec) == parameters.size();
    });
    return read_text_file(written);
}

TEST(InstallerStart, NsisParametersArriveExactly) {
    TempFolder folder;
    const auto line = updater::nsis_parameters(InstallMode::passive, true,
                                               {"zorvi://open?path=/app/x", "a \"b\"\\", ""}, {});
    EXPECT_EQ(parameters_received(folder, L"Zorvi-1.4.0-installer.exe", line), line);
    // Without start-up arguments nothing follows "/ARGS".
    const auto bare = updater::nsis_parameters(InstallMode::passive, true, {}, {});
    ASSERT_EQ(bare, "/P /UPDATE /R /ARGS");
    TempFolder other;
    EXPECT_EQ(parameters_received(other, L"Zorvi-1.4.0-installer.exe", bare), bare);
}

TEST(InstallerStart, MsiexecReceivesTheMsiParametersExactly) {
    // The system's own msiexec is where the MSI road starts: Wine's association for .msi files
    // would drop the parameters.
    const wchar_t *root = _wgetenv(L"SYSTEMROOT");
    ASSERT_NE(root, nullptr);
    const auto msiexec = updater::msiexec_program(platform::win32::narrow(root));
    EXPECT_TRUE(std::filesystem::exists(platform::win32::widen(msiexec))) << msiexec;

    TempFolder folder;
    const std::string package =
        platform::win32::narrow((folder.path() / L"Zorvi-1.4.0-installer.msi").native());
    const auto line = updater::msi_parameters(InstallMode::passive, true, package,
                                              {"zorvi://open?path=/app/x", "-k=v w"}, {});
    EXPECT_EQ(parameters_received(folder, L"msiexec.exe", line), line);
    const auto empty = updater::msi_parameters(InstallMode::passive, true, package, {}, {});
    EXPECT_TRUE(empty.ends_with(" AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"")) << empty;
    TempFolder other;
    EXPECT_EQ(parameters_received(other, L"msiexec.exe", empty), empty);
}

TEST(InstallerStart, ARefusedStartIsTheSystemsError) {
    TempFolder folder;
    const auto missing = folder.path() / L"Zorvi-1.4.0-installer.exe";
    auto started = platform::start_installer(platform::win32::narrow(missing.native()), "/P");
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().text().find("(os error 2)"), std::string::npos)
        << started.error().text();
    // Two bytes "MZ" make an NSIS installer by its first bytes, which the system will not run.
    write_text_file(missing, "MZ");
    started = platform::start_installer(platform::win32::narrow(missing.native()), "/P");
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().text().find("(os error"), std::string::npos)
        << started.error().text();
}

} // namespace
} // namespace fw::test
