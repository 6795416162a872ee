/*
 * Runs tasks from any thread on the thread that created the poster. post boxes each std::function
 * on the heap and sends its pointer as the lparam of a private message to a message-only window.
 * The window procedure, reached through that thread's message dispatch, takes ownership of the
 * task, runs it and frees it. The destructor frees any tasks still queued for the window before
 * destroying it.
 */
#include "platform/win32/thread_poster.hpp"

#include <memory>

namespace fw::platform::win32 {

namespace {

constexpr UINT run_task = WM_APP + 1;
constexpr const wchar_t *poster_class = L"fw-thread-poster";

using Task = std::function<void()>;

LRESULT CALLBACK poster_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_task) {
        // The pointer is adopted before the call, so the task is freed even if running it throws.
        std::unique_ptr<Task> task(reinterpret_cast<Task *>(lparam));
        (*task)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

ThreadPoster::ThreadPoster() {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = poster_procedure;
    window_class.hInstance = module;
    window_class.lpszClassName = poster_class;
    // The result is not checked. If creating the window fails, window_ stays null and post returns
    // false.
    RegisterClassExW(&window_class);
    window_ = CreateWindowExW(0, poster_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                              nullptr);
}

ThreadPoster::~ThreadPoster() {
    if (!window_) return;
    // Tasks still queued are destroyed unrun.
    MSG message;
    while (PeekMessageW(&message, window_, run_task, run_task, PM_REMOVE))
        delete reinterpret_cast<Task *>(message.lParam);
    DestroyWindow(window_);
}

bool ThreadPoster::post(std::function<void()> task) const {
    if (!window_) return false;
    auto boxed = std::make_unique<Task>(std::move(task));
    // If posting fails, boxed still owns the task and frees it on return, so it is never run.
    if (!PostMessageW(window_, run_task, 0, reinterpret_cast<LPARAM>(boxed.get()))) return false;
    // The window procedure owns the task now.
    (void)boxed.release();
    return true;
}

const ThreadPoster &main_thread_poster() {
    // The static is built once, on the first caller's thread, so that thread must be the one that
    // runs the message loop.
    static const ThreadPoster poster;
    return poster;
}

} // namespace fw::platform::win32
