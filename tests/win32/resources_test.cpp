// The executable's resources, read back the way the system reads them: icon group 32512, the
// version block and the common controls the manifest asks for.
#include <windows.h>

#include <commctrl.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/image.hpp"
#include "platform/win32/frame_window.hpp"
#include "platform/win32/text.hpp"
#include "win32_support.hpp"

namespace fw::test {
namespace {

#pragma pack(push, 2)
// One entry of an RT_GROUP_ICON resource: 4 bytes, two WORDs, a DWORD and a WORD make 14 bytes,
// and packing to 2 stops the padding to 16, so entries lie back to back after the 6-byte header.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    // The resource id of the RT_ICON image, where an .ico file has a 4-byte file offset; hence
    // 16-byte entries in source_icon_32.
    WORD id;
};
#pragma pack(pop)

// The version block is read from the running test executable itself.
std::filesystem::path own_path() {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    return own;
}

// The 32-pixel image of icons/icon.ico as RGBA rows top-down.
std::vector<std::uint8_t> source_icon_32() {
    // The .ico header is three WORDs, with the image count at byte 4, and 16-byte directory
    // entries from byte 6, so entry 2 starts at 38. Byte 0 of an entry is the width and bytes 12
    // to 15 hold the image's file offset.
    const std::string ico = read_text_file(ZORVI_SOURCE_DIR "/icons/icon.ico");
    std::uint16_t count = 0;
    std::memcpy(&count, ico.data() + 4, 2);
    for (std::size_t i = 0; i < count; ++i) {
        const char *entry = ico.data() + 6 + 16 * i;
        if (static_cast<unsigned char>(entry[0]) != 32) continue;
        std::uint32_t offset = 0;
        std::memcpy(&offset, entry + 12, 4);
        // The read expects an uncompressed 32-bit bitmap image of 32 by 32 pixels directly after
        // the header.
        const char *pixels = ico.data() + offset + 40; // after the BITMAPINFOHEADER
        std::vector<std::uint8_t> rgba;
        for (int y = 31; y >= 0; --y) { // stored bottom-up, as BGRA
            for (int x = 0; x < 32; ++x) {
                const char *p = pixels + 4 * (32 * y + x);
                // The stored byte order B, G, R, A becomes R, G, B, A by taking offsets 2, 1, 0,
                // 3.
                for (int c : {2, 1, 0, 3})
                    rgba.push_back(static_cast<std::uint8_t>(p[c]));
            }
        }
        return rgba;
    }
    // Without a 32-pixel entry the result is empty, so the icon comparison fails rather than
    // reading past the data.
    return {};
}

std::wstring version_string(const std::vector<char> &block, const wchar_t *name) {
    wchar_t *value = nullptr;
    UINT length = 0;
    // Language 0000 and code page 04b0 form the key, matching the translation checked in
    // TheVersionBlockReadsBack.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void **>(&value), &length))
        return L"<missing>";
    // The returned length counts the terminating NUL, which is dropped; "<missing>" marks an
    // absent key for the checks below.
    return std::wstring(value, length ? length - 1 : 0);
}

TEST(Resources, TheIconGroupHoldsSixImagesOf32Bits) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr);
    const auto *group = static_cast<const WORD *>(LockResource(LoadResource(nullptr, found)));
    // The group header is three WORDs, so the entries start at group + 3, byte 6.
    ASSERT_EQ(group[2], 6); // idCount after idReserved and idType
    const auto *entries = reinterpret_cast<const GroupIconEntry *>(group + 3);
    std::vector<int> sizes;
    for (int i = 0; i < 6; ++i) {
        // A width byte of 0 stands for 256, which a BYTE cannot hold.
        sizes.push_back(entries[i].width ? entries[i].width : 256);
        EXPECT_EQ(entries[i].bit_count, 32);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
    for (int size : {16, 24, 32, 48, 64, 256}) {
        HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                 size, size, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr) << size;
        if (icon) DestroyIcon(static_cast<HICON>(icon));
    }
}

TEST(Resources, TheDefaultWindowIconIsTheGroupsImageAtTheLargeIconSize) {
    auto icon = platform::load_default_window_icon({});
    ASSERT_TRUE(icon) << icon.error().text();
    // The default icon is taken at the large icon size; asserting it is 32 makes the comparison
    // with the 32-pixel source image meaningful.
    ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    // Rows top-down, red first, the alpha channel as drawn.
    EXPECT_EQ(icon->rgba, source_icon_32());
}

TEST(Resources, AProgramWithoutTheIconResourceHasNoDefaultIcon) {
    TempFolder folder;
    const auto out = folder.path() / "icon.txt";
    // The probe has no icon resources; exit code 0 means the load failed and its error text was
    // written.
    EXPECT_EQ(ChildProcess::start(probe_path(), {L"icon", out}).wait(), 0u);
    // The system's reason (under Wine ERROR_RESOURCE_DATA_NOT_FOUND), which the shell's warning
    // would show.
    EXPECT_NE(read_text_file(out).find("(os error 18"), std::string::npos) << read_text_file(out);
}

TEST(Resources, FrameWindowsCarryTheApplicationIcon) {
    // Both the large and the small class icons must be set on the window's class.
    auto window = platform::win32::FrameWindow::create(AppHandle(nullptr), "main", "Zorvi",
                                                       {300, 200}, false);
    ASSERT_TRUE(window);
    EXPECT_NE(GetClassLongPtrW((*window)->handle(), GCLP_HICON), 0);
    EXPECT_NE(GetClassLongPtrW((*window)->handle(), GCLP_HICONSM), 0);
}

TEST(Resources, TheVersionBlockReadsBack) {
    const auto path = own_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u); // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u); // 1.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD *translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void **>(&translation), &length));
    // Language 0x0000 with code page 0x04b0 is the "000004b0" that version_string looks up.
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04b0);
    EXPECT_EQ(version_string(block, L"CompanyName"), L"Zorvi");
    EXPECT_EQ(version_string(block, L"FileDescription"), L"Zorvi");
    EXPECT_EQ(version_string(block, L"FileVersion"), L"0.1.1");
    EXPECT_EQ(version_string(block, L"ProductName"), L"Zorvi");
    EXPECT_EQ(version_string(block, L"ProductVersion"), L"0.1.1");
    EXPECT_NE(version_string(block, L"LegalCopyright"), L"<missing>");
}

TEST(Resources, TheManifestBringsCommonControlsSix) {
    // Only the manifest's dependency makes the loader take the side-by-side version 6, the one
    // with the task dialog.
    HMODULE controls = nullptr;
    // Finds the module that contains TaskDialogIndirect; the unchanged reference count means no
    // FreeLibrary is owed.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&TaskDialogIndirect), &controls));
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(controls, path, MAX_PATH);
    const std::string file = platform::win32::narrow(path);
    EXPECT_NE(file.find("common-controls"), std::string::npos) << file;
    EXPECT_NE(file.find("_6.0."), std::string::npos) << file;
}

} // namespace
} // namespace fw::test
