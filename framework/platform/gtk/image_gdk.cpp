/*
 * Decodes an image in any format gdk-pixbuf's loader reads into an Icon of tightly packed 8-bit
 * RGBA rows; the default window icon is decoded the same way from embedded bytes.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/image.hpp"

namespace fw::platform {

Result<Icon> decode_icon(std::span<const std::uint8_t> encoded) {
    auto loader = gtk::gobject_ptr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError *error = nullptr;
    // The loader only finishes decoding on close, so both calls must succeed; an error from either
    // becomes the result.
    if (!gdk_pixbuf_loader_write(loader.get(), encoded.data(), encoded.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
        return fail(gtk::to_error(error));
    }
    GdkPixbuf *decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) return fail("the image holds no picture");
    // FALSE keeps every pixel as it is and adds an opaque alpha channel where the image has none,
    // so each pixel is four bytes.
    auto rgba = gtk::gobject_ptr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!rgba) return fail("out of memory");
    Icon icon;
    icon.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
    icon.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8 *pixels = gdk_pixbuf_read_pixels(rgba.get());
    icon.rgba.reserve(std::size_t(icon.width) * icon.height * 4);
    // Rows may be padded to the rowstride: for width 3 and stride 16, each row copies 12 bytes and
    // drops 4.
    for (std::uint32_t row = 0; row < icon.height; ++row) {
        const guint8 *line = pixels + std::size_t(row) * stride;
        icon.rgba.insert(icon.rgba.end(), line, line + std::size_t(icon.width) * 4);
    }
    return icon;
}

Result<Icon> load_default_window_icon(std::span<const std::uint8_t> embedded) {
    return decode_icon(embedded);
}

} // namespace fw::platform
