/*
 * Tests the updater's install path: a package is classified by its leading bytes, then written or
 * extracted into a new private folder under TMPDIR and started, or handed to the open_package
 * callback if it is a Debian package. The Install fixture gives every test a fresh TMPDIR and an
 * UpdateInfo whose before_exit only counts into cleanups_, while the exit callback counts into
 * exits_. This lets each test check the order: clean-up first, then the start, with exits_ raised
 * only when the start succeeded. Installers are shell scripts that record their arguments into a
 * file that appears whole, which wait_for polls because the started process runs on its own.
 */
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plugins/updater/install.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fw::updater;
using namespace test_support;
using bytes = std::vector<std::uint8_t>;

// A kind is decided only by its full leading marker, and bytes after the marker are ignored. Any
// shorter prefix, unknown marker or empty input gives the one error text checked below. For
// example, 'M','Z' alone is enough for nsis, while 'M' alone is refused. A four-byte lead followed
// by a second marker is zip only for one of the markers that follow.
TEST(PackageKind, ByFirstBytes) {
    struct {
        bytes input;
        std::optional<fw::updater::PackageKind> expected;
    } cases[] = {
        {{0x50, 0x4b, 0x03, 0x04}, PackageKind::zip},
        {{0x50, 0x4b, 0x05, 0x06, 0}, PackageKind::zip},
        {{0x50, 0x4b, 0x07, 0x08}, PackageKind::zip},
        {{0x50, 0x4b, 0x30, 0x30, 0x50, 0x4b, 0x03, 0x04, 9}, PackageKind::zip},
        {{0x50, 0x4b, 0x30, 0x30, 0x50, 0x4b, 0x05, 0x06}, std::nullopt},
        {{0x50, 0x4b, 0x30, 0x30}, std::nullopt},
        {{0x50, 0x4b, 0x03, 0x06}, std::nullopt},
        {{0x50, 0x4b, 0x03}, std::nullopt},
        {{'M', 'Z'}, PackageKind::nsis},
        {{'M', 'Z', 0x90, 0}, PackageKind::nsis},
        {{'M'}, std::nullopt},
        {{}, std::nullopt},
        {{0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1}, PackageKind::msi},
        {{0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a}, std::nullopt},
        {{0x7f, 'E', 'L', 'F'}, std::nullopt},
    };
    for (const auto &c : cases) {
        auto r = package_kind(c.input);
        // Comparing has_value first means *c.expected is only dereferenced when both sides hold a
        // value; the input bytes are printed to identify the failing case.
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << testing::PrintToString(c.input);
        if (r)
            EXPECT_EQ(*r, *c.expected);
        else
            EXPECT_EQ(r.error().text(), "invalid updater binary format");
    }
}

// Each test gets its own temporary folder (TMPDIR) and a release 1.4.0 of "Zorvi".
class Install : public testing::Test {
  protected:
    // Every folder the code under test creates lands under tmp_, where folders() can count it;
    // SYSTEMROOT is removed so whatever the surrounding environment sets there cannot reach the
    // code.
    void SetUp() override {
        tmp_ = root_.path() / "tmp";
        fs::create_directory(tmp_);
        setenv("TMPDIR", tmp_.c_str(), 1);
        unsetenv("SYSTEMROOT");
        info_.product_name = "Zorvi";
        info_.version = "1.4.0";
        info_.install_mode = InstallMode::passive;
        // The fixture is captured by pointer, so later changes to cleanups_ are seen by the tests.
        info_.before_exit = [this] { ++cleanups_; };
    }
    // TMPDIR is removed rather than restored, which also undoes the setenv calls made inside
    // individual tests.
    void TearDown() override { unsetenv("TMPDIR"); }

    // Only the direct entries of tmp_ are listed, so an update or download folder counts once
    // whatever it contains.
    std::vector<fs::path> folders() const {
        std::vector<fs::path> out;
        for (const auto &e : fs::directory_iterator(tmp_))
            out.push_back(e.path());
        return out;
    }
    // Records a failure unless there is exactly one folder, yet still returns the first one (or an
    // empty path) so the test can go on to its other checks.
    fs::path only_folder() const {
        auto all = folders();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? fs::path() : all.front();
    }
    // The counting exit callback lets install_update return to the test instead of ending the
    // process; only ChildProcessHandsOverAndExitsZero uses the form without it, inside a forked
    // child.
    fw::Result<> install(const bytes &package) {
        return install_update(info_, package, [this] { ++exits_; });
    }

    // A shell script that records its arguments, one a line, in `out` (written atomically).
    static std::string recorder(const fs::path &out) {
        // Arguments go to out.part, which is then renamed to out, so out only ever appears
        // complete. For example, the arguments "/P" and "" produce "/P\n\n".
        return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
               ".part' && mv '" + out.string() + ".part' '" + out.string() + "'\n";
    }
    // Polls up to 500 times at 20 ms each, about ten seconds, because the started installer may
    // write after install has already returned.
    static std::string wait_for(const fs::path &file) {
        for (int i = 0; i < 500 && !fs::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return read_file(file);
    }

    scratch_dir root_;
    fs::path tmp_;
    UpdateInfo info_;
    int cleanups_ = 0;
    int exits_ = 0;
};

// Two calls with the same release must give distinct folders directly under TMPDIR, each named
// with a six-character alphanumeric suffix.
TEST_F(Install, FolderIsNewPrivateAndNamedAfterTheRelease) {
    auto a = create_update_folder("Zorvi", "1.4.0");
    auto b = create_update_folder("Zorvi", "1.4.0");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), tmp_);
    EXPECT_TRUE(std::regex_match(a->filename().string(),
                                 std::regex("Zorvi-1\\.4\\.0-updater-[A-Za-z0-9]{6}")));
    struct stat st {};
    ASSERT_EQ(stat(a->c_str(), &st), 0);
    // The mask keeps only the permission bits, so 0700 means only the owner can list or enter the
    // folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A relative TMPDIR is resolved against the current directory at the moment of the call.
TEST_F(Install, FolderErrors) {
    // A relative temporary folder is taken relative to the current directory.
    fs::path old = fs::current_path();
    fs::current_path(root_.path());
    setenv("TMPDIR", "tmp", 1);
    auto rel = create_update_folder("Zorvi", "1.4.0");
    // The old directory is restored before the assertion, so a failure does not leave the process
    // inside root_.
    fs::current_path(old);
    ASSERT_TRUE(rel) << rel.error().text();
    EXPECT_EQ(rel->parent_path(), root_.path() / "tmp");

    // A TMPDIR that does not exist must fail, with the path named in the message.
    setenv("TMPDIR", (root_.path() / "missing").c_str(), 1);
    auto missing = create_update_folder("Zorvi", "1.4.0");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find(" at path " + (root_.path() / "missing").string()),
              std::string::npos)
        << missing.error().text();

    // A version holding path parts must be refused rather than place the folder outside TMPDIR.
    auto escape = create_update_folder("Zorvi", "../../1.4.0");
    EXPECT_FALSE(escape);
}

// The two bytes are classified as nsis, written as an executable .exe and then run, which fails
// with ENOEXEC. That text becomes the result, after clean-up has already run once and without any
// exit.
TEST_F(Install, BareMzIsWrittenAndItsFailedStartReported) {
    auto r = install({'M', 'Z'});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::generic_category().message(ENOEXEC));
    EXPECT_EQ(cleanups_, 1) << "the clean-up runs before the start is tried";
    EXPECT_EQ(exits_, 0);
    fs::path exe = only_folder() / "Zorvi-1.4.0-installer.exe";
    EXPECT_EQ(read_file(exe), "MZ");
    EXPECT_EQ(access(exe.c_str(), X_OK), 0);
}

// The MSI bytes are written as a .msi file and msiexec.exe is looked up on PATH. With none
// present, the first attempt fails with ENOENT.
TEST_F(Install, MsiStartsMsiexecWithItsCommandLine) {
    bytes msi = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 1, 2, 3};
    auto r = install(msi);
    ASSERT_FALSE(r) << "there is no msiexec on this system";
    EXPECT_EQ(r.error().text(), std::generic_category().message(ENOENT));
    fs::path package = only_folder() / "Zorvi-1.4.0-installer.msi";
    EXPECT_EQ(read_file(package), std::string(msi.begin(), msi.end()));

    // With a stand-in msiexec on PATH the arguments it receives can be seen.
    fs::path bin = root_.path() / "bin";
    fs::create_directory(bin);
    fs::path out = root_.path() / "msiexec-args";
    // A recording script named msiexec.exe, placed first on PATH, shows the exact arguments it
    // receives.
    write_file(bin / "msiexec.exe", recorder(out));
    fs::permissions(bin / "msiexec.exe", fs::perms::owner_all);
    std::string old_path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    info_.startup_args = {"zorvi://open?path=/app", "two words"};
    r = install(msi);
    // PATH is restored right after the call and before any assertion, so a failure cannot leave
    // the changed PATH behind.
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(exits_, 1);
    // The second install made a second folder. The package path passed to msiexec lies in
    // whichever folder differs from the first one.
    fs::path second;
    for (const auto &f : folders())
        if (f != package.parent_path()) second = f / "Zorvi-1.4.0-installer.msi";
    // The arguments are /i, the package path, /passive for the mode set in SetUp, /promptrestart,
    // AUTOLAUNCHAPP=True, and LAUNCHAPPARGS holding the startup args joined by spaces. Only "two
    // words", which contains a space, is quoted.
    EXPECT_EQ(wait_for(out), "/i\n" + second.string() +
                                 "\n/passive\n/promptrestart\nAUTOLAUNCHAPP=True\n"
                                 "LAUNCHAPPARGS=zorvi://open?path=/app \"two words\"\n");
}

// Unknown bytes fail classification before any folder is made and before before_exit runs.
TEST_F(Install, OtherBytesAreRefusedBeforeAnythingIsWritten) {
    auto r = install(bytes_of("#!/bin/sh\n"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid updater binary format");
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(cleanups_, 0);
}

// Every case must fail. Entries that leave the extraction folder, through ".." (even after a valid
// entry) or an absolute path, name the entry. Archives whose installer sits in a sub-folder,
// differs only in case, or is a bare ".exe" report that no binary was found. A truncated archive
// gets the plain archive prefix.
TEST_F(Install, ArchiveFaults) {
    struct {
        const char *what;
        bytes package;
        std::string expected_prefix;
    } cases[] = {
        {"climbs out", make_zip({{"../evil.exe", "x"}}), "invalid Zip archive: the entry"},
        {"climbs out later", make_zip({{"ok.txt", "x"}, {"a/../../evil.exe", "x"}}),
         "invalid Zip archive: the entry"},
        {"absolute", make_zip({{"/tmp/evil.exe", "x"}}), "invalid Zip archive: the entry"},
        {"only in a sub-folder", make_zip({{"sub/", ""}, {"sub/setup.exe", "x"}}),
         "binary for the current target not found in the archive"},
        {"no installer", make_zip({{"setup.EXE", "x"}, {".exe", "x"}, {"notes.txt", "x"}}),
         "binary for the current target not found in the archive"},
        {"broken", bytes{0x50, 0x4b, 0x03, 0x04, 1, 2, 3}, "invalid Zip archive: "},
    };
    for (const auto &c : cases) {
        auto r = install(c.package);
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().text().starts_with(c.expected_prefix))
            << c.what << ": " << r.error().text();
    }
    // Neither place an escaping entry aims at may have been written, and clean-up never started.
    EXPECT_FALSE(fs::exists(root_.path() / "evil.exe"));
    EXPECT_FALSE(fs::exists("/tmp/evil.exe"));
    EXPECT_EQ(cleanups_, 0);
}

// docs/other.exe is not top-level and setup.EXE has the wrong case, so setup.exe is chosen ahead
// of the later later.msi.
TEST_F(Install, ArchiveIsExtractedAndTheFirstTopLevelInstallerStarted) {
    fs::path out = root_.path() / "args";
    auto package = make_zip({{"docs/", ""},
                             {"docs/readme.txt", "hello"},
                             {"docs/other.exe", "#!/bin/sh\nexit 1\n"},
                             {"setup.EXE", "x"},
                             {"setup.exe", recorder(out)},
                             {"later.msi", "x"}});
    // An empty startup argument is still passed, as an empty line after /ARGS.
    info_.startup_args = {""};
    auto r = install(package);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(wait_for(out), "/P\n/UPDATE\n/R\n/ARGS\n\n");
    // Entries in sub-folders are extracted as well, inside the update folder.
    EXPECT_EQ(read_file(only_folder() / "docs" / "readme.txt"), "hello");
}

// Four extra bytes come before a regular archive; the PackageKind table accepts this lead as zip,
// and extraction must still find setup.exe.
TEST_F(Install, ArchiveWithSpanningMarkerIsExtracted) {
    fs::path out = root_.path() / "args";
    auto zip = make_zip({{"setup.exe", recorder(out)}});
    bytes package = {0x50, 0x4b, 0x30, 0x30};
    package.insert(package.end(), zip.begin(), zip.end());
    auto r = install(package);
    ASSERT_TRUE(r) << r.error().text();
    // With no startup args, nothing follows /ARGS.
    EXPECT_EQ(wait_for(out), "/P\n/UPDATE\n/R\n/ARGS\n");
}

// The installer outlives the shell: it must hold none of the shell's descriptors (a held
// single-instance lock would make the relaunched shell a second instance) and must not end with
// the shell's session.
TEST_F(Install, InstallerHasOnlyTheStandardDescriptorsAndASessionOfItsOwn) {
    // The probe writes the numbers of its open descriptors below 1024 and whether it leads its own
    // session, using the same write-then-rename pattern as recorder.
    fs::path out = root_.path() / "seen";
    const std::string probe = "#!/usr/bin/env python3\n"
                              "import os\n"
                              "def is_open(fd):\n"
                              "    try:\n"
                              "        os.fstat(fd)\n"
                              "        return True\n"
                              "    except OSError:\n"
                              "        return False\n"
                              "fds = ' '.join(str(fd) for fd in range(1024) if is_open(fd))\n"
                              "own = os.getsid(0) == os.getpid()\n"
                              "with open('" +
                              out.string() +
                              ".part', 'w') as f:\n"
                              "    f.write(fds + ('\\nown session\\n' if own else "
                              "'\\nshared session\\n'))\n"
                              "os.replace('" +
                              out.string() + ".part', '" + out.string() + "')\n";
    // The expected descriptors come from the test process itself, since the runner may have closed
    // some of 0, 1 and 2.
    std::string standard;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            standard += (standard.empty() ? "" : " ") + std::to_string(fd);
    }
    // Inheritable, as descriptors opened by libraries often are.
    int held = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 10);
    ASSERT_GE(held, 10);
    auto r = install(make_zip({{"setup.exe", probe}}));
    // The copy is closed once install returns, since by then the installer has already been
    // started.
    close(held);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(wait_for(out), standard + "\nown session\n");
}

// The real hand-over: a child process installs, the installer starts with exactly the
// command line of a passive NSIS update, and the child exits 0 without returning.
TEST_F(Install, ChildProcessHandsOverAndExitsZero) {
    fs::path out = root_.path() / "args";
    fs::path marker = root_.path() / "cleaned-up";
    fs::path child_stdout = root_.path() / "stdout";
    auto package = make_zip({{"setup.exe", recorder(out)}});
    info_.startup_args = {"zorvi://open?path=/app/settings", "two words", R"(q"uote\)"};
    info_.before_exit = [marker] { write_file(marker, "yes"); };

    // A fork lets the real exit path run: without an exit callback, install_update must end the
    // process instead of returning.
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        // Exit codes 2 and 3 tell a failed redirect and a return from install_update apart from
        // the expected 0.
        if (!std::freopen(child_stdout.c_str(), "w", stdout)) _exit(2);
        // No newline is printed, so the text stays buffered; finding it in the file proves stdout
        // was flushed before the process ended.
        std::printf("buffered before the hand-over");
        auto r = install_update(info_, package);
        std::fprintf(stderr, "install_update returned: %s\n",
                     r ? "success" : r.error().text().c_str());
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The marker written by before_exit proves clean-up ran in the child before it ended.
    EXPECT_EQ(read_file(marker), "yes");
    EXPECT_EQ(read_file(child_stdout), "buffered before the hand-over");
    // Each startup argument arrives verbatim as its own argument, including the embedded quote and
    // the trailing backslash.
    EXPECT_EQ(wait_for(out),
              "/P\n/UPDATE\n/R\n/ARGS\nzorvi://open?path=/app/settings\ntwo words\nq\"uote\\\n");
}

// The head of a package made by CPack's Debian generator: the archive marker, then the first
// member's header ("debian-binary", its time, owner, group, mode, size and end marker).
const std::string cpack_deb_head = "!<arch>\ndebian-binary   1797408636  0     0     100644  4  "
                                   "       `\n2.0\ncontrol.tar.gz  ";

// A package is deb only when the ar marker is followed by a first member named debian-binary,
// filling its 16-character name field with spaces or a trailing slash. A shorter field, extra
// characters, another first member or a CRLF marker are all refused with the common error.
TEST(PackageKind, DebianPackageByItsFirstMember) {
    struct {
        std::string input;
        bool deb;
    } cases[] = {
        {cpack_deb_head, true},
        {"!<arch>\ndebian-binary/  1797408636  0     0     100644  4         `\n", true},
        {"!<arch>\ndebian-binary   ", true},
        {"!<arch>\ndebian-binary  ", false}, // the name field is cut short
        {"!<arch>\ndebian-binaryx  ", false},
        {"!<arch>\ndebian-binary  x", false},
        {"!<arch>\ncontrol.tar.xz  ", false},
        {"!<arch>\n", false},
        {"!<arch>\r\ndebian-binary   ", false},
    };
    for (const auto &c : cases) {
        auto r = package_kind(bytes_of(c.input));
        EXPECT_EQ(r && *r == PackageKind::deb, c.deb) << c.input;
        if (!c.deb) {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(r.error().text(), "invalid updater binary format");
        }
    }
}

// Letters, digits, '/', '-', '.', '_' and '~' stay as they are, and every other byte is
// percent-encoded in uppercase hex. For example, "a b" becomes "a%20b" and the two UTF-8 bytes of
// é become "%C3%A9".
TEST(FileUri, KeepsUnreservedCharactersAndEncodesTheRest) {
    EXPECT_EQ(file_uri("/tmp/Zorvi-1.4.0-updater-aB3x9Z/Zorvi-1.4.0-installer.deb"),
              "file:///tmp/Zorvi-1.4.0-updater-aB3x9Z/Zorvi-1.4.0-installer.deb");
    EXPECT_EQ(file_uri("/home/a b/100%/#?~_\xc3\xa9"), "file:///home/a%20b/100%25/%23%3F~_%C3%A9");
}

// A Debian package goes to the desktop's handler for it: after the clean-up, by its file URI, once
// moved (not copied) into the installer folder under its name.
TEST_F(Install, DebianPackageIsMovedIntoPlaceAndHandedOverByItsUri) {
    // A TMPDIR containing a space and '%' checks that the URI handed over is encoded.
    const fs::path odd = tmp_ / "a b%";
    fs::create_directory(odd);
    setenv("TMPDIR", odd.c_str(), 1);
    const std::string deb = cpack_deb_head + std::string(5000, 'd');
    // write_package makes its own download folder. The inode recorded here later proves the file
    // was renamed, not copied.
    auto package = write_package(bytes_of(deb), "Zorvi-1.4.0-download-");
    ASSERT_TRUE(package) << package.error().text();
    struct stat before {};
    ASSERT_EQ(stat(package->path().c_str(), &before), 0);

    std::vector<std::string> opened;
    int cleanups_when_opened = -1;
    // Capturing cleanups_ at the moment of the call shows that before_exit ran before the
    // hand-over.
    info_.open_package = [&](std::string_view uri) -> fw::Result<> {
        opened.emplace_back(uri);
        cleanups_when_opened = cleanups_;
        return {};
    };
    // This overload takes the PackageFile itself and consumes it.
    auto r = install_update(info_, std::move(*package), [this] { ++exits_; });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(cleanups_when_opened, 1);

    std::vector<fs::path> left;
    for (const auto &e : fs::directory_iterator(odd))
        left.push_back(e.path());
    // Only the update folder may remain, so the emptied download folder must have been removed
    // along with the move.
    ASSERT_EQ(left.size(), 1u) << "the download folder stays behind";
    const fs::path installer = left[0] / "Zorvi-1.4.0-installer.deb";
    EXPECT_TRUE(std::regex_match(left[0].filename().string(),
                                 std::regex("Zorvi-1\\.4\\.0-updater-[A-Za-z0-9]{6}")));
    EXPECT_EQ(read_file(installer), deb);
    struct stat after {};
    ASSERT_EQ(stat(installer.c_str(), &after), 0);
    // The same inode means a rename kept the original file.
    EXPECT_EQ(after.st_ino, before.st_ino) << "copied instead of moved";
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], file_uri(installer));
    // The space and '%' of the folder name appear as %20 and %25.
    EXPECT_NE(opened[0].find("/a%20b%25/"), std::string::npos) << opened[0];
}

// The handler's failure text becomes the result. Clean-up has run, there is no exit, and the
// package stays in its folder.
TEST_F(Install, DebianPackageWithoutAHandlerIsTheResultAndTheShellGoesOn) {
    const std::string deb = cpack_deb_head + "x";
    info_.open_package = [](std::string_view) -> fw::Result<> {
        return fw::fail("No application is registered as handling this file");
    };
    auto refused = install(bytes_of(deb));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "No application is registered as handling this file");
    EXPECT_EQ(cleanups_, 1);
    EXPECT_EQ(exits_, 0);
    EXPECT_EQ(read_file(only_folder() / "Zorvi-1.4.0-installer.deb"), deb);

    // With no handler at all, a fixed error is returned and there is still no exit.
    info_.open_package = nullptr;
    auto unset = install(bytes_of(deb));
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().text(), "no handler for Debian packages can be asked here");
    EXPECT_EQ(exits_, 0);
}

// In an archive, the first top-level entry named ".exe", ".msi" or ".deb" is the installer; a
// Debian package there is handed over where it was extracted, and the archive itself is removed.
TEST_F(Install, DebianPackageInAnArchiveIsHandedOverWhereItWasExtracted) {
    std::vector<std::string> opened;
    info_.open_package = [&](std::string_view uri) -> fw::Result<> {
        opened.emplace_back(uri);
        return {};
    };
    // sub/inner.deb is nested and notes.DEB has the wrong case, so the .deb entry is picked ahead
    // of setup.exe. It holds only the ar marker, which package_kind alone refuses, so inside an
    // archive the installer is chosen by name, not by content.
    auto r = install(make_zip({{"sub/", ""},
                               {"sub/inner.deb", "x"},
                               {"notes.DEB", "x"},
                               {"zorvi_1.4.0_amd64.deb", "!<arch>\n"},
                               {"setup.exe", "#!/bin/sh\nexit 1\n"}}));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(exits_, 1);
    const fs::path folder = only_folder();
    EXPECT_EQ(opened, std::vector<std::string>{file_uri(folder / "zorvi_1.4.0_amd64.deb")});
    // No file named package may be left in the update folder.
    EXPECT_FALSE(fs::exists(folder / "package"));
}

// A downloaded file of unknown kind is refused, its download folder is removed, and clean-up never
// starts.
TEST_F(Install, APackageFileOfNoKnownKindIsRemoved) {
    auto package = write_package(bytes_of("#!/bin/sh\n"), "Zorvi-1.4.0-download-");
    ASSERT_TRUE(package);
    auto r = install_update(info_, std::move(*package), [this] { ++exits_; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid updater binary format");
    EXPECT_TRUE(folders().empty());
    EXPECT_EQ(cleanups_, 0);
}

} // namespace
