// The single-instance guard on Windows: a named mutex decides first and second copy; the first
// copy's receiving window, owned by the main thread, takes each hand-over as a WM_COPYDATA
// message, and the second copy's SendMessageW waits until it has been handled.
#include "platform/instance_guard.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace fw::platform {

namespace {

/// Marks a hand-over; messages with another dwData are answered and ignored.
constexpr ULONG_PTR handover_marker = 1542;
constexpr DWORD receiver_ex_style =
    WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
static_assert(receiver_ex_style == 0x080800A0);
static_assert((WS_POPUP | WS_VISIBLE) == 0x90000000);

struct Names {
    std::wstring window_class;
    std::wstring window;
    std::wstring mutex;
};

Names names_for(std::string_view identifier) {
    const std::wstring id = win32::widen(identifier);
    return {id + L"-sic", id + L"-siw", id + L"-sim"};
}

/// What the receiving window hands its messages to. The guard owns it; the window's user data
/// points at it for as long as the window lives.
class Receiver {
  public:
    void receive(MainThreadPoster post, HandoverHandler handler) {
        handler_ = std::move(handler);
        // Hand-overs that came while nobody listened yet run in the order they came.
        for (auto &text : std::exchange(pending_, {})) {
            post([handler = handler_, text = std::move(text)] {
                handler(ReceivedHandover{text, {}});
            });
        }
    }
    void take(std::string_view text) {
        // The second copy has let this process come forward itself (AllowSetForegroundWindow):
        // no token travels here.
        if (handler_) {
            handler_(ReceivedHandover{text, {}});
        } else {
            pending_.emplace_back(text);
        }
    }
    void stop() {
        handler_ = nullptr;
        pending_.clear();
    }

  private:
    HandoverHandler handler_;
    // Received before receive(): the sender has its answer already, and nothing is lost.
    std::vector<std::string> pending_;
};

// The hand-over's text: within the cbData bytes the system copied, up to the first NUL.
std::string_view handover_text(const COPYDATASTRUCT &data) {
    if (!data.lpData) return {};
    std::string_view bytes(static_cast<const char *>(data.lpData), data.cbData);
    return bytes.substr(0, bytes.find('\0'));
}

LRESULT CALLBACK receiver_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    case WM_DESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return 0;
    case WM_COPYDATA: {
        const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lparam);
        auto *receiver = reinterpret_cast<Receiver *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (data && data->dwData == handover_marker && receiver) {
            receiver->take(handover_text(*data));
        }
        return 1;
    }
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

HWND create_receiving_window(const Names &names, Receiver *receiver) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(WNDCLASSEXW);
    static_assert(sizeof(WNDCLASSEXW) == 80);
    window_class.style = 0;
    window_class.lpfnWndProc = receiver_procedure;
    window_class.hInstance = module;
    window_class.lpszClassName = names.window_class.c_str();
    // A failed registration (the class exists already, say) shows in the creation below.
    RegisterClassExW(&window_class);
    // Top-level, so that FindWindowW in another process finds it; of no size, and as a layered
    // window without layering attributes it shows nothing, never activates and has no taskbar
    // button.
    HWND window =
        CreateWindowExW(receiver_ex_style, names.window_class.c_str(), names.window.c_str(), 0, 0,
                        0, 0, 0, nullptr, nullptr, module, receiver);
    if (window) SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    return window;
}

class Win32InstanceGuard final : public InstanceGuard {
  public:
    Win32InstanceGuard(win32::UniqueHandle mutex, const Names &names)
        : mutex_(std::move(mutex)), window_(create_receiving_window(names, &receiver_)) {}
    ~Win32InstanceGuard() override { release(); }

    void receive(MainThreadPoster post, HandoverHandler handler) override {
        if (window_) receiver_.receive(std::move(post), std::move(handler));
    }

    void release() override {
        // The mutex goes first: a launch from now on is a first copy, even while the window
        // still exists.
        if (mutex_) {
            ReleaseMutex(mutex_.get());
            mutex_.reset();
        }
        if (window_) DestroyWindow(std::exchange(window_, nullptr));
        // The handler holds the application; nothing calls it any more.
        receiver_.stop();
    }

  private:
    win32::UniqueHandle mutex_;
    Receiver receiver_;
    HWND window_ = nullptr;
};

class CopyDataSender final : public InstanceSender {
  public:
    CopyDataSender(win32::UniqueHandle mutex, HWND window)
        : mutex_(std::move(mutex)), window_(window) {}

    Result<Delivery> deliver(std::string_view text) override {
        std::string payload(text);
        // cbData counts the terminating NUL.
        if (payload.empty() || payload.back() != '\0') payload += '\0';
        if (payload.size() > MAXDWORD) return fail("the hand-over is too long for one message");
        // Lets the first copy bring its window to the front although the user started this one.
        DWORD process = 0;
        GetWindowThreadProcessId(window_, &process);
        if (process != 0) AllowSetForegroundWindow(process);
        COPYDATASTRUCT data{};
        data.dwData = handover_marker;
        data.cbData = static_cast<DWORD>(payload.size());
        data.lpData = payload.data();
        // Waits, without a time limit, until the window has handled it and answered 1. A window
        // that has gone meanwhile answers nothing: the hand-over is lost, and this copy ends all
        // the same.
        const LRESULT answer =
            SendMessageW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        return answer != 0 ? Delivery::handled : Delivery::not_taken;
    }

  private:
    win32::UniqueHandle mutex_;
    HWND window_;
};

} // namespace

std::variant<FirstCopy, SecondCopy> acquire_instance(std::string_view identifier) {
    const Names names = names_for(identifier);
    win32::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, names.mutex.c_str()));
    // Read at once: nothing may set another error in between.
    const DWORD created = GetLastError();
    if (created == ERROR_ALREADY_EXISTS) {
        if (HWND window = FindWindowW(names.window_class.c_str(), names.window.c_str())) {
            return SecondCopy{std::make_unique<CopyDataSender>(std::move(mutex), window)};
        }
        // The mutex without its window: an independent copy. Its handle stays open until the
        // process ends, as the first copy's would.
        (void)mutex.release();
        return FirstCopy{};
    }
    // Any other outcome, a failure to create the mutex included, makes the first copy.
    return FirstCopy{std::make_unique<Win32InstanceGuard>(std::move(mutex), names), {}};
}

} // namespace fw::platform
