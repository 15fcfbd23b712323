// CHiddenWindow: the hidden window of a service object, as a base class with
// one virtual handler per message (the object's message map). Background
// threads reach the object's thread through it: the delivery thread's
// HandleDataEvent sends kDataEventMessage and waits; the handler, on the
// object's thread, fires the event into the Control Object.
//
//     class CScanner : public CDevice, public CHiddenWindow {
//         CScanner() { EventQueue.SetCallback(this, &CScanner::ProcessEvent); }
//         ~CScanner() override { DestroyHiddenWindow(); EventQueue.Stop(); ... }
//         // delivery thread:  SendToHiddenWindow(platform::kDataEventMessage, 0, 0);
//         intptr_t OnDataEventMessage(uintptr_t status, intptr_t) override {
//             EventFirer.FireDataEvent(static_cast<int32_t>(status)); return 0;
//         }
//     };
//
// Threads:
//  - CreateHiddenWindow: the object's thread, once, after construction (the
//    creation step of the COM shell); that thread becomes the window's thread.
//  - DestroyHiddenWindow: the window's thread (also from inside a handler).
//  - SendToHiddenWindow, SetWindowTimer, KillWindowTimer: any thread; before
//    the window exists and after it is destroyed they do nothing (a send
//    returns 0).
//  - The On... handlers: the window's thread only. They must not throw.
// Order of destruction: the most derived destructor first destroys the window
// (releasing a delivery thread blocked in SendToHiddenWindow, and making sure
// no handler runs again), then stops the event queue, and only then lets its
// members go. A handler that may destroy the object (an application closing
// the device inside its event handler) must not touch the object after the
// call that did it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/message_window.h"

class CHiddenWindow {
  public:
    CHiddenWindow() = default;
    virtual ~CHiddenWindow();
    CHiddenWindow(const CHiddenWindow&) = delete;
    CHiddenWindow& operator=(const CHiddenWindow&) = delete;

    // Creates the window on the calling thread. Throws std::system_error with
    // the system's error code when it cannot be created. A second call does
    // nothing.
    void CreateHiddenWindow();
    // Closes the window for good (see platform::MessageWindow::Close).
    void DestroyHiddenWindow();
    bool HasHiddenWindow() const;

    intptr_t SendToHiddenWindow(uint32_t message, uintptr_t wParam, intptr_t lParam);
    void SetWindowTimer(uintptr_t timerId, uint32_t periodMs);
    void KillWindowTimer(uintptr_t timerId);

  protected:
    // Handlers of the timer message (wParam is the timer id) and of the two
    // event messages; each returns the message's result. The defaults do
    // nothing and return 0.
    virtual intptr_t OnWindowTimer(uintptr_t timerId);
    virtual intptr_t OnDataEventMessage(uintptr_t wParam, intptr_t lParam);
    virtual intptr_t OnErrorEventMessage(uintptr_t wParam, intptr_t lParam);

  private:
    intptr_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // Written once by CreateHiddenWindow; the window object itself lives until
    // this object goes, so a thread that read the pointer can still use it
    // after DestroyHiddenWindow (it then does nothing).
    std::unique_ptr<platform::MessageWindow> m_WindowOwner;
    std::atomic<platform::MessageWindow*> m_Window{nullptr};
};
