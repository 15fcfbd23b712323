#include <windows.h>

#include <string>

#include "platform/named_mutex.h"
#include "platform/win32/unique_handle.h"

namespace platform {

struct NamedMutex::Impl {
    std::string name;
    win32::UniqueHandle handle;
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
    impl->handle = std::move(handle);
    return std::make_unique<NamedMutex>(std::move(impl));
}

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedMutex::~NamedMutex() = default;

NamedMutex::WaitResult NamedMutex::Wait(long timeoutMs) {
    const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    switch (WaitForSingleObject(impl_->handle.Get(), limit)) {
        case WAIT_OBJECT_0:
            return WaitResult::kAcquired;
        case WAIT_ABANDONED:
            return WaitResult::kAbandoned;
        case WAIT_TIMEOUT:
            return WaitResult::kTimedOut;
        default:
            return WaitResult::kFailed;
    }
}

bool NamedMutex::Release() {
    return ReleaseMutex(impl_->handle.Get()) != FALSE;
}

std::string NamedMutex::ErrorText(std::uint32_t error) {
    return "system error (Code:" + std::to_string(error) + ")";
}

const std::string& NamedMutex::Name() const {
    return impl_->name;
}

std::uintptr_t NamedMutex::HandleValue() const {
    return reinterpret_cast<std::uintptr_t>(impl_->handle.Get());
}

}  // namespace platform
