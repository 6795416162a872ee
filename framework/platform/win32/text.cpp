/*
 * Converts text between UTF-8 and the UTF-16 that the Windows W functions take, quotes one
 * argument for a command line, and turns a system error code into a UTF-8 message. Each conversion
 * calls the system twice: first with no buffer to learn the length, then into a string of exactly
 * that length.
 */
#include "platform/win32/text.hpp"

#include <fmt/format.h>

namespace fw::platform::win32 {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // A null buffer and a zero size make the call return the needed length in UTF-16 units. The
    // input length is passed explicitly, so no terminator is counted or written.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), length);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

std::wstring quote_argument(std::wstring_view arg) {
    // An argument containing none of space, tab, newline, vertical tab or quote passes unchanged.
    // An empty argument still gets quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(arg);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled.
    out.append(backslashes * 2, L'\\');
    return out + L'"';
}

std::string error_text(DWORD code) {
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    // The length excludes the terminator. On failure the length is 0, so the message is empty and
    // the unknown-error text is used below.
    std::wstring message(buffer ? buffer : L"", length);
    LocalFree(buffer);
    // The system's messages end in a full stop and a line break.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty()) return fmt::format("unknown error (os error {})", code);
    return fmt::format("{} (os error {})", narrow(message), code);
}

std::string last_error_text() { return error_text(GetLastError()); }

} // namespace fw::platform::win32
