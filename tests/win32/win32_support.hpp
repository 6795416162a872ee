#pragma once
// Shared pieces of the Win32 tests: private folders, helper processes with bounded waits, and a
// message loop that runs until something has happened.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw::test {

/// Bounds every wait: generous, since a loaded machine runs Wine slowly.
inline constexpr std::chrono::seconds patience{60};

/// A new folder under the temporary folder, removed with everything in it.
class TempFolder {
  public:
    explicit TempFolder(std::wstring_view name_part = L"");
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

/// A name no other test of this run uses, for the system-wide objects of a test.
std::string unique_name(std::string_view stem);

/// The helper program built next to the tests (win32_probe.exe).
std::filesystem::path probe_path();

class ChildProcess {
  public:
    /// Starts `program` with `args` (quoted by the Windows rules) in `cwd` when it is given.
    static ChildProcess start(const std::filesystem::path &program,
                              const std::vector<std::wstring> &args,
                              const std::optional<std::filesystem::path> &cwd = std::nullopt);
    ChildProcess(ChildProcess &&other) noexcept;
    ~ChildProcess();

    /// The exit code, or nothing when the process is still running after `patience`.
    std::optional<DWORD> wait() const;
    /// True once the process has ended.
    bool ended() const;

  private:
    explicit ChildProcess(HANDLE process) : process_(process) {}
    HANDLE process_ = nullptr;
};

/// Retrieves and dispatches this thread's messages until `done` answers true or `patience` has
/// passed; answers `done()`.
bool pump_messages_until(const std::function<bool()> &done);

std::string read_text_file(const std::filesystem::path &path);
void write_text_file(const std::filesystem::path &path, std::string_view text);

} // namespace fw::test
