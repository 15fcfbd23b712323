/*
 * A process-wide map records which thread holds each key, guarded by a single lock. SettleWait
 * enters the caller after a successful wait, and ReleaseOwned removes that entry after a
 * successful release. Both run the caller's release function under the lock, so it must not call
 * back into either of them.
 */
#include "platform/named_mutex_owner.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::detail {

namespace {

struct Owner {
    std::thread::id thread;
    std::shared_ptr<void> keepAlive;
};

struct Owners {
    std::mutex lock;
    std::map<std::string, Owner> byKey;
};

Owners& TheOwners() {
    static Owners owners;
    return owners;
}

}  // namespace

NamedMutex::WaitResult SettleWait(const std::string& key, NamedMutex::WaitResult result,
                                  const std::function<void()>& releaseOnce,
                                  std::shared_ptr<void> keepAlive) {
    using Result = NamedMutex::WaitResult;
    if (result != Result::kAcquired && result != Result::kAbandoned) {
        return result;
    }
    Owners& owners = TheOwners();
    std::lock_guard<std::mutex> guard(owners.lock);
    const auto known = owners.byKey.find(key);
    // If a thread holding "a" waits again, the system answers kAcquired and the entry matches, so
    // one level goes back and kTimedOut is returned.
    const bool ownedAlready = result == Result::kAcquired && known != owners.byKey.end() &&
                              known->second.thread == std::this_thread::get_id();
    if (ownedAlready) {
        releaseOnce();
        return Result::kTimedOut;
    }
    owners.byKey[key] = Owner{std::this_thread::get_id(), std::move(keepAlive)};
    return result;
}

bool ReleaseOwned(const std::string& key, const std::function<bool()>& release) {
    Owners& owners = TheOwners();
    std::lock_guard<std::mutex> guard(owners.lock);
    // A refused release leaves the entry and its keepAlive untouched.
    if (!release()) {
        return false;
    }
    const auto known = owners.byKey.find(key);
    if (known != owners.byKey.end() && known->second.thread == std::this_thread::get_id()) {
        owners.byKey.erase(known);
    }
    return true;
}

}  // namespace platform::detail
