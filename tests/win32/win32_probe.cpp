// The helper program of the Win32 tests, a Windows program built on the platform seam:
//   win32_probe first IDENTIFIER REPORT COUNT  holds the single-instance guard, appends every
//       hand-over to REPORT (the working directory, then each argument, one a line, then a line
//       "--"), writes REPORT.ready once it receives, and ends after COUNT hand-overs;
//   win32_probe second IDENTIFIER [ARG...]     launches as a later copy: exit code 0 once its
//       hand-over has been handled, 10 when it became the first copy, 11 when it runs as an
//       independent copy;
//   win32_probe icon REPORT                    writes to REPORT what loading the application icon
//       gives in a program without icon resources.
// Copied under an installer's name (…-installer.exe, msiexec.exe) it is the stand-in installer:
// it writes the parameters of its own command line, as it received them, to <its path>.cmdline.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/image.hpp"
#include "platform/instance_guard.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/thread_poster.hpp"
#include "plugins/single_instance/handover.hpp"

namespace {

using fw::platform::win32::narrow;

std::vector<std::string> own_arguments() {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
}

// The command line after the program's own name, exactly as it arrived.
std::wstring own_parameters() {
    std::wstring_view line = GetCommandLineW();
    std::size_t end = 0;
    if (!line.empty() && line[0] == L'"') {
        end = line.find(L'"', 1);
        end = end == line.npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        if (end == line.npos) end = line.size();
    }
    line.remove_prefix(end);
    if (!line.empty() && (line[0] == L' ' || line[0] == L'\t')) line.remove_prefix(1);
    return std::wstring(line);
}

int stand_in_installer(const std::filesystem::path &self) {
    std::ofstream(std::filesystem::path(self.wstring() + L".cmdline"), std::ios::binary)
        << narrow(own_parameters());
    return 0;
}

int first(const std::string &identifier, const std::filesystem::path &report, int count) {
    auto outcome = fw::platform::acquire_instance(identifier);
    auto *copy = std::get_if<fw::platform::FirstCopy>(&outcome);
    if (!copy || !copy->guard) return 20;
    const fw::platform::win32::ThreadPoster poster;
    int handled = 0;
    copy->guard->receive([&](std::function<void()> task) { poster.post(std::move(task)); },
                         [&](const fw::platform::ReceivedHandover &received) {
                             auto handover =
                                 fw::single_instance::parse_handover_text(received.text);
                             std::ofstream out(report, std::ios::binary | std::ios::app);
                             out << handover.cwd << '\n';
                             for (const auto &arg : handover.args)
                                 out << arg << '\n';
                             out << "--\n";
                             if (++handled == count) PostQuitMessage(0);
                         });
    std::ofstream(std::filesystem::path(report.wstring() + L".ready")) << "ready";
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    copy->guard->release();
    return 0;
}

int second(const std::string &identifier) {
    auto outcome = fw::platform::acquire_instance(identifier);
    if (auto *copy = std::get_if<fw::platform::FirstCopy>(&outcome)) return copy->guard ? 10 : 11;
    auto &sender = *std::get<fw::platform::SecondCopy>(outcome).sender;
    const auto text = fw::single_instance::build_handover_text(
        fw::single_instance::current_dir_text(), own_arguments());
    return sender.deliver(text) ? 0 : 12;
}

int icon(const std::filesystem::path &report) {
    auto loaded = fw::platform::load_default_window_icon({});
    std::ofstream(report, std::ios::binary) << (loaded ? "loaded" : loaded.error().text());
    return loaded ? 1 : 0;
}

} // namespace

int main() {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::filesystem::path self(own);
    const std::wstring name = self.filename().wstring();
    if (name.ends_with(L"-installer.exe") || name == L"msiexec.exe")
        return stand_in_installer(self);

    const auto args = own_arguments();
    if (args.size() >= 5 && args[1] == "first") {
        return first(args[2], std::filesystem::path(fw::platform::win32::widen(args[3])),
                     std::stoi(args[4]));
    }
    if (args.size() >= 3 && args[1] == "second") return second(args[2]);
    if (args.size() == 3 && args[1] == "icon")
        return icon(std::filesystem::path(fw::platform::win32::widen(args[2])));
    std::fprintf(stderr, "usage: win32_probe first|second|icon ...\n");
    return 2;
}
