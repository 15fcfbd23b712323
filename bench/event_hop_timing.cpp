// The event road timed stage by stage, without Google Benchmark, so that the
// same measurement runs as a Windows program under Wine:
//     timing_event_hop [events]
// 1. QueueEvent to the callback on the delivery thread;
// 2. a blocking send from a background thread to a window of this thread;
// 3. both together: queue, delivery thread, send, handler on this thread.
// Each stage is timed as one burst and one event at a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bench/event_hop.h"
#include "core/opos_event_queue.h"
#include "platform/message_window.h"

namespace {

using Clock = std::chrono::steady_clock;

COposEvent ScanEvent() {
    COposEvent event;
    // The literal is split because a hex escape takes every hex digit that follows: joined up, the
    // c and the digits would become part of \x02.
    event.SetData(0,
                  "\x02"
                  "c012345678905"
                  "\x03");
    return event;
}

// The clock is read in here, so call this as soon as the stage ends. 20000 events in 0.5 s give 25
// us.
double MicrosPer(Clock::time_point start, int64_t count) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
           static_cast<double>(count);
}

void Report(const char* stage, double burstUs, double singleUs) {
    // The rate is the inverse of the burst time: 25 us per event prints as 40000 events/s.
    std::printf("%-34s burst %8.1f us/event (%7.0f events/s)   one at a time %8.1f us/event\n",
                stage, burstUs, 1e6 / burstUs, singleUs);
}

// Must run on the thread that owns the window, since the handlers that raise the counter run
// inside this pumping. Relaxed loads are enough because nothing but the count itself is read
// through it.
void PumpUntil(const std::atomic<int64_t>& counter, int64_t value) {
    while (counter.load(std::memory_order_relaxed) < value) {
        platform::WaitForMessages(std::chrono::milliseconds(100));
        platform::PumpPending();
    }
}

// Shared by the delivery thread, which counts, and the measuring thread, which waits; count is
// touched only under lock.
struct Counter {
    std::mutex lock;
    std::condition_variable reached;
    int64_t count = 0;

    static void Callback(void* owner, COposEvent*) {
        auto* self = static_cast<Counter*>(owner);
        std::lock_guard<std::mutex> guard(self->lock);
        ++self->count;
        self->reached.notify_one();
    }
    void WaitFor(int64_t value) {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate is checked before sleeping, so events counted before the call are not
        // missed. The count is never reset, so callers pass running totals.
        reached.wait(guard, [&] { return count >= value; });
    }
};

void QueueToCallback(int64_t events, int64_t singles) {
    // Declared before the queue so that it is destroyed after it: the queue holds a pointer to
    // this counter.
    Counter counter;
    COposEventQueue queue;
    queue.SetCallback(&counter, &Counter::Callback);
    queue.SetAllowableEvents(eventkind::kAll);
    queue.SetEnabledEvents(eventkind::kAll);
    const COposEvent event = ScanEvent();
    const Clock::time_point burst = Clock::now();
    for (int64_t i = 0; i < events; ++i) {
        queue.QueueEvent(event);
    }
    counter.WaitFor(events);
    const double burstUs = MicrosPer(burst, events);
    const Clock::time_point single = Clock::now();
    for (int64_t i = 1; i <= singles; ++i) {
        queue.QueueEvent(event);
        // Totals carry on from the burst: after 20000 events the first single waits for 20001.
        // Waiting here keeps two events from being in flight together.
        counter.WaitFor(events + i);
    }
    Report("queue -> callback", burstUs, MicrosPer(single, singles));
}

// The window belongs to this thread, so each send from the sender thread completes only while
// PumpUntil runs here. Grants pace the sender, and the handler's count tells when a grant is used
// up.
void SendToWindow(int64_t events, int64_t singles) {
    std::atomic<int64_t> handled{0};
    platform::MessageWindow window([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
        handled.fetch_add(1, std::memory_order_relaxed);
        return 0;
    });
    // The sender sends `batch` messages each time it is given a go.
    std::mutex lock;
    std::condition_variable go;
    // A running total, not an increment; a negative value tells the sender to quit.
    int64_t granted = 0;  // messages the sender may send, guarded by lock
    std::thread sender([&] {
        int64_t sent = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock);
                // With 20000 granted the sender passes straight through until sent reaches 20000,
                // then sleeps; a grant of 20001 releases exactly one more.
                go.wait(guard, [&] { return granted < 0 || granted > sent; });
                if (granted < 0) {
                    return;
                }
            }
            // Sent with the lock released, so this function's thread can raise the grant while the
            // previous send is still returning.
            window.Send(platform::kDataEventMessage, 0, 0);
            ++sent;
        }
    });
    auto grant = [&](int64_t total) {
        {
            std::lock_guard<std::mutex> guard(lock);
            granted = total;
        }
        go.notify_one();
    };
    const Clock::time_point burst = Clock::now();
    grant(events);
    PumpUntil(handled, events);
    const double burstUs = MicrosPer(burst, events);
    const Clock::time_point single = Clock::now();
    for (int64_t i = 1; i <= singles; ++i) {
        grant(events + i);
        PumpUntil(handled, events + i);
    }
    // Taken before the shutdown below, so that stopping the sender is not counted.
    const double singleUs = MicrosPer(single, singles);
    {
        std::lock_guard<std::mutex> guard(lock);
        // Every granted message has been handled by now, so the sender is not waiting on this
        // thread's pump. Joining with a send outstanding would deadlock, as nothing pumps during
        // join.
        granted = -1;
    }
    go.notify_one();
    sender.join();
    Report("send to window (thread -> window)", burstUs, singleUs);
}

void FullHop(int64_t events, int64_t singles, bool report = true) {
    CEventHop hop;
    const COposEvent event = ScanEvent();
    const Clock::time_point burst = Clock::now();
    for (int64_t i = 0; i < events; ++i) {
        hop.EventQueue.QueueEvent(event);
    }
    // The queueing loop does not pump, so the handlers start running only here; the burst time
    // covers both phases.
    PumpUntil(hop.handled, events);
    const double burstUs = MicrosPer(burst, events);
    const Clock::time_point single = Clock::now();
    for (int64_t i = 1; i <= singles; ++i) {
        hop.EventQueue.QueueEvent(event);
        PumpUntil(hop.handled, events + i);
    }
    if (report) {
        Report("queue -> delivery -> send -> handler", burstUs, MicrosPer(single, singles));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t events = argc > 1 ? std::atoll(argv[1]) : 20000;
    // A tenth of the burst, but at least one: 20000 gives 2000, and 5 gives 1 instead of 0, which
    // would leave the per-event time dividing by zero.
    const int64_t singles = std::max<int64_t>(events / 10, 1);
    FullHop(100, 10, false);  // warm-up: threads started, pages touched
    QueueToCallback(events, singles);
    SendToWindow(events, singles);
    FullHop(events, singles);
    return 0;
}
