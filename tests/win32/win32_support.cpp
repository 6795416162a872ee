/*
 * Shared helpers of the Win32 tests: uniquely named temporary folders and names, the probe's path
 * beside the test executable, child processes, a bounded message pump and binary whole-file reads
 * and writes. ChildProcess owns one process handle, waits at most `patience` for it and kills a
 * child still running when it is destroyed. pump_messages_until lets a window on the test's own
 * thread receive messages while the test waits for a condition.
 */
#include "win32_support.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/win32/text.hpp"

namespace fw::test {

TempFolder::TempFolder(std::wstring_view name_part) {
    path_ = std::filesystem::temp_directory_path() /
            (L"zorvi-test-" + platform::win32::widen(unique_name("")) + std::wstring(name_part));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// The process id separates concurrent test processes, the tick count separates runs and the
// counter separates names within one tick: stem "a-", process 40, tick 1000 and counter 0 give
// "a-40-1000-0".
std::string unique_name(std::string_view stem) {
    static std::atomic<unsigned> counter{0};
    return std::string(stem) + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64()) + "-" + std::to_string(counter++);
}

std::filesystem::path probe_path() {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    return std::filesystem::path(own).parent_path() / L"win32_probe.exe";
}

ChildProcess ChildProcess::start(const std::filesystem::path &program,
                                 const std::vector<std::wstring> &args,
                                 const std::optional<std::filesystem::path> &cwd) {
    // Each argument is quoted, so empty ones and ones with spaces ("", "a b") arrive intact.
    std::wstring line = platform::win32::quote_argument(program.native());
    for (const auto &arg : args)
        line += L" " + platform::win32::quote_argument(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd ? cwd->c_str() : nullptr, &startup, &started)) {
        // On failure the ChildProcess holds no handle; wait() then yields nullopt, so comparisons
        // fail instead of crashing.
        return ChildProcess(nullptr);
    }
    CloseHandle(started.hThread);
    return ChildProcess(started.hProcess);
}

// The source is left null, so only one destructor closes the handle.
ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : process_(std::exchange(other.process_, nullptr)) {}

ChildProcess::~ChildProcess() {
    if (!process_) return;
    // A test that failed half-way leaves no helper behind.
    if (!ended()) TerminateProcess(process_, 99);
    CloseHandle(process_);
}

std::optional<DWORD> ChildProcess::wait() const {
    if (!process_) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(patience).count();
    // A timeout or a failed wait gives nullopt rather than an exit code.
    if (WaitForSingleObject(process_, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

bool ChildProcess::ended() const {
    return process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

bool pump_messages_until(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) break;
        // Sent messages from other threads are delivered while waiting here too.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    // The final check reports a condition met just at the deadline as success.
    return done();
}

std::string read_text_file(const std::filesystem::path &path) {
    // Binary mode leaves line endings untranslated; a file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text_file(const std::filesystem::path &path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace fw::test
