// What the channel arbiter adds to the road of a frame. Its frame gate looks
// up the current owner of the frame's pair and counts the call as in flight
// (so that ForgetOwner can wait for it); both under a small lock.
//   BM_RouteDirect / BM_RouteThroughArbiter: CPU cost of routing one scan
//     frame to its handler, without and with the gate.
//   BM_ArbiterFrameLatency: end-to-end latency of a scan frame over a
//     pseudo-terminal through the arbiter (compare BM_SerialFrameLatency of
//     bench_serial_latency, which uses a bare channel).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/serial_latency.h"
#include "comm/comm_arbiter.h"

namespace {

int32_t CountFrame(void* owner, std::string, int32_t) {
    ++*static_cast<std::size_t*>(owner);
    return 0;
}

void BM_RouteDirect(benchmark::State& state) {
    CDataParsing router;
    std::size_t frames = 0;
    router.AddDevice(0x02, 0x03, &frames, &CountFrame);
    for (auto _ : state) {
        DataCallback(&router, bench::kScanFrame);
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_RouteDirect);

void BM_RouteThroughArbiter(benchmark::State& state) {
    fixtures::SerialDevice device;  // the port must be open to be registered on
    auto arbiter = std::make_unique<CCommArbiter>();
    std::size_t frames = 0;
    arbiter->AddSerialDevice(0, device.ComNumber(), 0x02, 0x03, &frames, &CountFrame);
    CDataParsing& router = arbiter->Router(device.ComNumber());
    for (auto _ : state) {
        DataCallback(&router, bench::kScanFrame);
    }
    state.counters["frames"] = static_cast<double>(frames);
    arbiter->RemoveSerialDevice(0, device.ComNumber(), 0x02, 0x03);
}
BENCHMARK(BM_RouteThroughArbiter);

// Like bench::LatencyRig, with the frame registered through an arbiter.
void BM_ArbiterFrameLatency(benchmark::State& state) {
    fixtures::SerialDevice device;
    auto arbiter = std::make_unique<CCommArbiter>();
    bench::FrameClock clock;
    arbiter->AddSerialDevice(0, device.ComNumber(), 0x02, 0x03, &clock,
                             &bench::FrameClock::OnFrame);
    const std::string head = bench::kScanFrame.substr(0, bench::kScanFrame.size() - 1);
    const std::string last = bench::kScanFrame.substr(bench::kScanFrame.size() - 1);
    long sent = 0;
    std::vector<double> all;
    for (auto _ : state) {
        device.Write(head);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bench::Clock::time_point written = bench::Clock::now();
        device.Write(last);
        const bench::Clock::time_point handled = clock.WaitForFrame(++sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double latency = std::chrono::duration<double, std::micro>(handled - written).count();
        state.SetIterationTime(latency / 1e6);
        all.push_back(latency);
    }
    bench::SetLatencyCounters(state, all);
    arbiter->RemoveSerialDevice(0, device.ComNumber(), 0x02, 0x03);
}
BENCHMARK(BM_ArbiterFrameLatency)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
