// A mutex shared by every process of the same user under one name: the claim
// that gives one application at a time a device.
//
// Semantics (those of a Win32 named mutex, on both systems):
// - Created by the first opener, not owned; later openers get the same mutex.
// - Owned by the THREAD whose wait succeeded, once: the owning thread's
//   further waits, through any handle of the name, are refused at once
//   (kTimedOut), as a claim of the device is refused to anyone but its holder.
//   Another thread of the same process waits like any other process would.
//   (Unlike a Win32 mutex, which is recursive: platform/named_mutex_owner.h.)
// - A wait ends with kAbandoned when the owner ended (thread or process exit,
//   crash, kill) without releasing. The waiter then OWNS the mutex (count 1)
//   and must release it like after kAcquired; the next waiter gets kAcquired.
// - Release fails (returns false) when the calling thread does not own it.
// - Destroying a NamedMutex closes the handle; it does not release ownership.
//   A thread that still owns the mutex keeps it until it releases it (through
//   another handle of the same name) or ends, which abandons it.
//
// Threads: Wait and Release may be called from any thread, also concurrently
// (ownership is per calling thread). Destruction must not overlap any call.
//
// Windows: CreateMutexA / WaitForSingleObject / ReleaseMutex / CloseHandle.
// Linux: a process-shared, robust, recursive pthread mutex in a file of a
// directory private to the user (platform/posix/named_mutex_files.h: one name
// space per user, nobody else can take a name first); see
// docs/ARCHITECTURE.md for the differences.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class NamedMutex {
  public:
    enum class WaitResult { kAcquired, kAbandoned, kTimedOut, kFailed };

    // Wait time meaning "no limit". Every negative time waits without limit.
    static constexpr long kInfinite = -1;

    // Creates the mutex `name` (not owned) or opens it if it exists. Returns
    // null on failure and stores the system error number in *error if given.
    static std::unique_ptr<NamedMutex> CreateOrOpen(const std::string& name,
                                                    std::uint32_t* error = nullptr);

    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most `timeoutMs` milliseconds (0: only tests; negative: no
    // limit) for the calling thread to own the mutex.
    WaitResult Wait(long timeoutMs);

    // Gives up one level of the calling thread's ownership. False (and no
    // change) when the calling thread does not own the mutex.
    bool Release();

    const std::string& Name() const;

    // What an error number of CreateOrOpen means, for the trace: on Linux a
    // directory or file of another user where ours must be ("planted") is
    // told apart from other failures.
    static std::string ErrorText(std::uint32_t error);

    // The OS handle as a number, for trace lines (a HANDLE on Windows, the
    // shared-memory file descriptor on Linux).
    std::uintptr_t HandleValue() const;

    struct Impl;  // per platform
    // For CreateOrOpen; callers cannot build an Impl.
    explicit NamedMutex(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

// A short name for trace lines and test output.
inline const char* ToString(NamedMutex::WaitResult result) {
    switch (result) {
        case NamedMutex::WaitResult::kAcquired:
            return "acquired";
        case NamedMutex::WaitResult::kAbandoned:
            return "abandoned";
        case NamedMutex::WaitResult::kTimedOut:
            return "timed out";
        case NamedMutex::WaitResult::kFailed:
            break;
    }
    return "failed";
}

}  // namespace platform
