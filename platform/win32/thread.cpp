#include <windows.h>

#include <system_error>

#include "platform/thread.h"

namespace platform {

// A native Win32 thread (not winpthreads): when the body returns, the thread
// leaves the library's code at once and ends in kernel32, which matters when
// the library is being unloaded while the thread finishes.
struct Thread::Native {
    HANDLE handle = nullptr;
    std::function<void()> body;
};

namespace {
DWORD WINAPI RunBody(LPVOID arg) {
    // The thread owns one reference to its Native for as long as it runs.
    std::unique_ptr<std::shared_ptr<Thread::Native>> self(
        static_cast<std::shared_ptr<Thread::Native>*>(arg));
    (*self)->body();
    return 0;
}
}  // namespace

Thread::Thread(std::function<void()> body) : native_(std::make_shared<Native>()) {
    native_->body = std::move(body);
    auto forThread = std::make_unique<std::shared_ptr<Native>>(native_);
    native_->handle = CreateThread(nullptr, 0, &RunBody, forThread.get(), 0, nullptr);
    if (native_->handle == nullptr) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateThread");
    }
    forThread.release();  // now owned by RunBody
}

Thread::~Thread() {
    if (native_ && native_->handle != nullptr) {
        WaitForSingleObject(native_->handle, INFINITE);
        CloseHandle(native_->handle);
    }
}

bool Thread::JoinFor(std::chrono::milliseconds limit) {
    if (native_->handle == nullptr) {
        return true;
    }
    if (WaitForSingleObject(native_->handle, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        return false;
    }
    CloseHandle(native_->handle);
    native_->handle = nullptr;
    return true;
}

void Thread::Detach() {
    if (native_ && native_->handle != nullptr) {
        CloseHandle(native_->handle);
        native_->handle = nullptr;
    }
}

}  // namespace platform
