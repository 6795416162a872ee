#pragma once
// Tasks handed from any thread to the thread that made the poster, through a message-only window
// that the thread's message loop (any GetMessage/DispatchMessage loop) dispatches.
#include <windows.h>

#include <functional>

namespace fw::platform::win32 {

class ThreadPoster {
  public:
    /// On the thread that is to run the tasks; it must retrieve messages for them to run.
    ThreadPoster();
    ThreadPoster(const ThreadPoster &) = delete;
    ThreadPoster &operator=(const ThreadPoster &) = delete;
    ~ThreadPoster();

    /// Any thread. False when the task could not be queued; it is then destroyed unrun.
    bool post(std::function<void()> task) const;

  private:
    HWND window_ = nullptr;
};

/// The poster of the thread that first asked for it: in this program the main thread, whose
/// event loop dispatches the tasks.
const ThreadPoster &main_thread_poster();

} // namespace fw::platform::win32
