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
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    // The live window.
    PhysicalSize size{1280, 832};
    PhysicalPosition position{0, 0};
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool visible = false;
    std::vector<Monitor> screens{{{0, 0}, {1920, 1080}}};

    std::vector<std::string> calls; // operations that change the window, in order
    std::set<std::string> failing;  // operation names that answer with an error
    bool echo_events = false;       // size and position changes report events at once

    void emit(const WindowEvent &event) {
        auto handlers = handlers_;
        for (auto &h : handlers)
            h(*this, event);
    }
    std::size_t handler_count() const { return handlers_.size(); }

    const std::string &label() const override { return label_; }
    AppHandle app() const override { return AppHandle(nullptr); }
    Result<> show() override {
        return act("show", [&] { visible = true; });
    }
    Result<> hide() override {
        return act("hide", [&] { visible = false; });
    }
    Result<> unminimize() override {
        return act("unminimize", [&] { minimized = false; });
    }
    Result<> focus() override {
        return act("focus", [] {});
    }
    Result<> close() override {
        return act("close", [] {});
    }
    Result<> navigate(const url::Url &) override {
        return act("navigate", [] {});
    }
    Result<> set_inner_size(LogicalSize) override {
        return act("set_inner_size", [] {});
    }
    Result<> set_position(LogicalPosition) override {
        return act("set_position", [] {});
    }
    bool is_visible() const override { return visible; }
    std::string current_url() const override { return {}; }

    Result<PhysicalSize> inner_size() const override { return query("inner_size", size); }
    Result<PhysicalPosition> outer_position() const override {
        return query("outer_position", position);
    }
    Result<bool> is_maximized() const override { return query("is_maximized", maximized); }
    Result<bool> is_minimized() const override { return query("is_minimized", minimized); }
    Result<bool> is_fullscreen() const override { return query("is_fullscreen", fullscreen); }
    Result<bool> is_decorated() const override { return query("is_decorated", decorated); }

    Result<> set_inner_size_physical(PhysicalSize s) override {
        auto r = act(
            "set_size " + std::to_string(s.width) + "x" + std::to_string(s.height),
            [&] { size = s; }, "set_size");
        if (r && echo_events) emit({WindowEvent::Kind::resized, s, {}});
        return r;
    }
    Result<> set_outer_position(PhysicalPosition p) override {
        auto r = act(
            "move " + std::to_string(p.x) + "," + std::to_string(p.y), [&] { position = p; },
            "move");
        if (r && echo_events) emit({WindowEvent::Kind::moved, {}, p});
        return r;
    }
    Result<> maximize() override {
        return act("maximize", [&] { maximized = true; });
    }
    Result<> set_fullscreen(bool on) override {
        return act(
            on ? "fullscreen on" : "fullscreen off", [&] { fullscreen = on; }, "fullscreen");
    }
    Result<> set_decorations(bool on) override {
        return act(
            on ? "decorations on" : "decorations off", [&] { decorated = on; }, "decorations");
    }
    std::vector<Monitor> monitors() const override { return screens; }
    void on_window_event(WindowEventHandler handler) override {
        handlers_.push_back(std::move(handler));
    }

  private:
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

    std::string label_;
    std::vector<WindowEventHandler> handlers_;
};

} // namespace fw::testing
