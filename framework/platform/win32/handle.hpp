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

} // namespace fw::platform::win32
