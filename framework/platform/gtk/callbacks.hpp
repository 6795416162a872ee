#pragma once
// GLib's callbacks into C++: signal handlers and main-loop sources. Each runs its C++ body through
// call_guarded, so no exception unwinds through GLib, GTK or WebKit, and each is ended by a guard
// that its owner holds, so nothing calls back into an object that has gone.
//
//     connections_.connect(view, "load-changed", [this](WebKitWebView *, WebKitLoadEvent e) {...});
//     timer_ = add_timeout(std::chrono::seconds(1), "the report timer", [this] { ... });
//
// A handler is a lambda with the signal's own parameters, the instance first (the user data is
// the lambda's). What a handler answers when it throws is given beside it: a value of its result
// type, or a callable taking the same arguments. Main thread only.
#include <chrono>
#include <concepts>
#include <glib-object.h>
#include <glib-unix.h>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace fw::gtk {

namespace detail {

// A handler with what it answers when it throws, and where it runs, for the report.
template <class Handler, class OnFailure> struct Guarded {
    std::string where;
    Handler handler;
    OnFailure on_failure;
};

template <class R, class OnFailure, class... A> R answer_failure(OnFailure &on_failure, A... args) {
    if constexpr (std::invocable<OnFailure &, A...>) {
        return static_cast<R>(on_failure(args...));
    } else {
        return fw::detail::failure_answer<R>(on_failure);
    }
}

// The C function that GLib calls: the handler's arguments, then the user data, which is the box.
template <class Box, class R, class... A> struct Thunk {
    static R call(A... args, gpointer data) noexcept {
        auto &box = *static_cast<Box *>(data);
        return call_guarded(
            box.where, [&]() -> R { return box.handler(args...); },
            [&]() -> R { return answer_failure<R>(box.on_failure, args...); });
    }
};

template <class F> struct signature_of : signature_of<decltype(&F::operator())> {};
template <class C, class R, class... A> struct signature_of<R (C::*)(A...) const> {
    template <class Box> static GCallback thunk() {
        // GCallback stands for any function type; GLib calls it with the signal's own.
        return reinterpret_cast<GCallback>(&Thunk<Box, R, A...>::call);
    }
};
template <class C, class R, class... A>
struct signature_of<R (C::*)(A...)> : signature_of<R (C::*)(A...) const> {};

template <class Handler, class OnFailure>
using box_for = Guarded<std::decay_t<Handler>, std::decay_t<OnFailure>>;

template <class Box> void delete_box(gpointer data) { delete static_cast<Box *>(data); }
template <class Box> void delete_closure_box(gpointer data, GClosure *) {
    delete static_cast<Box *>(data);
}

inline void destroy_source(GSource *source) {
    g_source_destroy(source);
    g_source_unref(source);
}

} // namespace detail

/// One signal handler, disconnected when this goes (unless its instance went first).
class SignalConnection {
  public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : instance_(new GWeakRef{}), id_(id) {
        g_weak_ref_init(instance_.get(), instance);
    }
    ~SignalConnection() { disconnect(); }
    SignalConnection(SignalConnection &&) noexcept = default;
    SignalConnection &operator=(SignalConnection &&other) noexcept {
        if (this != &other) {
            disconnect();
            instance_ = std::move(other.instance_);
            id_ = other.id_;
        }
        return *this;
    }
    SignalConnection(const SignalConnection &) = delete;
    SignalConnection &operator=(const SignalConnection &) = delete;

    void disconnect() {
        if (!instance_) return;
        // The instance may be disposed (its handlers then are gone) or finalized already.
        if (gpointer instance = g_weak_ref_get(instance_.get())) {
            if (g_signal_handler_is_connected(instance, id_)) {
                g_signal_handler_disconnect(instance, id_);
            }
            g_object_unref(instance);
        }
        instance_.reset();
    }

  private:
    struct ClearWeakRef {
        void operator()(GWeakRef *ref) const {
            g_weak_ref_clear(ref);
            delete ref;
        }
    };
    std::unique_ptr<GWeakRef, ClearWeakRef> instance_;
    gulong id_ = 0;
};

/// Connects `handler` to `signal` of `instance` until the returned guard goes. An exception it
/// throws is reported as one in "the <signal> handler of <type>", and `on_failure` answers for it.
template <class Handler, class OnFailure = fw::detail::no_answer>
[[nodiscard]] SignalConnection connect_guarded(gpointer instance, const char *signal,
                                               Handler &&handler, OnFailure &&on_failure = {}) {
    using Box = detail::box_for<Handler, OnFailure>;
    auto box = std::make_unique<Box>(
        Box{std::string("the ") + signal + " handler of " + G_OBJECT_TYPE_NAME(instance),
            std::forward<Handler>(handler), std::forward<OnFailure>(on_failure)});
    const gulong id = g_signal_connect_data(
        instance, signal, detail::signature_of<std::decay_t<Handler>>::template thunk<Box>(),
        box.get(), &detail::delete_closure_box<Box>, GConnectFlags(0));
    // GLib owns the box from here on: it deletes it with the handler.
    (void)box.release();
    return {instance, id};
}

/// The handlers an object connects for itself: all are disconnected when it goes, or earlier.
class SignalConnections {
  public:
    template <class Handler, class... OnFailure>
    void connect(gpointer instance, const char *signal, Handler &&handler,
                 OnFailure &&...on_failure) {
        connections_.push_back(connect_guarded(instance, signal, std::forward<Handler>(handler),
                                               std::forward<OnFailure>(on_failure)...));
    }
    void disconnect_all() { connections_.clear(); }

  private:
    std::vector<SignalConnection> connections_;
};

/// A source attached to the main context, destroyed when this goes (or at reset()).
class ScopedSource {
  public:
    ScopedSource() = default;
    /// Takes over the caller's reference to an attached source.
    explicit ScopedSource(GSource *source) : source_(source) {}

    /// Whether the source still runs: neither destroyed nor ended by its callback.
    bool active() const { return source_ && !g_source_is_destroyed(source_.get()); }
    void reset() { source_.reset(); }

  private:
    handle<GSource, detail::destroy_source> source_;
};

namespace detail {

template <class Handler, class OnFailure>
ScopedSource attach_guarded(GSource *source, std::string where, Handler &&handler,
                            OnFailure &&on_failure) {
    using Box = box_for<Handler, OnFailure>;
    auto *box = new Box{std::move(where), std::forward<Handler>(handler),
                        std::forward<OnFailure>(on_failure)};
    // Every source's callback is set as a GSourceFunc; the source calls it with its own type.
    g_source_set_callback(
        source,
        reinterpret_cast<GSourceFunc>(signature_of<std::decay_t<Handler>>::template thunk<Box>()),
        box, &delete_box<Box>);
    g_source_attach(source, nullptr);
    return ScopedSource(source);
}

} // namespace detail

/// Runs `tick()` after `interval`, and again after each interval for as long as it answers
/// G_SOURCE_CONTINUE. One that throws is reported and ends the timer.
template <class Tick>
[[nodiscard]] ScopedSource add_timeout(std::chrono::milliseconds interval, std::string where,
                                       Tick &&tick) {
    return detail::attach_guarded(g_timeout_source_new(static_cast<guint>(interval.count())),
                                  std::move(where), std::forward<Tick>(tick),
                                  gboolean(G_SOURCE_REMOVE));
}

/// The same at a whole number of seconds, which GLib lets fall in with other such timers.
template <class Tick>
[[nodiscard]] ScopedSource add_timeout(std::chrono::seconds interval, std::string where,
                                       Tick &&tick) {
    return detail::attach_guarded(
        g_timeout_source_new_seconds(static_cast<guint>(interval.count())), std::move(where),
        std::forward<Tick>(tick), gboolean(G_SOURCE_REMOVE));
}

/// Runs `ready(fd, condition)` whenever `fd` meets `condition`, for as long as it answers
/// G_SOURCE_CONTINUE; `on_failure(fd, condition)` answers for one that throws.
template <class Ready, class OnFailure>
[[nodiscard]] ScopedSource watch_fd(int fd, GIOCondition condition, std::string where,
                                    Ready &&ready, OnFailure &&on_failure) {
    return detail::attach_guarded(g_unix_fd_source_new(fd, condition), std::move(where),
                                  std::forward<Ready>(ready), std::forward<OnFailure>(on_failure));
}

/// Runs `handler()` whenever the process receives `signum`, for as long as it answers
/// G_SOURCE_CONTINUE.
template <class Handler>
[[nodiscard]] ScopedSource watch_unix_signal(int signum, std::string where, Handler &&handler) {
    return detail::attach_guarded(g_unix_signal_source_new(signum), std::move(where),
                                  std::forward<Handler>(handler), gboolean(G_SOURCE_REMOVE));
}

} // namespace fw::gtk
