#pragma once
// Owning wrappers for the kernel and shell handles the Win32 side uses.
#include <windows.h>

#include <objbase.h>

#include <memory>
#include <utility>

namespace fw::platform::win32 {

/// A kernel handle (file, mutex, thread, process), closed with CloseHandle. Both null and
/// INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle &&other) noexcept : handle_(other.release()) {}
    UniqueHandle &operator=(UniqueHandle &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (*this) CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

/// Memory the system allocated with CoTaskMemAlloc (SHGetKnownFolderPath's folder).
struct CoTaskMemFreer {
    void operator()(void *p) const { CoTaskMemFree(p); }
};
template <class T> using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemFreer>;

/// COM on the calling thread for the scope's length (the shell's verbs may use it). A thread that
/// already chose its apartment keeps it.
class ComScope {
  public:
    ComScope()
        : initialized_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;
    ~ComScope() {
        if (initialized_) CoUninitialize();
    }

  private:
    bool initialized_;
};

} // namespace fw::platform::win32
