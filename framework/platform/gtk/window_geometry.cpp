// A shell window's size, position and state, and the resize and move events it reports.
#include "platform/gtk/window_geometry.hpp"

#include <algorithm>
#include <cstdint>

namespace fw::gtk {

// Runs before the window is shown, so the asked size becomes the default size rather than a
// resize. A minimum size is set both as the window's geometry hint and as the view's size request.
// A requested position is passed to gtk_window_move as it stands, without scaling.
void WindowGeometry::attach(GtkWindow *window, GtkWidget *view) {
    window_ = window;
    if (requested_.inner_size) {
        gtk_window_set_default_size(window_, static_cast<int>(requested_.inner_size->width),
                                    static_cast<int>(requested_.inner_size->height));
    }
    if (requested_.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(requested_.min_inner_size->width);
        hints.min_height = static_cast<int>(requested_.min_inner_size->height);
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_widget_set_size_request(view, hints.min_width, hints.min_height);
    }
    if (requested_.position) {
        gtk_window_move(window_, static_cast<int>(requested_.position->x),
                        static_cast<int>(requested_.position->y));
    }
}

// Without a window the factor is 1, so conversions still give numbers after detach.
int WindowGeometry::scale() const {
    return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
}

void WindowGeometry::set_inner_size(LogicalSize size) {
    gtk_window_resize(window_, static_cast<int>(size.width), static_cast<int>(size.height));
}

void WindowGeometry::set_position(LogicalPosition position) {
    gtk_window_move(window_, static_cast<int>(position.x), static_cast<int>(position.y));
}

void WindowGeometry::apply_page_request(const GdkRectangle &geometry) {
    // A width or height of zero or less counts as not given, and the size is left alone.
    if (geometry.width > 0 && geometry.height > 0) {
        set_inner_size({double(geometry.width), double(geometry.height)});
    }
    // Only (0, 0) is taken as no position, so a page's request can never move the window to the
    // origin.
    if (geometry.x != 0 || geometry.y != 0) set_position({double(geometry.x), double(geometry.y)});
}

PhysicalSize WindowGeometry::inner_size() const {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    // GTK reports logical pixels, which are multiplied by the window's scale: 800 by 600 at scale
    // 2 gives 1600 by 1200. A negative value becomes 0 before the unsigned cast.
    return PhysicalSize{std::uint32_t(std::max(w, 0) * scale()),
                        std::uint32_t(std::max(h, 0) * scale())};
}

PhysicalPosition WindowGeometry::outer_position() const {
    int x = 0, y = 0;
    GtkWidget *widget = GTK_WIDGET(window_);
    // Once the window is mapped, its root origin is read from GDK. Before that, only the position
    // asked of GTK is known.
    if (GdkWindow *gdk = gtk_widget_get_window(widget); gdk && gtk_widget_get_mapped(widget)) {
        gdk_window_get_root_origin(gdk, &x, &y);
    } else {
        gtk_window_get_position(window_, &x, &y);
    }
    return PhysicalPosition{x * scale(), y * scale()};
}

bool WindowGeometry::is_maximized() const { return gtk_window_is_maximized(window_) != FALSE; }

bool WindowGeometry::is_decorated() const { return gtk_window_get_decorated(window_) != FALSE; }

void WindowGeometry::set_inner_size_physical(PhysicalSize size) {
    const int s = scale();
    // Sizes above INT_MAX must not wrap to negative; GDK clamps what is left to its own limit.
    const auto logical = [s](std::uint32_t v) {
        // Integer division rounds down, and the result is at least 1: 1601 at scale 2 gives 800,
        // and 0 gives 1.
        return static_cast<int>(std::clamp<std::int64_t>(std::int64_t(v) / s, 1, INT32_MAX));
    };
    const int w = logical(size.width), h = logical(size.height);
    // An unrealized window takes the size as its default for when it is first shown. A realized
    // one is resized.
    if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
        gtk_window_resize(window_, w, h);
    } else {
        gtk_window_set_default_size(window_, w, h);
    }
}

void WindowGeometry::set_outer_position(PhysicalPosition position) {
    // Integer division truncates toward zero: an x of -3 at scale 2 gives -1.
    gtk_window_move(window_, position.x / scale(), position.y / scale());
}

void WindowGeometry::maximize() { gtk_window_maximize(window_); }

void WindowGeometry::set_fullscreen(bool fullscreen) {
    if (fullscreen) {
        gtk_window_fullscreen(window_);
    } else {
        gtk_window_unfullscreen(window_);
    }
}

void WindowGeometry::set_decorations(bool decorated) {
    gtk_window_set_decorated(window_, decorated);
}

std::vector<Monitor> WindowGeometry::monitors() const {
    std::vector<Monitor> result;
    GdkDisplay *display =
        window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : gdk_display_get_default();
    if (!display) return result;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor *monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int s = gdk_monitor_get_scale_factor(monitor);
        // Each monitor is scaled by its own factor, not by the window's.
        result.push_back({{area.x * s, area.y * s},
                          {std::uint32_t(area.width * s), std::uint32_t(area.height * s)}});
    }
    return result;
}

std::vector<WindowEvent> WindowGeometry::configured() {
    const PhysicalSize size = inner_size();
    const PhysicalPosition position = outer_position();
    // The first call always reports a resize, since no size has been reported yet.
    const bool resized =
        !last_size_ || size.width != last_size_->width || size.height != last_size_->height;
    // Until the window is mapped its position is only the one asked for, not a place the window
    // has been at: reported as a move, it would become the "previous" position of the next one.
    const bool moved =
        gtk_widget_get_mapped(GTK_WIDGET(window_)) &&
        (!last_position_ || position.x != last_position_->x || position.y != last_position_->y);
    last_size_ = size;
    // The position is stored only when a move is reported, so the first configure after mapping
    // always reports a move.
    if (moved) last_position_ = position;
    std::vector<WindowEvent> events;
    // The resize goes before the move, as the header promises.
    if (resized) events.push_back({WindowEvent::Kind::resized, size, {}});
    if (moved) events.push_back({WindowEvent::Kind::moved, {}, position});
    return events;
}

} // namespace fw::gtk
