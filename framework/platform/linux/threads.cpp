#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>

#include "core/app.hpp"

namespace fw {

namespace {

struct ThreadStart {
    std::function<void()> body;
    std::string name;
};

void *thread_main(void *arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(arg));
    if (!start->name.empty()) {
        // Linux limits thread names to 15 bytes plus the terminator.
        pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    }
    start->body();
    return nullptr;
}

Result<pthread_t> start_thread(std::string_view name, std::size_t stack_size,
                               std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_size != 0) pthread_attr_setstacksize(&attr, stack_size);
    auto *start = new ThreadStart{std::move(body), std::string(name)};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_main, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return fail(fmt::format("{} (os error {})", std::strerror(rc), rc));
    }
    return thread;
}

} // namespace

Result<> run_on_thread(std::string_view name, std::size_t stack_size, std::function<void()> body) {
    auto thread = start_thread(name, stack_size, std::move(body));
    if (!thread) return fail(thread.error().message);
    pthread_join(*thread, nullptr);
    return {};
}

Result<> spawn_detached(std::function<void()> body, std::string_view name) {
    auto thread = start_thread(name, 0, std::move(body));
    if (!thread) return fail(thread.error().message);
    pthread_detach(*thread);
    return {};
}

} // namespace fw
