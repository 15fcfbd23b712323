// MessageWindow: the hidden window through which a service object's background
// threads reach the thread that created it (the Control Object's apartment).
//
// Windows: a real top-level window (style WS_POPUP only, never shown, no
// parent or owner, at 0,0, 100 by 100, titled "CScaleWindow") created on the
// calling thread; Send is SendMessage, timers are window timers, and the
// thread's ordinary message loop runs the handler.
// Linux: an apartment bound to the creating thread. Sends and timer ticks wait
// until that thread pumps: PumpPending / PumpFor, or its own poll loop on
// ApartmentFd() followed by PumpPending.
//
// Only the timer message, kDataEventMessage and kErrorEventMessage reach the
// handler; every other message gets the system's default (0 on Linux).
//
// Threads:
//  - constructor, Close, destructor: the window's thread (the creating one).
//  - Send, SetTimer, KillTimer, IsClosed: any thread.
//  - the handler: only the window's thread, while it pumps or inside a Send
//    made on that thread. It must not throw.
// Shutdown: Close (or the destructor) on the window's thread. After it returns
// the handler never runs again, every Send that was waiting for this window
// has returned 0, later Sends return 0 at once, and the timers are gone. It
// does not wait for the handler of a message that is being handled on the
// window's thread further up the stack: Close may be called from inside the
// handler (an application that destroys the service object in its event
// handler); the sender of that message is released at once with result 0.
// On Windows, Close handles messages that other threads send to the window's
// thread while it waits for the senders to leave (as any blocking wait on an
// apartment thread does).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

constexpr uint32_t kTimerMessage = 275;        // WM_TIMER; wParam is the timer id
constexpr uint32_t kDataEventMessage = 1125;   // WM_USER + 101
constexpr uint32_t kErrorEventMessage = 1126;  // WM_USER + 102

class MessageWindow {
  public:
    using Handler = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    // Creates the window on the calling thread. Throws std::system_error
    // carrying the system's error code (never 0) when the system refuses;
    // under Wine without a display that is 1400.
    explicit MessageWindow(Handler handler);
    // Close().
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    void Close();
    bool IsClosed() const;

    // Runs the handler on the window's thread and returns its result, blocking
    // until it has run (directly when called on the window's thread). Returns
    // 0 without running it once the window is closed.
    intptr_t Send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

    // Starts (or restarts) timer `id`: every `periodMs` (at least 10) the
    // handler gets kTimerMessage with wParam = id. Ticks do not pile up: a
    // late tick is one tick. Called on another thread, the change reaches the
    // window's thread at its next pump.
    void SetTimer(uintptr_t id, uint32_t periodMs);
    void KillTimer(uintptr_t id);

    bool IsWindowThread() const;
#if defined(_WIN32)
    void* NativeHandle() const;  // the HWND; null once closed
#endif

    struct Impl;  // per platform

  private:
    std::shared_ptr<Impl> impl_;
};

// Handles what is waiting for the calling thread's windows (sent messages,
// due timers; on Windows every queued message of the thread) and returns.
void PumpPending();
// Waits at most `limit` until something waits for the calling thread's
// windows (then PumpPending handles it). An application without a loop of
// its own can run: while (running) { WaitForMessages(limit); PumpPending(); }
void WaitForMessages(std::chrono::milliseconds limit);
// Handles messages for `duration`, sleeping while nothing is waiting.
void PumpFor(std::chrono::milliseconds duration);

#if !defined(_WIN32)
// A descriptor that is readable while the calling thread's apartment has work
// (a send waiting, a timer due). An application adds it to its poll loop and
// calls PumpPending when it is readable. Valid while the thread lives.
int ApartmentFd();
#endif

}  // namespace platform
