// Starting programs on Windows: CreateProcessW for a program and its arguments, and the system
// shell's "open" verb for installers, which hands their command line over as it is written.
#include "platform/process.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace fw::platform {

std::error_code create_private_dir(const std::filesystem::path &path) {
    // A new folder takes the access rules of the one it is made in; the user's temporary folder
    // is the user's own. An existing entry of any kind is never reused.
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(error), std::system_category()};
}

std::error_code make_executable(const std::filesystem::path &) {
    // Windows runs a file by its extension; there is no permission to add.
    return {};
}

Result<> start_detached_process(const std::string &program, const std::vector<std::string> &args) {
    std::wstring line = win32::quote_argument(win32::widen(program));
    for (const auto &arg : args)
        line += L' ' + win32::quote_argument(win32::widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // No handles are inherited: the guard's mutex stays this process's own.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup, &started)) {
        return fail(win32::last_error_text());
    }
    win32::UniqueHandle process(started.hProcess);
    win32::UniqueHandle thread(started.hThread);
    return {};
}

Result<> start_installer(const std::string &program, std::string_view parameters) {
    win32::ComScope com;
    const std::wstring file = win32::widen(program);
    const std::wstring line = win32::widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC: the process ends right after a successful start, which must not cut it short.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = line.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return fail(win32::last_error_text());
    return {};
}

} // namespace fw::platform
