#pragma once
// Every step of the update thread must end in a result: an exception that escaped it would end
// the process, and the loop must go on to its next check.
#include <exception>
#include <new>
#include <utility>

#include "core/error.hpp"

namespace fw::updater {

/// Runs `step` and hands back its result; an exception it throws becomes an error instead, with
/// the text "out of memory" for an allocation failure. Whatever the step held is freed by then.
template <class Step> auto as_result(Step &&step) -> decltype(std::forward<Step>(step)()) {
    try {
        return std::forward<Step>(step)();
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    } catch (const std::exception &e) {
        return fail(e.what());
    } catch (...) {
        return fail("unknown error");
    }
}

} // namespace fw::updater
