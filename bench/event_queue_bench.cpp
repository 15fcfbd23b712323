// Event delivery: events per second from QueueEvent to the owner's callback on
// the delivery thread, and through the whole road of a data event — queue,
// delivery thread, blocking send to the hidden window, handler on the
// object's thread (the benchmark thread, which pumps its apartment).
#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "bench/event_hop.h"
#include "core/opos_event_queue.h"
#include "platform/message_window.h"

namespace {

COposEvent ScanEvent() {
    COposEvent event;
    event.SetData(0,
                  "\x02"
                  "c012345678905"
                  "\x03");
    return event;
}

struct Counter {
    std::mutex lock;
    std::condition_variable reached;
    int64_t count = 0;
    int64_t target = 0;

    static void Callback(void* owner, COposEvent*) {
        auto* self = static_cast<Counter*>(owner);
        std::lock_guard<std::mutex> guard(self->lock);
        if (++self->count == self->target) {
            self->reached.notify_one();
        }
    }
    void WaitFor(int64_t value) {
        std::unique_lock<std::mutex> guard(lock);
        reached.wait(guard, [&] { return count >= value; });
    }
};

// Data events held back (DataEventEnabled off) while Error events go through:
// each round queues one more Data event and one Error event and waits for the
// Error event. The delivery thread must not walk the held-back events to
// find it, so the time per round stays flat as they pile up (the complexity
// fit over the number of rounds is O(N)). Stays below the queue's bound.
void BM_ErrorsPastHeldBackData(benchmark::State& state) {
    const int64_t rounds = state.range(0);
    COposEvent error;
    error.SetError(111, 0, 2);
    const COposEvent data = ScanEvent();
    for (auto _ : state) {
        Counter counter;
        COposEventQueue queue;
        queue.SetCallback(&counter, &Counter::Callback);
        queue.SetAllowableEvents(eventkind::kAll);
        queue.SetEnabledEvents(eventkind::kError);
        for (int64_t i = 0; i < rounds; ++i) {
            queue.QueueEvent(data);
            {
                std::lock_guard<std::mutex> guard(counter.lock);
                counter.target = i + 1;
            }
            queue.QueueEvent(error);
            counter.WaitFor(i + 1);
        }
    }
    state.SetComplexityN(rounds);
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_ErrorsPastHeldBackData)->RangeMultiplier(2)->Range(64, 512)->Complexity();

// A burst of `batch` events queued back to back, timed until the last one has
// reached the callback. batch 1 is the latency of one event.
void BM_QueueToCallback(benchmark::State& state) {
    const int64_t batch = state.range(0);
    Counter counter;
    COposEventQueue queue;
    queue.SetCallback(&counter, &Counter::Callback);
    queue.SetAllowableEvents(eventkind::kAll);
    queue.SetEnabledEvents(eventkind::kAll);
    const COposEvent event = ScanEvent();
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(counter.lock);
            counter.target += batch;
        }
        for (int64_t i = 0; i < batch; ++i) {
            queue.QueueEvent(event);
        }
        counter.WaitFor(counter.target);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_QueueToCallback)->Arg(1)->Arg(1000)->UseRealTime();

// The same through the hidden window: every event costs one blocking send to
// the object's thread, which pumps from a poll loop on its apartment's fd.
void BM_QueueThroughWindow(benchmark::State& state) {
    const int64_t batch = state.range(0);
    CEventHop hop;
    const COposEvent event = ScanEvent();
    pollfd apartment{platform::ApartmentFd(), POLLIN, 0};
    int64_t target = 0;
    for (auto _ : state) {
        target += batch;
        for (int64_t i = 0; i < batch; ++i) {
            hop.EventQueue.QueueEvent(event);
        }
        while (hop.handled.load(std::memory_order_relaxed) < target) {
            poll(&apartment, 1, 1000);
            platform::PumpPending();
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_QueueThroughWindow)->Arg(1)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
