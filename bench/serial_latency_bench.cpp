// Scan-frame latency over a pseudo-terminal (see serial_latency.h). The
// counters give the median, 90th and 99th percentile of the channel's delay
// in microseconds and the frame's wire time at 9600 baud in milliseconds; the
// goal is a median delay under 1 ms beyond the wire time.
#include <benchmark/benchmark.h>

#include "bench/serial_latency.h"

namespace {

void BM_SerialFrameLatency(benchmark::State& state) {
    bench::LatencyRig rig;
    std::vector<double> all;
    for (auto _ : state) {
        const double latency = rig.MeasureOne();
        state.SetIterationTime(latency / 1e6);
        all.push_back(latency);
    }
    bench::SetLatencyCounters(state, all);
    state.counters["wire_ms"] = bench::WireTimeMs(bench::kScanFrame.size());
}
BENCHMARK(BM_SerialFrameLatency)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
