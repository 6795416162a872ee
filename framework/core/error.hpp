#pragma once
// Errors are values: every fallible operation returns fw::Result<T>. An fw::Error carries the
// display text that log lines and callers show.
#include <string>
#include <utility>

#include "core/expected.hpp"

namespace fw {

struct Error {
    std::string message;

    const std::string &text() const { return message; }
};

template <class T = void> using Result = expected<T, Error>;

/// Builds the failure value of any Result: `return fw::fail("text");`.
inline unexpected<Error> fail(std::string message) {
    return unexpected<Error>(Error{std::move(message)});
}

} // namespace fw
