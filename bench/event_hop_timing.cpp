// Events per second through the hidden window, without Google Benchmark, so
// that the same measurement runs as a Windows program under Wine:
//     event_hop_timing [events]
// Queues the events in one burst on this thread (the object's thread), pumps
// until all have been handled and prints the rate; then times single events.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/event_hop.h"
#include "platform/message_window.h"

namespace {

using Clock = std::chrono::steady_clock;

COposEvent ScanEvent() {
    COposEvent event;
    event.SetData(0,
                  "\x02"
                  "c012345678905"
                  "\x03");
    return event;
}

void PumpUntilHandled(CEventHop& hop, int64_t count) {
    while (hop.handled.load(std::memory_order_relaxed) < count) {
        platform::PumpFor(std::chrono::milliseconds(1));
    }
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t events = argc > 1 ? std::atoll(argv[1]) : 20000;
    CEventHop hop;
    const COposEvent event = ScanEvent();

    // Warm-up: threads started, pages touched.
    for (int i = 0; i < 100; ++i) {
        hop.EventQueue.QueueEvent(event);
    }
    PumpUntilHandled(hop, 100);

    const Clock::time_point burstStart = Clock::now();
    for (int64_t i = 0; i < events; ++i) {
        hop.EventQueue.QueueEvent(event);
    }
    PumpUntilHandled(hop, 100 + events);
    const double burst = Seconds(Clock::now() - burstStart);

    constexpr int kSingles = 500;
    const Clock::time_point singleStart = Clock::now();
    for (int i = 1; i <= kSingles; ++i) {
        hop.EventQueue.QueueEvent(event);
        PumpUntilHandled(hop, 100 + events + i);
    }
    const double singles = Seconds(Clock::now() - singleStart);

    std::printf("window hop, burst of %lld: %.0f events/s (%.1f us/event)\n",
                static_cast<long long>(events), static_cast<double>(events) / burst,
                burst * 1e6 / static_cast<double>(events));
    std::printf("window hop, one at a time (%d): %.1f us/event\n", kSingles,
                singles * 1e6 / kSingles);
    return 0;
}
