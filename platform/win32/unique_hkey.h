// UniqueHkey: the owner of an open registry key, so that no RegCloseKey is
// written by hand. The predefined roots (HKEY_CLASSES_ROOT, ...) are never
// held by it.
#pragma once

#include <windows.h>

#include <utility>

namespace platform::win32 {

class UniqueHkey {
  public:
    UniqueHkey() = default;
    explicit UniqueHkey(HKEY key) noexcept : key_(key) {}
    UniqueHkey(UniqueHkey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    UniqueHkey& operator=(UniqueHkey&& other) noexcept {
        std::swap(key_, other.key_);
        return *this;
    }
    UniqueHkey(const UniqueHkey&) = delete;
    UniqueHkey& operator=(const UniqueHkey&) = delete;
    ~UniqueHkey() { Reset(); }

    HKEY Get() const noexcept { return key_; }
    // For an out-parameter (RegOpenKeyEx, RegCreateKeyEx).
    HKEY* Put() noexcept {
        Reset();
        return &key_;
    }
    explicit operator bool() const noexcept { return key_ != nullptr; }
    void Reset() noexcept {
        if (HKEY old = std::exchange(key_, nullptr)) {
            RegCloseKey(old);
        }
    }

  private:
    HKEY key_ = nullptr;
};

}  // namespace platform::win32
