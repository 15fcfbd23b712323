// COposEventQueue: the OPOS event queue of one service object, with its own
// delivery thread. Producers append events; the delivery thread hands them one
// at a time to the owner's callback, first in first out among the kinds that
// are enabled. An enabled event overtakes queued events of kinds that are not
// (an Error event is delivered while Data events wait for DataEventEnabled).
//
// Each kind has a FIFO of its own and every event a sequence number, so the
// next event to deliver is the oldest front among the enabled kinds: taking it
// costs the same however many events of other kinds wait (delivery is linear
// in the number of events, not quadratic).
//
// Bound: at most kMaxQueuedEvents events wait. A new event beyond that is not
// queued (the oldest are kept): QueueEvent throws OposQueueError "The event
// queue is full; the event was dropped." (the producers trace it). For input
// data it is never silent: the first Data event refused makes the queue add
// one Error event, ResultCode OPOS_E_FAILURE, ResultCodeExtended
// kInputOverflow, ErrorLocus OPOS_EL_INPUT_DATA, beyond the bound; the next
// overflow is reported again only after the queue has come down to half of
// its bound.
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
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "core/opos_event.h"

class COposEventQueue {
  public:
    // The most events that wait at once (see the bound above).
    static constexpr std::size_t kMaxQueuedEvents = 1000;
    // ResultCodeExtended of the Error event that reports input dropped by a
    // full queue (with OPOS_E_FAILURE and OPOS_EL_INPUT_DATA).
    static constexpr int32_t kInputOverflow = 1;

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
    // its kind is not allowable, and ("The event queue is full; the event was
    // dropped.") when kMaxQueuedEvents wait already; nothing is queued then
    // (but see the bound above for the report of dropped input).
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
    static constexpr int kKinds = 5;
    // An event and its place in the order of arrival.
    struct Queued {
        uint64_t sequence;
        COposEvent event;
    };
    static int CounterIndex(int32_t kind);  // -1 when kind is not one of the five
    void ChangeEnabledLocked(int32_t mask);
    void AppendLocked(const COposEvent& event, int index);
    std::size_t SizeLocked() const;
    void DeliveryLoop();

    std::atomic<int32_t> m_Counts[kKinds];
    std::deque<Queued> m_Queues[kKinds];  // one FIFO per kind, by CounterIndex
    uint64_t m_NextSequence = 0;
    bool m_OverflowReported = false;  // until the queue is down to half its bound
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
