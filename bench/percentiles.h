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

}  // namespace bench
