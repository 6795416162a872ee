// The known folders: SHGetKnownFolderPath, as it stands (the folders are not created here).
#include "platform/paths.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace fw::platform {

namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, std::string_view what) {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    // The buffer is the caller's to free on failure too.
    win32::CoTaskMemPtr<wchar_t> folder(raw);
    if (FAILED(result) || !folder) {
        return fail(fmt::format("the {} folder is unknown: {}", what,
                                win32::error_text(static_cast<DWORD>(result))));
    }
    return std::filesystem::path(folder.get());
}

} // namespace

Result<std::filesystem::path> local_data_dir() {
    return known_folder(FOLDERID_LocalAppData, "local application data");
}

Result<std::filesystem::path> roaming_data_dir() {
    return known_folder(FOLDERID_RoamingAppData, "roaming application data");
}

} // namespace fw::platform
