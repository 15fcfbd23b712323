// Which thread of this process owns each named mutex, so that NamedMutex
// refuses the owner's second wait.
//
// The system's mutexes underneath are recursive per thread (a Win32 mutex; on
// Linux a recursive robust pthread mutex, whose type is fixed in files that
// outlive any one version of the library): the owner's second wait succeeds
// at once and counts a second level. A device's claim must not work that way:
// two service objects of one process on one device would both hold it, and
// the first one's release would leave the device held.
//
// So after the system's wait has given the calling thread the mutex, the
// record tells whether that thread owned it already; if it did, the second
// level is given back at once and the wait is reported as timed out, exactly
// as for another thread. The record follows the system's own answers: a mutex
// whose owner ended without releasing comes back abandoned, never acquired, so
// the record of a dead owner (whose thread id a new thread may have been
// given) is replaced then and never refuses anyone.
//
// Shared by both implementations (win32/ and posix/named_mutex.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/named_mutex.h"

namespace platform::detail {

// Settles `result`, the system's answer to a wait of the calling thread for
// the mutex `key` (one key per mutex in the process: the name on Windows, the
// file on Linux), and returns what Wait reports. `releaseOnce` gives back one
// level of the system's ownership; `keepAlive` is held while the thread owns
// the mutex (a handle that keeps the system's object in existence).
NamedMutex::WaitResult SettleWait(const std::string& key, NamedMutex::WaitResult result,
                                  const std::function<void()>& releaseOnce,
                                  std::shared_ptr<void> keepAlive);

// The calling thread's release of `key` through `release` (the system's
// release, true when it succeeded), which also clears the record. Runs under
// the record's lock, so that the thread that gets the mutex next records itself
// only after this record is gone.
bool ReleaseOwned(const std::string& key, const std::function<bool()>& release);

}  // namespace platform::detail
