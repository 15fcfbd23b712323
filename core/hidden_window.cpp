/*
 * Owns a message window and routes what arrives there to the timer, data event and error event
 * handlers. CreateHiddenWindow must come first; until then sends return 0 and timer calls do
 * nothing. Other methods reach the window through the atomic m_Window, while m_WindowOwner
 * controls its lifetime.
 */
#include "core/hidden_window.h"

CHiddenWindow::~CHiddenWindow() {
    DestroyHiddenWindow();
}

void CHiddenWindow::CreateHiddenWindow() {
    // Closing keeps m_WindowOwner set, so an object gets one window in its life and a later call
    // here creates no second one.
    if (m_WindowOwner) {
        return;
    }
    m_WindowOwner = std::make_unique<platform::MessageWindow>(
        [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
            return OnMessage(message, wParam, lParam);
        });
    // Published only once fully constructed; the release store pairs with the acquire loads in the
    // other methods.
    m_Window.store(m_WindowOwner.get(), std::memory_order_release);
}

void CHiddenWindow::DestroyHiddenWindow() {
    if (m_WindowOwner) {
        // The window is closed but not deleted, so a pointer another thread has just loaded from
        // m_Window stays valid.
        m_WindowOwner->Close();
    }
}

bool CHiddenWindow::HasHiddenWindow() const {
    platform::MessageWindow* window = m_Window.load(std::memory_order_acquire);
    return window != nullptr && !window->IsClosed();
}

intptr_t CHiddenWindow::SendToHiddenWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    platform::MessageWindow* window = m_Window.load(std::memory_order_acquire);
    return window != nullptr ? window->Send(message, wParam, lParam) : 0;
}

void CHiddenWindow::SetWindowTimer(uintptr_t timerId, uint32_t periodMs) {
    if (platform::MessageWindow* window = m_Window.load(std::memory_order_acquire)) {
        window->SetTimer(timerId, periodMs);
    }
}

void CHiddenWindow::KillWindowTimer(uintptr_t timerId) {
    if (platform::MessageWindow* window = m_Window.load(std::memory_order_acquire)) {
        window->KillTimer(timerId);
    }
}

intptr_t CHiddenWindow::OnWindowTimer(uintptr_t /*timerId*/) {
    return 0;
}

intptr_t CHiddenWindow::OnDataEventMessage(uintptr_t /*wParam*/, intptr_t /*lParam*/) {
    return 0;
}

intptr_t CHiddenWindow::OnErrorEventMessage(uintptr_t /*wParam*/, intptr_t /*lParam*/) {
    return 0;
}

intptr_t CHiddenWindow::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case platform::kTimerMessage:
            return OnWindowTimer(wParam);
        case platform::kDataEventMessage:
            return OnDataEventMessage(wParam, lParam);
        case platform::kErrorEventMessage:
            return OnErrorEventMessage(wParam, lParam);
        default:
            return 0;
    }
}
