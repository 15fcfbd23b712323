// A service object reduced to its event road, for the benchmarks: its queue's
// callback sends every Data event to its hidden window and waits; the window's
// handler (on the thread that created the object) counts it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/hidden_window.h"
#include "core/opos_event_queue.h"

class CEventHop : public CHiddenWindow {
  public:
    CEventHop() {
        EventQueue.SetCallback(this, &CEventHop::ProcessEvent);
        CreateHiddenWindow();
        EventQueue.SetAllowableEvents(eventkind::kAll);
        EventQueue.SetEnabledEvents(eventkind::kAll);
    }
    ~CEventHop() override {
        DestroyHiddenWindow();
        EventQueue.Stop();
    }

    COposEventQueue EventQueue;
    std::atomic<int64_t> handled{0};  // written on the window's thread

  private:
    static void ProcessEvent(void* owner, COposEvent* event) {
        static_cast<CEventHop*>(owner)->SendToHiddenWindow(
            platform::kDataEventMessage, static_cast<uintptr_t>(event->Kind()), 0);
    }
    intptr_t OnDataEventMessage(uintptr_t, intptr_t) override {
        handled.store(handled.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return 0;
    }
};
