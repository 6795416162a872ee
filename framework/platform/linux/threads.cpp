/*
 * Starts threads that carry an optional name and stack size. Each thread is then either waited for
 * or detached. start_thread puts the body and name in one heap object and hands its raw pointer to
 * the new thread. thread_main takes that object over, names the thread and runs the body. The body
 * is freed when the thread returns.
 */
#include "platform/threads.hpp"

#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <pthread.h>
#include <string>

namespace fw::platform {

namespace {

// Linux keeps 15 bytes of a thread's name, plus the terminator.
constexpr std::size_t max_thread_name_bytes = 15;

struct ThreadStart {
    std::function<void()> body;
    std::string name;
};

void *thread_main(void *arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(arg));
    if (!start->name.empty()) {
        // Longer names are cut to their first 15 bytes, since Linux rejects a name that does not
        // fit.
        pthread_setname_np(pthread_self(), start->name.substr(0, max_thread_name_bytes).c_str());
    }
    start->body();
    return nullptr;
}

// Owns a pthread attribute object.
class ThreadAttributes {
  public:
    ThreadAttributes() { pthread_attr_init(&attr_); }
    ~ThreadAttributes() { pthread_attr_destroy(&attr_); }
    ThreadAttributes(const ThreadAttributes &) = delete;
    ThreadAttributes &operator=(const ThreadAttributes &) = delete;
    pthread_attr_t *get() { return &attr_; }

  private:
    pthread_attr_t attr_{};
};

Result<pthread_t> start_thread(const ThreadOptions &options, std::function<void()> body) {
    ThreadAttributes attr;
    // A stack size of zero keeps the system's default stack.
    if (options.stack_bytes != 0) pthread_attr_setstacksize(attr.get(), options.stack_bytes);
    auto start =
        std::make_unique<ThreadStart>(ThreadStart{std::move(body), std::string(options.name)});
    pthread_t thread;
    // On success the new thread owns `start`.
    if (int rc = pthread_create(&thread, attr.get(), thread_main, start.get()); rc != 0) {
        return fail(fmt::format("{} (os error {})", std::strerror(rc), rc));
    }
    (void)start.release();
    return thread;
}

} // namespace

Result<> run_thread_and_wait(const ThreadOptions &options, std::function<void()> body) {
    auto thread = start_thread(options, std::move(body));
    if (!thread) return fail(std::move(thread).error());
    pthread_join(*thread, nullptr);
    return {};
}

Result<> start_detached_thread(const ThreadOptions &options, std::function<void()> body) {
    auto thread = start_thread(options, std::move(body));
    if (!thread) return fail(std::move(thread).error());
    pthread_detach(*thread);
    return {};
}

} // namespace fw::platform
