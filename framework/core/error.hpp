#pragma once
// Errors are values: every fallible operation returns fw::Result<T>. An fw::Error carries the
// display text that log lines and callers show. A failure that a caller cannot add to is passed
// on as it is (`return fail(std::move(result).error());`), never rebuilt from its text.
#include <string>
#include <utility>

#include "core/expected.hpp"

namespace fw {

class Error {
  public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}

    /// The display text: what a log line or a message shows.
    const std::string &text() const & { return text_; }
    std::string text() && { return std::move(text_); }

  private:
    std::string text_;
};

/// The result of every fallible operation. Ignoring one is a compile-time warning: a failure
/// must be handled or dropped on purpose (`(void)`).
template <class T = void> class [[nodiscard]] Result : public expected<T, Error> {
  public:
    using expected<T, Error>::expected;
    Result() = default;
};

/// Builds the failure value of any Result: `return fw::fail("text");`.
inline unexpected<Error> fail(std::string text) {
    return unexpected<Error>(Error(std::move(text)));
}

/// Passes an existing failure on unchanged: `return fw::fail(std::move(result).error());`.
inline unexpected<Error> fail(Error error) { return unexpected<Error>(std::move(error)); }

} // namespace fw
