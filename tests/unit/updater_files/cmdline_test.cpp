/*
 * Tests Windows command-line splitting and the installer command lines built for NSIS and msiexec.
 * The table tests pin the exact strings built from the install mode, the relaunch flag, the
 * startup arguments and the installer arguments. The split tests feed the built lines back through
 * split_windows_command_line, checking that quoting preserves each startup argument.
 * msiexec_program is tested on how it builds a path from a system root.
 */
#include <random>

#include <gtest/gtest.h>

#include "plugins/updater/cmdline.hpp"

namespace {

using namespace fw::updater;
using fw::split_windows_command_line;
using args = std::vector<std::string>;

// Quotes only toggle quoting and never end an argument, so a"b c"d joins into the single argument
// "ab cd".
TEST(SplitWindowsCommandLine, BackslashAndQuoteRules) {
    struct {
        std::string line;
        args expected;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"a b", {"a", "b"}},
        {"  a\t\tb  ", {"a", "b"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"(a\b\\c)", {R"(a\b\\c)"}}, // backslashes without a quote are literal
        {R"(a\)", {R"(a\)"}},
        {R"(a\"b)", {R"(a"b)"}}, // 2n+1 backslashes: literal quote
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}}, // 2n backslashes: n and a quoted part
        {R"("a\\" b)", {R"(a\)", "b"}},
        {R"("a""b c")", {R"(a"b c)"}}, // "" inside quotes: a quote, still quoted
        {R"("""")", {R"(")"}},
        {R"("a b)", {"a b"}}, // unterminated quote runs to the end
        {"a\nb", {"a\nb"}},   // only space and TAB separate
    };
    for (const auto &c : cases)
        EXPECT_EQ(split_windows_command_line(c.line), c.expected) << c.line;
}

// Passive adds /P, quiet adds /S and basic_ui adds no mode flag. /R and /ARGS with the startup
// arguments appear only when relaunch is true, although basic_ui drops /R. Installer arguments
// come last. Empty arguments and arguments with a space or tab are quoted. Backslashes are doubled
// only before a quote, so e\" becomes e\\\", and before a closing quote, so "c d\\".
TEST(NsisParameters, Table) {
    struct {
        InstallMode mode;
        bool relaunch;
        args startup;
        args installer;
        std::string expected;
    } cases[] = {
        {InstallMode::passive, true, {}, {}, "/P /UPDATE /R /ARGS"},
        {InstallMode::passive,
         true,
         {"zorvi://open?path=/app/settings"},
         {},
         R"(/P /UPDATE /R /ARGS "zorvi://open?path=/app/settings")"},
        {InstallMode::quiet, true, {"x"}, {}, "/S /UPDATE /R /ARGS x"},
        {InstallMode::basic_ui, true, {}, {}, "/UPDATE /ARGS"},
        {InstallMode::passive, false, {"ignored"}, {"/D=C:\\Zorvi"}, "/P /UPDATE /D=C:\\Zorvi"},
        {InstallMode::passive, true, {"a"}, {"/NCRC"}, "/P /UPDATE /R /ARGS a /NCRC"},
        {InstallMode::passive,
         true,
         {"", "two words", "tab\there"},
         {},
         "/P /UPDATE /R /ARGS \"\" \"two words\" \"tab\there\""},
        {InstallMode::passive,
         true,
         {R"(a"b)", R"(e\")", R"(c d\)", R"(c:\x\\)"},
         {},
         R"(/P /UPDATE /R /ARGS a\"b e\\\" "c d\\" c:\x\\)"},
        {InstallMode::passive,
         true,
         {"-x=y z", "--k=v"},
         {},
         R"(/P /UPDATE /R /ARGS "-x=y z" --k=v)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nsis_parameters(c.mode, c.relaunch, c.startup, c.installer), c.expected);
}

// The built line is split again, and the result must be the four fixed flags followed by the
// startup arguments exactly as given.
TEST(NsisParameters, SplitRecoversTheStartupArguments) {
    auto check = [](const args &startup) {
        args expected = {"/P", "/UPDATE", "/R", "/ARGS"};
        expected.insert(expected.end(), startup.begin(), startup.end());
        EXPECT_EQ(
            split_windows_command_line(nsis_parameters(InstallMode::passive, true, startup, {})),
            expected);
    };
    check({"", "plain", "two words", "tab\there", "zorvi://open?path=/app/x", R"(quo"te)",
           R"(trail\)", R"(a b\)", R"(\\server\share\)", R"(")", R"(\")", R"(x\\"y)", "-x=y z",
           R"(--k="v w")", R"("")", R"(\\\)"});
    // Random arguments over the characters that matter to the rules.
    std::mt19937 rng(42);
    // The alphabet holds the quote, backslash, space and tab, which drive the quoting rules, plus
    // plain characters.
    const std::string alphabet = "ab \t\"\\/=-";
    for (int round = 0; round < 2000; ++round) {
        // Up to three arguments of up to six characters each, so empty lists and empty arguments
        // both occur.
        args startup(rng() % 4);
        for (auto &a : startup) {
            a.resize(rng() % 7);
            for (auto &ch : a)
                ch = alphabet[rng() % alphabet.size()];
        }
        check(startup);
        // Stops after the first failing round instead of reporting up to 2000.
        if (HasFailure()) break;
    }
}

// Each line starts with /i, the quoted path, the mode flag (/passive, /quiet or /qb+) and
// /promptrestart, followed by the installer arguments. Relaunch adds AUTOLAUNCHAPP=True and a
// quoted LAUNCHAPPARGS. Inside that value every quote the inner command line needs is doubled, so
// "a b" becomes ""a b"" and an empty argument becomes """".
TEST(MsiParameters, Table) {
    const std::string path = "/tmp/f/Zorvi-1.4.0-installer.msi";
    const std::string head = "/i \"" + path + "\" /passive /promptrestart";
    struct {
        InstallMode mode;
        bool relaunch;
        args startup;
        args installer;
        std::string expected;
    } cases[] = {
        {InstallMode::passive, true, {}, {}, head + R"( AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {InstallMode::passive,
         true,
         {"zorvi://open?path=/app"},
         {},
         head + R"( AUTOLAUNCHAPP=True LAUNCHAPPARGS="zorvi://open?path=/app")"},
        {InstallMode::passive,
         true,
         {"a b", "c"},
         {},
         head + R"( AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" c")"},
        {InstallMode::passive,
         true,
         {""},
         {},
         head + R"( AUTOLAUNCHAPP=True LAUNCHAPPARGS="""""")"},
        {InstallMode::passive,
         true,
         {R"(q"x)"},
         {},
         head + R"( AUTOLAUNCHAPP=True LAUNCHAPPARGS="""q""""x""")"},
        {InstallMode::passive,
         true,
         {"-x=y z", R"(--k="v")", "-novalue x"},
         {},
         head +
             R"( AUTOLAUNCHAPP=True LAUNCHAPPARGS="-x=""y z"" --k=""""""v"""""" ""-novalue x""")"},
        {InstallMode::passive, false, {"x"}, {"/norestart"}, head + " /norestart"},
        {InstallMode::passive,
         true,
         {},
         {"/l*v", "log.txt"},
         head + R"( /l*v log.txt AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        {InstallMode::quiet, false, {}, {}, "/i \"" + path + "\" /quiet /promptrestart"},
        {InstallMode::basic_ui, false, {}, {}, "/i \"" + path + "\" /qb+ /promptrestart"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(msi_parameters(c.mode, c.relaunch, path, c.startup, c.installer), c.expected);
}

// After splitting, the whole property stays one argument. "-x=y z" is quoted only after the "="
// here, giving -x="y z", whereas the NSIS line quotes the whole argument.
TEST(MsiParameters, SplitKeepsThePropertyValueWhole) {
    auto argv = split_windows_command_line(
        msi_parameters(InstallMode::passive, true, "/t/p.msi", {"a b", "-x=y z", ""}, {}));
    EXPECT_EQ(argv, (args{"/i", "/t/p.msi", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                          R"(LAUNCHAPPARGS="a b" -x="y z" "")"}));
}

// A given root gets "\System32\msiexec.exe" appended, and an empty root leaves just that suffix.
// With no root, or with the two roots holding odd byte sequences, the result is the bare program
// name.
TEST(MsiexecProgram, FromSystemRoot) {
    EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
    EXPECT_EQ(msiexec_program("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msiexec_program(""), "\\System32\\msiexec.exe");
    EXPECT_EQ(msiexec_program("C:\\\xff"), "msiexec.exe");
    EXPECT_EQ(msiexec_program("\xed\xa0\x80"), "msiexec.exe"); // a lone surrogate
}

} // namespace
