// COposEventQueue: the OPOS event queue of one service object, with its own
// delivery thread. Producers append events; the delivery thread hands them one
// at a time to the owner's callback, first in first out among the kinds that
// are enabled. An enabled event overtakes queued events of kinds that are not
// (an Error event is delivered while Data events wait for DataEventEnabled).
//
// Threads:
//  - QueueEvent: any thread (channel reader threads, the window's timer
//    handlers on the apartment thread).
//  - The mask operations, RemoveEvents, Clear, GetEventCount, SetAutoDisable:
//    the service object's threads (apartment thread, remote-command thread);
//    the callback may call them too (a delivered Data event switches the Data
//    bit off from the delivery thread).
//  - The callback runs only on the delivery thread, one event at a time, never
//    under the queue's lock, so it may call back into the queue and may block
//    (the service objects wait there for their hidden window).
//  - SetCallback: once, from the owner's constructor.
// Locks:
//  - m_Lock guards the queue, the counters' updates, the enabled mask, the
//    wake and stop flags, the pending auto-disable notice and the callback.
//  - The allowable mask, AutoDisable and the counters are atomics, read
//    without the lock.
// Shutdown: Stop() (and the destructor) ends the delivery thread and waits for
// it; events still queued are never delivered. If the callback may be blocked
// waiting for the owner's hidden window, close that window first (its blocked
// senders then return), then stop the queue, before the owner's members go:
//     ~Owner() { window.Close(); queue.Stop(); ... }
// Stop may also be called from inside the callback: the thread then ends when
// the callback returns. The queue must not be destroyed from there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "core/opos_event.h"

class COposEventQueue {
  public:
    // The owner's event handler (ProcessEvent): owner pointer and the event.
    // It receives the five kinds and the auto-disable notice (kind -1).
    using Callback = void (*)(void* owner, COposEvent* event);

    // Empty queue, both masks 0, no callback; starts the delivery thread.
    COposEventQueue();
    // Stop(); queued events are destroyed without being delivered.
    ~COposEventQueue();
    COposEventQueue(const COposEventQueue&) = delete;
    COposEventQueue& operator=(const COposEventQueue&) = delete;

    // Ends the delivery thread and waits for it (without a time limit). A
    // callback already running finishes first; nothing is delivered after
    // Stop returns. Later calls do nothing. Called from inside the callback
    // it does not wait: the thread ends as soon as the callback returns.
    void Stop();

    void SetCallback(void* owner, Callback callback);
    // Mirrors the AutoDisable property: while true, every queued Data event
    // makes the delivery thread first hand the auto-disable notice to the
    // owner at its next wake.
    void SetAutoDisable(bool autoDisable);

    // Appends a copy at the back. Throws OposQueueError ("Unable to queue the
    // specified event type.") when the event is not one of the five kinds or
    // its kind is not allowable; nothing is queued then.
    void QueueEvent(const COposEvent& event);
    // Removes every queued event of exactly this kind; the others keep their
    // order.
    void RemoveEvents(int32_t kind);
    // Removes every queued event.
    void Clear();
    // Number of queued events of one kind (1, 2, 4, 8 or 16); any other kind
    // throws OposQueueError ("Invalid Event Type."). Read without the lock.
    int32_t GetEventCount(int32_t kind) const;

    // Kinds that may be queued. A mask outside 0..31 throws OposQueueError
    // ("Invalid event type passed to SetAllowableEvents."). Narrowing it does
    // not remove events already queued.
    void SetAllowableEvents(int32_t mask);
    int32_t GetAllowableEvents() const;

    // Kinds that may be delivered. A mask outside 0..31 throws OposQueueError
    // ("Invalid event type passed to SetEnabledEvents."). A new mask wakes the
    // delivery thread so that held-back events are looked at again; the same
    // mask again does nothing.
    void SetEnabledEvents(int32_t mask);
    int32_t GetEnabledEvents() const;
    // Adds or removes kinds in one step under the lock (same checks and wake
    // rule as SetEnabledEvents), so that a change made on the delivery thread
    // and one made on the apartment thread never undo each other.
    void AddEnabledEvents(int32_t mask);
    void RemoveEnabledEvents(int32_t mask);

  private:
    static int CounterIndex(int32_t kind);  // -1 when kind is not one of the five
    void ChangeEnabledLocked(int32_t mask);
    void DeliveryLoop();

    std::atomic<int32_t> m_Counts[5];
    std::deque<COposEvent> m_Queue;
    std::atomic<int32_t> m_Allowable{0};
    int32_t m_Enabled = 0;
    std::atomic<bool> m_AutoDisable{false};
    bool m_DisablePending = false;
    bool m_Wake = false;  // the queue may hold something deliverable
    bool m_Stop = false;
    void* m_Owner = nullptr;
    Callback m_Callback = nullptr;
    mutable std::mutex m_Lock;
    std::condition_variable m_WakeCondition;
    std::thread m_DeliveryThread;  // last: started once everything above exists
};
