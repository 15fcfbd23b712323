// What the benchmarks through libquorvanso share: an application thread that
// waits for its events in poll() on the apartment's descriptor, and the idle
// measurement of an enabled device (the whole process's CPU while nothing
// comes, the application blocked in that wait).
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>

#include "api/quorvanso.h"
#include "bench/cpu_time.h"

namespace bench {

// Pumps the apartment until `done` holds or `limit` passes; how many times
// poll() returned.
inline long PumpApartmentUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    long wakeups = 0;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fd{quorvanso::ApartmentFd(), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) > 0) {
            ++wakeups;
            quorvanso::PumpPending();
        }
    }
    return wakeups;
}

// One iteration per state loop: the application idles for `span` and the
// process's CPU over it is reported (ms, % of one core, apartment wake-ups).
template <typename State>
void MeasureIdleCpu(State& state, std::chrono::milliseconds span) {
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const long wakeups = PumpApartmentUntil([] { return false; }, span);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        state.SetIterationTime(elapsed);
        state.counters["idle_s"] = elapsed;
        state.counters["cpu_ms"] = cpu * 1e3;
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / elapsed;
        state.counters["apartment_wakeups"] = static_cast<double>(wakeups);
    }
}

}  // namespace bench
