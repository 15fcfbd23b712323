// Scan-frame latency of the Windows build under Wine (see serial_latency.h):
// a plain timing program, since Google Benchmark is built natively only. Run
// it with bench/wine-serial-latency.sh, which maps the COM ports it uses.
//   bench_serial_latency_wine.exe [frames]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/serial_latency.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    bench::LatencyRig rig;
    std::vector<double> latencies;
    for (int i = 0; i < frames; ++i) {
        latencies.push_back(rig.MeasureOne());
    }
    std::printf("frames %d, frame of %zu bytes, wire time at 9600 baud %.2f ms\n", frames,
                bench::kScanFrame.size(), bench::WireTimeMs(bench::kScanFrame.size()));
    std::printf("channel delay after the last byte: median %.0f us, p90 %.0f us, p99 %.0f us\n",
                bench::Quantile(latencies, 0.5), bench::Quantile(latencies, 0.9),
                bench::Quantile(latencies, 0.99));
    return 0;
}
