// International domain names on Windows: the system's IdnToAscii. Where the system maps the
// deviation characters away (IDNA2003's transitional processing, as Wine does), a label holding
// them cannot be converted the way the URL Standard asks and is refused rather than turned into
// another name.
#include "platform/idna.hpp"

#include <windows.h>

#include <winnls.h>

#include "platform/win32/text.hpp"

namespace fw::platform {

namespace {

constexpr wchar_t sharp_s = L'\u00DF';
constexpr wchar_t capital_sharp_s = L'\u1E9E'; // maps to U+00DF
constexpr std::wstring_view deviations = L"\u00DF\u03C2\u200C\u200D";

std::wstring ascii_form(const std::wstring &label, DWORD &error) {
    const int size = static_cast<int>(label.size());
    const int length = IdnToAscii(0, label.data(), size, nullptr, 0);
    if (length <= 0) {
        error = GetLastError();
        return {};
    }
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    if (IdnToAscii(0, label.data(), size, out.data(), length) <= 0) {
        error = GetLastError();
        return {};
    }
    error = ERROR_SUCCESS;
    return out;
}

std::wstring unicode_form(const std::wstring &ascii) {
    const int size = static_cast<int>(ascii.size());
    const int length = IdnToUnicode(0, ascii.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    if (IdnToUnicode(0, ascii.data(), size, out.data(), length) <= 0) return {};
    return out;
}

// True when every deviation character of `label` survived into the converted label.
bool deviations_kept(const std::wstring &label, const std::wstring &ascii) {
    const std::wstring decoded = unicode_form(ascii);
    for (wchar_t c : label) {
        const wchar_t kept = c == capital_sharp_s ? sharp_s : c;
        if (deviations.find(kept) != deviations.npos && decoded.find(kept) == decoded.npos)
            return false;
    }
    return true;
}

bool breaks_hyphen_rules(const std::wstring &label) {
    return label.starts_with(L'-') || label.ends_with(L'-') ||
           (label.size() >= 4 && label[2] == L'-' && label[3] == L'-');
}

} // namespace

expected<std::string, IdnaFailure> idna_label_to_ascii(const std::string &label,
                                                       IdnaProcessing processing) {
    const std::wstring wide = win32::widen(label);
    DWORD error = ERROR_SUCCESS;
    const std::wstring ascii = ascii_form(wide, error);
    if (error != ERROR_SUCCESS) {
        // The system names no reason beyond an invalid name.
        auto kind = error != ERROR_INVALID_NAME ? IdnaFailure::Kind::other
                    : breaks_hyphen_rules(wide) ? IdnaFailure::Kind::hyphens
                                                : IdnaFailure::Kind::disallowed;
        return unexpected(IdnaFailure{kind, win32::error_text(error)});
    }
    if (processing == IdnaProcessing::nontransitional && !deviations_kept(wide, ascii)) {
        return unexpected(IdnaFailure{IdnaFailure::Kind::disallowed,
                                      "the system maps U+00DF, U+03C2, U+200C and U+200D away"});
    }
    return win32::narrow(ascii);
}

} // namespace fw::platform
