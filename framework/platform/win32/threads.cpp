#include "platform/threads.hpp"

#include <windows.h>

#include <memory>
#include <process.h>
#include <string>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace fw::platform {

namespace {

struct ThreadStart {
    std::function<void()> body;
    std::wstring name;
};

// SetThreadDescription (Windows 10 1607) is looked up where it is: MinGW's headers do not
// declare it, and older systems do not have it.
void name_this_thread(const std::wstring &name) {
    using Describe = HRESULT(WINAPI *)(HANDLE, PCWSTR);
    static const auto describe = reinterpret_cast<Describe>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (describe) describe(GetCurrentThread(), name.c_str());
}

unsigned __stdcall thread_main(void *arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(arg));
    if (!start->name.empty()) name_this_thread(start->name);
    start->body();
    return 0;
}

Result<win32::UniqueHandle> start_thread(const ThreadOptions &options, std::function<void()> body) {
    auto start =
        std::make_unique<ThreadStart>(ThreadStart{std::move(body), win32::widen(options.name)});
    // _beginthreadex (not CreateThread) sets up the C runtime's per-thread state. The stack size
    // is what the thread may grow to, reserved up front.
    const auto stack = static_cast<unsigned>(options.stack_bytes);
    const uintptr_t thread = _beginthreadex(nullptr, stack, thread_main, start.get(),
                                            stack ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (thread == 0) return fail("cannot start a thread: " + win32::last_error_text());
    // The new thread owns `start` now.
    (void)start.release();
    return win32::UniqueHandle(reinterpret_cast<HANDLE>(thread));
}

} // namespace

Result<> run_thread_and_wait(const ThreadOptions &options, std::function<void()> body) {
    auto thread = start_thread(options, std::move(body));
    if (!thread) return fail(std::move(thread).error());
    WaitForSingleObject(thread->get(), INFINITE);
    return {};
}

Result<> start_detached_thread(const ThreadOptions &options, std::function<void()> body) {
    auto thread = start_thread(options, std::move(body));
    if (!thread) return fail(std::move(thread).error());
    return {};
}

} // namespace fw::platform
