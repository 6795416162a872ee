#pragma once
// A shell window's geometry on GTK: the size, minimum size and position it is created with, where
// it is and how large in device pixels, its state (maximised, minimised, full screen, decorated),
// the monitors, and the resize and move events it reports. Only platform/gtk includes this.
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "core/window.hpp"

namespace fw::gtk {

class WindowGeometry {
  public:
    /// What the window's builder asked for, in logical pixels.
    struct Requested {
        std::optional<LogicalSize> inner_size;
        std::optional<LogicalSize> min_inner_size;
        std::optional<LogicalPosition> position;
    };

    explicit WindowGeometry(Requested requested) : requested_(requested) {}

    /// Gives the new window (not shown yet) and its web view what was asked for.
    void attach(GtkWindow *window, GtkWidget *view);
    /// The window has been destroyed.
    void detach() { window_ = nullptr; }

    void set_inner_size(LogicalSize size);
    void set_position(LogicalPosition position);
    /// Applies the geometry that a page asked for when it opened this window.
    void apply_page_request(const GdkRectangle &geometry);

    // In device pixels.
    PhysicalSize inner_size() const;
    PhysicalPosition outer_position() const;
    bool is_maximized() const;
    bool is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
    bool is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    bool is_decorated() const;
    void set_inner_size_physical(PhysicalSize size);
    void set_outer_position(PhysicalPosition position);
    void maximize();
    void set_fullscreen(bool fullscreen);
    void set_decorations(bool decorated);
    std::vector<Monitor> monitors() const;

    // ---- what the window manager reports ----

    /// The window has been configured: the events that makes, a resize before a move.
    std::vector<WindowEvent> configured();
    void state_changed(GdkWindowState state) { state_ = state; }

  private:
    int scale() const;

    Requested requested_;
    GtkWindow *window_ = nullptr; // owned by GTK's toplevel list until destroyed
    GdkWindowState state_ = GdkWindowState(0);
    // The geometry last reported in window events; a position only once the window is mapped.
    std::optional<PhysicalSize> last_size_;
    std::optional<PhysicalPosition> last_position_;
};

} // namespace fw::gtk
