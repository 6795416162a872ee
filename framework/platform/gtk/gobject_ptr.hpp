#pragma once
// RAII for GLib handles: one vocabulary, no scattered manual unrefs. GObjects are held by
// gobject_ptr, every other handle by a `handle` alias naming its release function.
#include <glib-object.h>
#include <memory>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace fw::gtk {

/// Owns one reference to a GObject.
template <class T> class gobject_ptr {
  public:
    gobject_ptr() = default;
    /// Takes over a reference the caller owns (a floating one is sunk first).
    static gobject_ptr adopt(T *p) {
        gobject_ptr r;
        r.p_ = p;
        if (p && g_object_is_floating(p)) g_object_ref_sink(p);
        return r;
    }
    static gobject_ptr ref(T *p) {
        gobject_ptr r;
        r.p_ = p ? static_cast<T *>(g_object_ref(p)) : nullptr;
        return r;
    }
    gobject_ptr(const gobject_ptr &o) : p_(o.p_ ? static_cast<T *>(g_object_ref(o.p_)) : nullptr) {}
    gobject_ptr(gobject_ptr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    gobject_ptr &operator=(gobject_ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~gobject_ptr() {
        if (p_) g_object_unref(p_);
    }
    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T *p_ = nullptr;
};

/// Releases a handle with its C library's free or unref function.
template <auto Release> struct release_with {
    template <class T> void operator()(T *p) const { Release(p); }
};

/// Owns one C handle that is not a GObject: `handle<GBytes, g_bytes_unref>`.
template <class T, auto Release> using handle = std::unique_ptr<T, release_with<Release>>;

using gerror_ptr = handle<GError, g_error_free>;
using gchar_ptr = handle<gchar, g_free>;
using bytes_ptr = handle<GBytes, g_bytes_unref>;
using variant_ptr = handle<GVariant, g_variant_unref>;

/// GError is converted once, here, into the framework's error.
inline Error to_error(GError *error, std::string_view fallback = "unknown error") {
    gerror_ptr owned(error);
    return Error(owned ? std::string(owned->message) : std::string(fallback));
}

} // namespace fw::gtk
