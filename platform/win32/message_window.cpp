// The Windows hidden window: a real top-level window on the creating thread.
// Its window class is registered with the first window of the module and
// unregistered with the last, so a module unloaded while no window exists
// leaves no class behind that points into it.

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/message_window.h"
#include "platform/win32/unique_handle.h"

namespace platform {

namespace {

constexpr char kClassName[] = "QuorvanSOHiddenWindow";
constexpr char kWindowText[] = "CScaleWindow";
constexpr UINT kMinimumTimerPeriodMs = 10;
// Posted by SetTimer/KillTimer called on another thread: the window's thread
// brings its window timers in line with the wanted ones.
constexpr UINT kApplyTimersMessage = WM_APP + 0x101;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&WindowProc), &module);
    return module;
}

std::mutex g_ClassLock;
int g_WindowCount = 0;  // guarded by g_ClassLock

void AcquireWindowClass() {
    std::lock_guard<std::mutex> guard(g_ClassLock);
    if (g_WindowCount == 0) {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WindowProc;
        windowClass.hInstance = ThisModule();
        windowClass.lpszClassName = kClassName;
        if (RegisterClassExA(&windowClass) == 0) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "RegisterClassEx");
        }
    }
    ++g_WindowCount;
}

void ReleaseWindowClass() {
    std::lock_guard<std::mutex> guard(g_ClassLock);
    if (--g_WindowCount == 0) {
        UnregisterClassA(kClassName, ThisModule());
    }
}

struct WantedTimer {
    UINT period;
    unsigned long long generation;
};

}  // namespace

struct MessageWindow::Impl : std::enable_shared_from_this<MessageWindow::Impl> {
    Handler handler;
    DWORD threadId = GetCurrentThreadId();
    HWND hwnd = nullptr;  // set before other threads see the window
    win32::UniqueHandle senderLeft{CreateEventA(nullptr, FALSE, FALSE, nullptr)};  // auto-reset
    int handlerDepth = 0;                                                   // window's thread only

    std::mutex lock;  // guards the members below
    bool closed = false;
    int waitingSenders = 0;
    std::map<uintptr_t, WantedTimer> wantedTimers;
    std::map<uintptr_t, unsigned long long> appliedTimers;  // window's thread only
    unsigned long long timerGeneration = 0;
    bool applyPosted = false;

    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (closed) {
                return 0;
            }
        }
        // The handler may close the window and destroy its MessageWindow;
        // this frame keeps what it still touches.
        const std::shared_ptr<Impl> keep = shared_from_this();
        ++handlerDepth;
        const intptr_t result = handler(message, wParam, lParam);
        --handlerDepth;
        return result;
    }

    // Window's thread: sets and kills window timers to match wantedTimers.
    void ApplyTimers() {
        std::lock_guard<std::mutex> guard(lock);
        applyPosted = false;
        if (closed) {
            return;
        }
        for (const auto& wanted : wantedTimers) {
            auto applied = appliedTimers.find(wanted.first);
            if (applied == appliedTimers.end() || applied->second != wanted.second.generation) {
                ::SetTimer(hwnd, wanted.first, wanted.second.period, nullptr);
                appliedTimers[wanted.first] = wanted.second.generation;
            }
        }
        for (auto applied = appliedTimers.begin(); applied != appliedTimers.end();) {
            if (wantedTimers.count(applied->first) == 0) {
                ::KillTimer(hwnd, applied->first);
                applied = appliedTimers.erase(applied);
            } else {
                ++applied;
            }
        }
    }

    // Called with `lock` held, after wantedTimers changed.
    void TimersChangedLocked() {
        if (GetCurrentThreadId() != threadId && !applyPosted) {
            applyPosted = PostMessageA(hwnd, kApplyTimersMessage, 0, 0) != FALSE;
        }
    }
};

namespace {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* impl = reinterpret_cast<MessageWindow::Impl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (impl != nullptr) {
        switch (message) {
            case WM_TIMER:
            case kDataEventMessage:
            case kErrorEventMessage:
                return impl->Dispatch(message, wParam, lParam);
            case kApplyTimersMessage:
                impl->ApplyTimers();
                return 0;
            case WM_NCDESTROY:
                SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
                break;
            default:
                break;
        }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

MessageWindow::MessageWindow(Handler handler) : impl_(std::make_shared<Impl>()) {
    impl_->handler = std::move(handler);
    if (impl_->senderLeft.Get() == nullptr) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateEvent");
    }
    AcquireWindowClass();
    impl_->hwnd = CreateWindowExA(0, kClassName, kWindowText, WS_POPUP, 0, 0, 100, 100, nullptr,
                                  nullptr, ThisModule(), impl_.get());
    if (impl_->hwnd == nullptr) {
        // A refusal that leaves no error code must still read as a failure
        // (the COM shell turns the code into the creation's HRESULT).
        const DWORD error = GetLastError() != 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        ReleaseWindowClass();
        throw std::system_error(static_cast<int>(error), std::system_category(), "CreateWindowEx");
    }
}

MessageWindow::~MessageWindow() {
    Close();
}

void MessageWindow::Close() {
    const std::shared_ptr<Impl> self = impl_;
    {
        std::lock_guard<std::mutex> guard(self->lock);
        if (self->closed) {
            return;
        }
        self->closed = true;
    }
    // Closed from inside this window's handler of a message sent by another
    // thread: that sender is released now rather than when the handler ends.
    if (self->handlerDepth > 0) {
        const DWORD how = InSendMessageEx(nullptr);
        if ((how & ISMEX_SEND) != 0 && (how & ISMEX_REPLIED) == 0) {
            ReplyMessage(0);
        }
    }
    // Every sender still waiting gets its message handled here; the window
    // procedure answers 0 without calling the handler now.
    for (;;) {
        MSG ignored;
        PeekMessageA(&ignored, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        {
            std::lock_guard<std::mutex> guard(self->lock);
            if (self->waitingSenders == 0) {
                break;
            }
        }
        HANDLE senderLeft = self->senderLeft.Get();
        MsgWaitForMultipleObjectsEx(1, &senderLeft, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    }
    HWND hwnd = nullptr;
    {
        std::lock_guard<std::mutex> guard(self->lock);
        std::swap(hwnd, self->hwnd);
    }
    DestroyWindow(hwnd);  // also kills its timers
    ReleaseWindowClass();
}

bool MessageWindow::IsClosed() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->closed;
}

bool MessageWindow::IsWindowThread() const {
    return GetCurrentThreadId() == impl_->threadId;
}

void* MessageWindow::NativeHandle() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->hwnd;
}

intptr_t MessageWindow::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const std::shared_ptr<Impl> self = impl_;
    HWND hwnd = nullptr;
    const bool here = IsWindowThread();
    {
        std::lock_guard<std::mutex> guard(self->lock);
        if (self->closed) {
            return 0;
        }
        hwnd = self->hwnd;
        if (!here) {
            ++self->waitingSenders;
        }
    }
    const LRESULT result = SendMessageA(hwnd, message, wParam, lParam);
    if (!here) {
        {
            std::lock_guard<std::mutex> guard(self->lock);
            --self->waitingSenders;
        }
        SetEvent(self->senderLeft.Get());
    }
    return result;
}

void MessageWindow::SetTimer(uintptr_t id, uint32_t periodMs) {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        if (impl_->closed) {
            return;
        }
        impl_->wantedTimers[id] =
            WantedTimer{std::max<UINT>(periodMs, kMinimumTimerPeriodMs), ++impl_->timerGeneration};
        impl_->TimersChangedLocked();
    }
    if (IsWindowThread()) {
        impl_->ApplyTimers();
    }
}

void MessageWindow::KillTimer(uintptr_t id) {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        if (impl_->closed) {
            return;
        }
        impl_->wantedTimers.erase(id);
        impl_->TimersChangedLocked();
    }
    if (IsWindowThread()) {
        impl_->ApplyTimers();
    }
}

namespace {
// Dispatches every queued message of the thread. False when WM_QUIT came (it
// is posted again for the application's own loop).
bool DispatchQueued() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return true;
}
}  // namespace

void PumpPending() {
    DispatchQueued();
}

void WaitForMessages(std::chrono::milliseconds limit) {
    const auto wait = std::clamp<long long>(limit.count(), 0, 1000 * 1000);
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(wait), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
}

void PumpFor(std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + duration;
    for (;;) {
        if (!DispatchQueued()) {
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return;
        }
        WaitForMessages(left);
    }
}

}  // namespace platform
