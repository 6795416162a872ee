// Images on Windows: the application icon comes from the executable's own icon resource.
#include "platform/image.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "platform/win32/text.hpp"

namespace fw::platform {

namespace {

/// The icon group that carries the application's icon.
constexpr WORD application_icon = 32512;

// Closes what GetIconInfo and LoadImageW handed out, on every road.
struct IconParts {
    HICON icon = nullptr;
    ICONINFO info{};
    IconParts() = default;
    IconParts(const IconParts &) = delete;
    IconParts &operator=(const IconParts &) = delete;
    ~IconParts() {
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
        if (icon) DestroyIcon(icon);
    }
};

// All rows of `bitmap` as 32-bit, uncompressed, top-down pixels of width x height.
Result<std::vector<std::uint8_t>> read_pixels(HBITMAP bitmap, int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height) * 4);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    const int copied =
        GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &format, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (copied < height) {
        return fail(fmt::format("GetDIBits copied {} of {} scan lines", copied, height));
    }
    return pixels;
}

} // namespace

Result<Icon> decode_icon(std::span<const std::uint8_t>) {
    return fail("this build decodes no images");
}

Result<Icon> load_default_window_icon(std::span<const std::uint8_t>) {
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    if (width < 1) width = 32;
    if (height < 1) height = 32;

    IconParts parts;
    // Default colours: the system scales the group's best image to the size asked for.
    parts.icon =
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(application_icon),
                                      IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (!parts.icon) return fail(win32::last_error_text());
    if (!GetIconInfo(parts.icon, &parts.info)) return fail(win32::last_error_text());
    if (!parts.info.hbmColor) return fail("monochrome icons are not supported");

    auto pixels = read_pixels(parts.info.hbmColor, width, height);
    if (!pixels) return fail(std::move(pixels).error());
    bool any_alpha = false;
    for (std::size_t i = 3; i < pixels->size() && !any_alpha; i += 4)
        any_alpha = (*pixels)[i] != 0;
    if (!any_alpha) {
        // No alpha channel: the mask says what is opaque (black) and what is transparent.
        auto mask = read_pixels(parts.info.hbmMask, width, height);
        if (!mask) return fail(std::move(mask).error());
        for (std::size_t i = 0; i < pixels->size() && i < mask->size(); i += 4)
            (*pixels)[i + 3] = (*mask)[i] == 0 ? 255 : 0;
    }
    // Blue-green-red-alpha to red-green-blue-alpha.
    for (std::size_t i = 0; i + 3 < pixels->size(); i += 4)
        std::swap((*pixels)[i], (*pixels)[i + 2]);
    return Icon{std::move(*pixels), static_cast<std::uint32_t>(width),
                static_cast<std::uint32_t>(height)};
}

} // namespace fw::platform
