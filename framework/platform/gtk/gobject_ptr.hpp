#pragma once
// RAII for GLib handles: one vocabulary, no scattered manual unrefs.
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

struct gerror_free {
    void operator()(GError *e) const { g_error_free(e); }
};
using gerror_ptr = std::unique_ptr<GError, gerror_free>;

struct gchar_free {
    void operator()(gchar *s) const { g_free(s); }
};
using gchar_ptr = std::unique_ptr<gchar, gchar_free>;

/// GError is converted once, here, into the framework's error.
inline Error to_error(GError *error, std::string_view fallback = "unknown error") {
    gerror_ptr owned(error);
    return Error(owned ? std::string(owned->message) : std::string(fallback));
}

} // namespace fw::gtk
