#include <windows.h>

#include <string>

#include "platform/named_mutex.h"
#include "platform/named_mutex_owner.h"
#include "platform/win32/unique_handle.h"

namespace platform {

struct NamedMutex::Impl {
    std::string name;
    // Shared with the record of the owner: while a thread of this process owns
    // the mutex, the object lives on even if every handle of ours is closed
    // (as the Linux mutex does), so that its release or abandonment reaches
    // the same object.
    std::shared_ptr<win32::UniqueHandle> handle;
};

std::unique_ptr<NamedMutex> NamedMutex::CreateOrOpen(const std::string& name,
                                                     std::uint32_t* error) {
    win32::UniqueHandle handle(CreateMutexA(nullptr, FALSE, name.c_str()));
    if (!handle) {
        if (error != nullptr) {
            *error = GetLastError();
        }
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->handle = std::make_shared<win32::UniqueHandle>(std::move(handle));
    return std::make_unique<NamedMutex>(std::move(impl));
}

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedMutex::~NamedMutex() = default;

NamedMutex::WaitResult NamedMutex::Wait(long timeoutMs) {
    const HANDLE handle = impl_->handle->Get();
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    WaitResult result;
    switch (WaitForSingleObject(handle, limit)) {
        case WAIT_OBJECT_0:
            result = WaitResult::kAcquired;
            break;
        case WAIT_ABANDONED:
            result = WaitResult::kAbandoned;
            break;
        case WAIT_TIMEOUT:
            return WaitResult::kTimedOut;
        default:
            return WaitResult::kFailed;
    }
    // The owner's own second wait got a second level of the mutex: refused
    // (platform/named_mutex_owner.h).
    return detail::SettleWait(
        impl_->name, result, [handle] { ::ReleaseMutex(handle); }, impl_->handle);
}

bool NamedMutex::Release() {
    const HANDLE handle = impl_->handle->Get();
    return detail::ReleaseOwned(impl_->name, [handle] { return ::ReleaseMutex(handle) != FALSE; });
}

std::string NamedMutex::ErrorText(std::uint32_t error) {
    return "system error (Code:" + std::to_string(error) + ")";
}

const std::string& NamedMutex::Name() const {
    return impl_->name;
}

std::uintptr_t NamedMutex::HandleValue() const {
    return reinterpret_cast<std::uintptr_t>(impl_->handle->Get());
}

}  // namespace platform
