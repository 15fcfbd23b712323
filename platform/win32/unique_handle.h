// Owners of Win32 handles, so that no CloseHandle is written by hand. Two kinds,
// because Win32 has two "no handle" values: null for most objects (events,
// mutexes, threads), INVALID_HANDLE_VALUE for files and devices.
#pragma once

#include <windows.h>

#include <utility>

namespace platform::win32 {

template <HANDLE (*Invalid)()>
class BasicUniqueHandle {
  public:
    BasicUniqueHandle() = default;
    explicit BasicUniqueHandle(HANDLE handle) : handle_(handle) {}
    ~BasicUniqueHandle() { Reset(); }
    BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : handle_(other.Release()) {}
    BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    BasicUniqueHandle(const BasicUniqueHandle&) = delete;
    BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != Invalid() && handle_ != nullptr; }
    explicit operator bool() const { return Valid(); }

    HANDLE Release() { return std::exchange(handle_, Invalid()); }
    void Reset(HANDLE handle = Invalid()) {
        if (Valid()) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

  private:
    HANDLE handle_ = Invalid();
};

inline HANDLE NullHandle() {
    return nullptr;
}
inline HANDLE InvalidHandleValue() {
    return INVALID_HANDLE_VALUE;
}

// Events, mutexes, threads, processes: invalid is null.
using UniqueHandle = BasicUniqueHandle<&NullHandle>;
// Files and devices from CreateFile: invalid is INVALID_HANDLE_VALUE.
using UniqueFileHandle = BasicUniqueHandle<&InvalidHandleValue>;

}  // namespace platform::win32
