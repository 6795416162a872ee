#pragma once
// Operating-system threads, for what std::thread cannot say: a stack size and a name.
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/error.hpp"

namespace fw::platform {

struct ThreadOptions {
    /// Shown by debuggers and process lists; cut to what the platform keeps.
    std::string_view name;
    /// 0: the platform's default stack size.
    std::size_t stack_bytes = 0;
};

/// Starts a thread running `body` and waits for it to end. An error means the thread could not
/// be started; `body` has then not run.
Result<> run_thread_and_wait(const ThreadOptions &options, std::function<void()> body);

/// Starts a thread running `body` that nobody waits for.
Result<> start_detached_thread(const ThreadOptions &options, std::function<void()> body);

} // namespace fw::platform
