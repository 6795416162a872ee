/*
 * Builds the parameter strings passed to NSIS and MSI installers, with append_joined separating
 * parts by single spaces. Start-up arguments are quoted by each installer's rules, while
 * configured installer arguments are appended verbatim.
 */
#include "plugins/updater/cmdline.hpp"

#include <cstdint>

#include "core/utf8.hpp"

namespace fw::updater {
namespace {

void append_joined(std::string &out, std::string_view part) {
    if (!out.empty()) out += ' ';
    out += part;
}

} // namespace

std::string quote_nsis_argument(std::string_view arg) {
    // "/" is quoted too, so that the installer does not take the argument for one of its switches.
    bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string quote_msi_argument(std::string_view arg) {
    // Empty text gives four quotes, and text with no space or quote is left as is. Otherwise each
    // quote becomes four, and the text is wrapped in doubled quotes because it sits inside the
    // quoted LAUNCHAPPARGS value.
    if (arg.empty()) return R"("""")";
    if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
    std::string escaped;
    for (char c : arg) {
        if (c == '"')
            escaped += R"("""")";
        else
            escaped += c;
    }
    std::size_t eq = escaped.find('=');
    // An argument such as -k=a b keeps its name outside the quotes: -k=""a b"".
    if (escaped.starts_with('-') && eq != std::string::npos)
        return escaped.substr(0, eq + 1) + "\"\"" + escaped.substr(eq + 1) + "\"\"";
    return "\"\"" + escaped + "\"\"";
}

std::string nsis_parameters(InstallMode mode, bool relaunch,
                            const std::vector<std::string> &startup_args,
                            const std::vector<std::string> &installer_args) {
    std::string out;
    // basic_ui adds no mode switch, and relaunch adds /R only outside it. Quiet with relaunch and
    // the start-up argument "a b" gives /S /UPDATE /R /ARGS "a b".
    if (mode == InstallMode::passive) append_joined(out, "/P");
    if (mode == InstallMode::quiet) append_joined(out, "/S");
    append_joined(out, "/UPDATE");
    if (relaunch) {
        if (mode != InstallMode::basic_ui) append_joined(out, "/R");
        append_joined(out, "/ARGS");
        for (const auto &a : startup_args)
            append_joined(out, quote_nsis_argument(a));
    }
    for (const auto &a : installer_args)
        append_joined(out, a);
    return out;
}

std::string msi_parameters(InstallMode mode, bool relaunch, std::string_view package_path,
                           const std::vector<std::string> &startup_args,
                           const std::vector<std::string> &installer_args) {
    std::string out = "/i";
    // The package path is wrapped in quotes without escaping.
    append_joined(out, "\"" + std::string(package_path) + "\"");
    switch (mode) {
    case InstallMode::basic_ui:
        append_joined(out, "/qb+");
        break;
    case InstallMode::quiet:
        append_joined(out, "/quiet");
        break;
    case InstallMode::passive:
        append_joined(out, "/passive");
        break;
    }
    append_joined(out, "/promptrestart");
    // Installer arguments come before the relaunch properties here.
    for (const auto &a : installer_args)
        append_joined(out, a);
    if (relaunch) {
        append_joined(out, "AUTOLAUNCHAPP=True");
        std::string joined;
        for (std::size_t k = 0; k < startup_args.size(); ++k) {
            if (k > 0) joined += ' ';
            joined += quote_msi_argument(startup_args[k]);
        }
        append_joined(out, "LAUNCHAPPARGS=\"" + joined + "\"");
    }
    return out;
}

std::string msiexec_program(const std::optional<std::string> &systemroot) {
    if (!systemroot || !utf8::is_valid(*systemroot)) return "msiexec.exe";
    return *systemroot + "\\System32\\msiexec.exe";
}

} // namespace fw::updater
