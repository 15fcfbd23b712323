/*
 * Passes events from producer threads to one callback on a thread of its own. QueueEvent checks an
 * event, files it in the FIFO of its kind and sets the wake flag if there is something to do;
 * DeliveryLoop then picks, removes and delivers one event per round until a walk finds none.
 * Changing the enabled mask wakes the same loop, which is how held-back events get moving again.
 * The methods ending in Locked expect the caller to hold m_Lock.
 */
#include "core/opos_event_queue.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/opos_numbers.h"
#include "diag/errors.h"
#include "diag/log.h"

namespace {
void CheckMask(int32_t mask, const char* message) {
    if (mask < 0 || mask > eventkind::kAll) {
        throw OposQueueError(message);
    }
}
}  // namespace

COposEventQueue::COposEventQueue() {
    // Before C++20 a default-constructed atomic holds no defined value, so the counters are set
    // before the thread that uses them starts.
    for (auto& count : m_Counts) {
        count.store(0, std::memory_order_relaxed);
    }
    m_DeliveryThread = std::thread(&COposEventQueue::DeliveryLoop, this);
}

COposEventQueue::~COposEventQueue() {
    Stop();
}

void COposEventQueue::Stop() {
    {
        // Setting the flag under the lock keeps it from falling between the loop's test of the
        // flag and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stop = true;
    }
    m_WakeCondition.notify_all();
    // The lock is released by now, since the thread needs it to wake and end. A call from the
    // callback skips the join, as a thread cannot join itself; a later Stop from another thread
    // still does it.
    if (m_DeliveryThread.joinable() && m_DeliveryThread.get_id() != std::this_thread::get_id()) {
        m_DeliveryThread.join();
    }
}

int COposEventQueue::CounterIndex(int32_t kind) {
    switch (kind) {
        case eventkind::kData:
            return 0;
        case eventkind::kDirectIO:
            return 1;
        case eventkind::kError:
            return 2;
        case eventkind::kOutputComplete:
            return 3;
        case eventkind::kStatusUpdate:
            return 4;
        // A combination of kinds, such as 3, has no queue of its own and ends here too.
        default:
            return -1;
    }
}

void COposEventQueue::SetCallback(void* owner, Callback callback) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Owner = owner;
    m_Callback = callback;
}

void COposEventQueue::SetAutoDisable(bool autoDisable) {
    m_AutoDisable.store(autoDisable, std::memory_order_relaxed);
}

std::size_t COposEventQueue::SizeLocked() const {
    std::size_t size = 0;
    for (const auto& queue : m_Queues) {
        size += queue.size();
    }
    return size;
}

void COposEventQueue::AppendLocked(const COposEvent& event, int index) {
    // Numbers are given out under the lock, so they rise within each FIFO and its front is its
    // oldest event. DeliveryLoop relies on this when it compares fronts only.
    m_Queues[index].push_back(Queued{m_NextSequence++, event});
    m_Counts[index].fetch_add(1, std::memory_order_relaxed);
    if ((event.Kind() & m_Enabled) != 0) {
        m_Wake = true;  // held-back kinds wait without waking the thread
    }
}

void COposEventQueue::QueueEvent(const COposEvent& event) {
    const int32_t kind = event.Kind();
    const int index = CounterIndex(kind);
    // The index test must stay beside the mask test: the auto-disable notice has kind -1, whose
    // bits match any mask but 0.
    if (index < 0 || (kind & m_Allowable.load(std::memory_order_relaxed)) == 0) {
        throw OposQueueError("Unable to queue the specified event type.");
    }
    bool reportOverflow = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const std::size_t size = SizeLocked();
        if (size >= kMaxQueuedEvents) {
            // Full: the oldest events are kept. Dropped input is reported once
            // by an Error event beyond the bound.
            if (kind == eventkind::kData && !m_OverflowReported) {
                // Set once per overflow, so a burst of refused Data events adds one Error event:
                // 1000 waiting become 1001 and go no higher.
                m_OverflowReported = true;
                reportOverflow = true;
                COposEvent overflow;
                overflow.SetError(OPOS_E_FAILURE, kInputOverflow, OPOS_EL_INPUT_DATA);
                AppendLocked(overflow, CounterIndex(eventkind::kError));
            }
        } else {
            // The report is armed again only when an event arrives with fewer than 500 waiting: at
            // 499 it is, at 500 not yet. The gap prevents a report for each event while the queue
            // hovers around its bound.
            if (size < kMaxQueuedEvents / 2) {
                m_OverflowReported = false;
            }
            if (kind == eventkind::kData && m_AutoDisable.load(std::memory_order_relaxed)) {
                // A flag, not a count: three Data events queued before the thread wakes give one
                // notice. The wake is set here because AppendLocked does not set it while Data is
                // disabled.
                m_DisablePending = true;
                m_Wake = true;
            }
            AppendLocked(event, index);
            if (m_Wake) {
                m_WakeCondition.notify_one();
            }
            return;
        }
        if (m_Wake) {
            m_WakeCondition.notify_one();
        }
    }
    // Logged after the lock is released, so that writing the log does not hold up delivery or
    // other producers.
    if (reportOverflow) {
        g_Log.Log(loglevel::kWarning, "COposEventQueue",
                  "Warning: QueueEvent: " + std::to_string(kMaxQueuedEvents) +
                      " events are waiting; input is dropped until the application takes them "
                      "(reported by an error event)");
    }
    throw OposQueueError("The event queue is full; the event was dropped.");
}

void COposEventQueue::RemoveEvents(int32_t kind) {
    std::lock_guard<std::mutex> lock(m_Lock);
    const int index = CounterIndex(kind);
    if (index >= 0) {
        // The size must be read before the clear, which makes it 0. An event already handed to the
        // callback is no longer in the queue and is not affected.
        m_Counts[index].fetch_sub(static_cast<int32_t>(m_Queues[index].size()),
                                  std::memory_order_relaxed);
        m_Queues[index].clear();
    }
}

void COposEventQueue::Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto& queue : m_Queues) {
        queue.clear();
    }
    for (auto& count : m_Counts) {
        count.store(0, std::memory_order_relaxed);
    }
}

int32_t COposEventQueue::GetEventCount(int32_t kind) const {
    const int index = CounterIndex(kind);
    if (index < 0) {
        throw OposQueueError("Invalid Event Type.");
    }
    return m_Counts[index].load(std::memory_order_relaxed);
}

void COposEventQueue::SetAllowableEvents(int32_t mask) {
    CheckMask(mask, "Invalid event type passed to SetAllowableEvents.");
    m_Allowable.store(mask, std::memory_order_relaxed);
}

int32_t COposEventQueue::GetAllowableEvents() const {
    return m_Allowable.load(std::memory_order_relaxed);
}

void COposEventQueue::ChangeEnabledLocked(int32_t mask) {
    // Narrowing the mask wakes the thread as well; its walk then finds nothing new and clears the
    // flag.
    if (mask != m_Enabled) {
        m_Enabled = mask;
        m_Wake = true;
        m_WakeCondition.notify_one();
    }
}

void COposEventQueue::SetEnabledEvents(int32_t mask) {
    CheckMask(mask, "Invalid event type passed to SetEnabledEvents.");
    std::lock_guard<std::mutex> lock(m_Lock);
    ChangeEnabledLocked(mask);
}

void COposEventQueue::AddEnabledEvents(int32_t mask) {
    CheckMask(mask, "Invalid event type passed to SetEnabledEvents.");
    std::lock_guard<std::mutex> lock(m_Lock);
    // The new mask is worked out under the lock from the current one: 1 with 4 added gives 5, and
    // removing 1 again leaves 4.
    ChangeEnabledLocked(m_Enabled | mask);
}

void COposEventQueue::RemoveEnabledEvents(int32_t mask) {
    CheckMask(mask, "Invalid event type passed to SetEnabledEvents.");
    std::lock_guard<std::mutex> lock(m_Lock);
    ChangeEnabledLocked(m_Enabled & ~mask);
}

int32_t COposEventQueue::GetEnabledEvents() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Enabled;
}

// The wake flag behaves like a manual-reset event: it stays set while the
// thread keeps delivering, and it is cleared only under the lock after a walk
// found nothing deliverable, so a producer's wake given after that walk is
// never lost.
void COposEventQueue::DeliveryLoop() {
    std::unique_lock<std::mutex> lock(m_Lock);
    // Calls the owner outside the lock. A failing handler is traced and the
    // thread goes on with the next event.
    auto deliver = [&](COposEvent& event) {
        // Copied while the lock is held, because SetCallback writes both under it and the call
        // below runs without it.
        const Callback callback = m_Callback;
        void* const owner = m_Owner;
        if (callback == nullptr) {
            // Without a callback the event is dropped, as the loop has already taken it from its
            // queue.
            return;
        }
        lock.unlock();
        try {
            callback(owner, &event);
        } catch (const std::exception& e) {
            g_Log.Log(loglevel::kError, "COposEventQueue",
                      std::string("Error: ProcessEvent: ") + e.what());
        }
        lock.lock();
    };

    for (;;) {
        m_WakeCondition.wait(lock, [this] { return m_Stop || m_Wake; });
        if (m_Stop) {
            return;
        }
        if (m_DisablePending) {
            // Cleared before the call: a Data event queued while the callback runs sets it again
            // and gets a notice of its own.
            m_DisablePending = false;
            COposEvent notice = COposEvent::AutoDisableNotice();
            deliver(notice);
            // deliver gave up the lock, so Stop may have been called meanwhile; without this test
            // one more event would go out.
            if (m_Stop) {
                return;
            }
        }
        // The oldest front among the enabled kinds: a few comparisons,
        // however many events of other kinds wait.
        const int32_t enabled = m_Enabled;
        // With Data number 7 disabled, Error number 9 and StatusUpdate number 12 enabled, the walk
        // picks 9. Once Data is enabled, 7 comes before 12.
        int next = -1;
        for (int index = 0; index < kKinds; ++index) {
            const auto& queue = m_Queues[index];
            if (!queue.empty() && (queue.front().event.Kind() & enabled) != 0 &&
                (next < 0 || queue.front().sequence < m_Queues[next].front().sequence)) {
                next = index;
            }
        }
        if (next < 0) {
            m_Wake = false;
            continue;
        }
        // Taken out before the callback runs, so a Clear or RemoveEvents from inside it cannot
        // destroy the event in hand, and GetEventCount no longer includes it.
        COposEvent event = std::move(m_Queues[next].front().event);
        m_Queues[next].pop_front();
        m_Counts[next].fetch_sub(1, std::memory_order_relaxed);
        deliver(event);
    }
}
