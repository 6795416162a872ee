#pragma once
// Where a C library calls back into C++ (a GLib source or signal, a WebKit or libcurl callback), no
// exception may unwind through its frames. Every such callback runs its body through
// call_guarded, which catches everything, logs it, and gives the C side a safe answer instead:
//
//     return call_guarded("the web view's decide-policy handler", [&] { return decide(d); },
//                         [&] { return refuse(d); });
#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>

namespace fw {

/// Reports the exception being handled (call it only inside a catch block) as an error record
/// "uncaught exception in <where>: <what>" of the target "fw::callback", or on standard error
/// while no log takes error records. Never throws: when even that fails (memory running out, a
/// logger that throws), a fixed text goes to standard error.
void report_uncaught_exception(std::string_view where) noexcept;

namespace detail {

struct no_answer {};

// What a failed body answers: a callable's result, or a value as it is.
template <class R, class Answer> R failure_answer(Answer &&answer) {
    static_assert(std::is_void_v<R> || !std::is_same_v<std::decay_t<Answer>, no_answer>,
                  "a body with a result needs the answer to give when it fails");
    if constexpr (std::is_void_v<R>) {
        if constexpr (std::invocable<Answer>) std::forward<Answer>(answer)();
    } else if constexpr (std::invocable<Answer>) {
        return static_cast<R>(std::forward<Answer>(answer)());
    } else {
        return static_cast<R>(std::forward<Answer>(answer));
    }
}

} // namespace detail

/// Runs `body`; when it throws, reports the exception (report_uncaught_exception) and answers
/// with `on_failure`: a value, or a callable run then. `on_failure` must not throw.
template <class Body, class OnFailure>
auto call_guarded(std::string_view where, Body &&body, OnFailure &&on_failure) noexcept
    -> std::invoke_result_t<Body> {
    using Result = std::invoke_result_t<Body>;
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        report_uncaught_exception(where);
    }
    return detail::failure_answer<Result>(std::forward<OnFailure>(on_failure));
}

/// The same for a body without a result: a failure is reported and nothing else happens.
template <class Body>
requires std::is_void_v<std::invoke_result_t<Body>>
void call_guarded(std::string_view where, Body &&body) noexcept {
    call_guarded(where, std::forward<Body>(body), detail::no_answer{});
}

} // namespace fw
