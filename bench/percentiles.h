// Small helpers the latency benchmarks share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The time `bytes` bytes take on a 9600-baud line (10 bits per byte), in ms.
inline double WireTimeMs(std::size_t bytes) {
    return static_cast<double>(bytes) * 10.0 / 9600.0 * 1000.0;
}

// The q-quantile (0..1) of the values.
inline double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The latency counters of a Google Benchmark state (any type with a
// `counters` map): median, 90th and 99th percentile and the largest, in µs.
template <typename State>
void SetLatencyCounters(State& state, const std::vector<double>& latenciesUs) {
    state.counters["median_us"] = Quantile(latenciesUs, 0.5);
    state.counters["p90_us"] = Quantile(latenciesUs, 0.9);
    state.counters["p99_us"] = Quantile(latenciesUs, 0.99);
    state.counters["max_us"] = Quantile(latenciesUs, 1.0);
}

}  // namespace bench
