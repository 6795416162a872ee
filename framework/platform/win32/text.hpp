#pragma once
// UTF-8 <-> UTF-16 for the W functions, and the system's texts for its error codes.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace fw::platform::win32 {

/// UTF-16 for a W function. Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);
/// UTF-8 of a W function's text. Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

/// A path as UTF-8, for messages.
inline std::string path_text(const std::filesystem::path &path) { return narrow(path.native()); }

/// `arg` as one argument of a command line, so that the Microsoft C runtime (and
/// CommandLineToArgvW) splits exactly `arg` back out of it.
std::wstring quote_argument(std::wstring_view arg);

/// The system's message for `code` (GetLastError, or an HRESULT), then " (os error N)".
std::string error_text(DWORD code);
/// error_text(GetLastError()), read before anything else can change it.
std::string last_error_text();

} // namespace fw::platform::win32
