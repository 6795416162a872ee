#pragma once
// A window without a display: geometry in plain fields, every operation recorded by name, and
// any operation made to fail on demand.
#include <set>
#include <string>
#include <vector>

#include "core/window.hpp"

namespace fw::testing {

class FakeWindow final : public Window {
  public:
    explicit FakeWindow(std::string label) : Window(AppHandle(nullptr), std::move(label)) {}

    // The live window.
    PhysicalSize size{1280, 832};
    PhysicalPosition position{0, 0};
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool visible = false;
    std::vector<Monitor> screens{{{0, 0}, {1920, 1080}}};

    // Entries may carry arguments, for example "set_size 800x600" or "fullscreen on".
    std::vector<std::string> calls; // operations that change the window, in order
    // Keys are bare operation names such as "set_size", "move" or "fullscreen", never the
    // argument-bearing text recorded in `calls`.
    std::set<std::string> failing;  // operation names that answer with an error
    bool echo_events = false;       // size and position changes report events at once

    void emit(const WindowEvent &event) { dispatch_event(event); }
    std::size_t handler_count() const { return event_handler_count(); }

  private:
    Result<> show_impl() override {
        return act("show", [&] { visible = true; });
    }
    Result<> hide_impl() override {
        return act("hide", [&] { visible = false; });
    }
    Result<> unminimize_impl() override {
        return act("unminimize", [&] { minimized = false; });
    }
    Result<> focus_impl() override {
        return act("focus", [] {});
    }
    Result<> close_impl() override {
        return act("close", [] {});
    }
    Result<> navigate_impl(const url::Url &) override {
        return act("navigate", [] {});
    }
    Result<> set_inner_size_impl(LogicalSize) override {
        return act("set_inner_size", [] {});
    }
    Result<> set_position_impl(LogicalPosition) override {
        return act("set_position", [] {});
    }
    // This getter, `current_url_impl` and `monitors_impl` bypass `query`, so `failing` cannot make
    // them fail.
    Result<bool> is_visible_impl() const override { return visible; }
    Result<std::string> current_url_impl() const override { return std::string(); }

    Result<PhysicalSize> inner_size_impl() const override { return query("inner_size", size); }
    Result<PhysicalPosition> outer_position_impl() const override {
        return query("outer_position", position);
    }
    Result<bool> is_maximized_impl() const override { return query("is_maximized", maximized); }
    Result<bool> is_minimized_impl() const override { return query("is_minimized", minimized); }
    Result<bool> is_fullscreen_impl() const override { return query("is_fullscreen", fullscreen); }
    Result<bool> is_decorated_impl() const override { return query("is_decorated", decorated); }

    Result<> set_inner_size_physical_impl(PhysicalSize s) override {
        auto r = act(
            "set_size " + std::to_string(s.width) + "x" + std::to_string(s.height),
            [&] { size = s; }, "set_size");
        // The event is sent only after a success and after `size` is updated, so a handler that
        // reads the size sees the new value.
        if (r && echo_events) emit({WindowEvent::Kind::resized, s, {}});
        return r;
    }
    Result<> set_outer_position_impl(PhysicalPosition p) override {
        auto r = act(
            "move " + std::to_string(p.x) + "," + std::to_string(p.y), [&] { position = p; },
            "move");
        if (r && echo_events) emit({WindowEvent::Kind::moved, {}, p});
        return r;
    }
    Result<> maximize_impl() override {
        return act("maximize", [&] { maximized = true; });
    }
    Result<> set_fullscreen_impl(bool on) override {
        return act(
            on ? "fullscreen on" : "fullscreen off", [&] { fullscreen = on; }, "fullscreen");
    }
    Result<> set_decorations_impl(bool on) override {
        return act(
            on ? "decorations on" : "decorations off", [&] { decorated = on; }, "decorations");
    }
    Result<std::vector<Monitor>> monitors_impl() const override { return screens; }

    // The failure check comes first, so a refused operation is neither recorded nor applied.
    // `name` defaults to `call`. For example, with "set_size" in `failing`, a resize to 800x600
    // returns the error "set_size 800x600 failed" and leaves `size` alone.
    template <class F> Result<> act(std::string call, F change, std::string name = {}) {
        if (failing.contains(name.empty() ? call : name)) return fail(call + " failed");
        calls.push_back(std::move(call));
        change();
        return {};
    }
    template <class T> Result<T> query(const std::string &name, T value) const {
        if (failing.contains(name)) return fail(name + " failed");
        return value;
    }
};

} // namespace fw::testing
