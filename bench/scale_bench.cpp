// The scale as an application sees it, through libquorvanso on the simulated
// single-cable scale (tools/devsim) on a pseudo-terminal:
//
// BM_ReadWeightRoundTrip: a synchronous ReadWeight from the call to its
//   return: the weight request written, the simulator's answer (status and
//   five weight digits) read back, decided and handed to the waiting call. A
//   pseudo-terminal delivers at once, so this is the driver's (and the
//   simulator's) own time; a real line adds the wire time of the request and
//   the answer at 9600 baud, given beside it (wire_ms). The argument is the
//   trace verbosity (LogVerbosity): -1 no trace, 4 the entry/exit and detail
//   lines.
//
// BM_IdleEnabledScaleCpu: the CPU time of the whole process (every thread:
//   the port's reader, the event delivery thread, the log writer, the
//   simulator's) while the scale is claimed and enabled and no weight is read
//   for 10 s, the application blocked in poll() on the apartment's
//   descriptor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/quorvanso.h"
#include "bench/apartment_idle.h"
#include "bench/percentiles.h"
#include "config/device_entry.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tools/devsim/scale_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// F8 01 00 00 00 00 F1, and F8 "000000" "01234" F1.
constexpr std::size_t kRequestBytes = 7;
constexpr std::size_t kAnswerBytes = 13;

class Sink : public IOposEventSink {
  public:
    bool SOData(int32_t) override { return true; }
    bool SODirectIO(int32_t, int32_t&, std::string&) override { return true; }
    bool SOError(int32_t, int32_t, int32_t, int32_t&) override { return true; }
    bool SOStatusUpdate(int32_t) override { return true; }
    bool SOOutputComplete(int32_t) override { return true; }
};

// The registry entry, the simulated scale on its line and an enabled scale.
class Rig {
  public:
    explicit Rig(int logVerbosity) {
        const devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
        line_ = std::make_shared<devsim::SerialLine>(options);
        device_ = std::make_unique<devsim::SingleCableScale>(line_);
        device_->SetWeight(1234);
        registry_.SaveEntry(DeviceEntry::Scale("BenchScale", 0, options.comNumber));
        registry_.SetString("SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan", "LogVerbosity",
                            std::to_string(logVerbosity));
        std::string why;
        scale_ = quorvanso::CreateScale("Belvarin.OPOS.Scale", &why);
        if (!scale_) {
            throw std::runtime_error(why);
        }
        if (scale_->OpenService("Scale", "BenchScale", &sink_) != OPOS_SUCCESS ||
            scale_->ClaimDevice(1000) != OPOS_SUCCESS) {
            throw std::runtime_error("cannot open and claim the scale");
        }
        scale_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        if (scale_->GetPropertyNumber(PIDX_DeviceEnabled) != 1 ||
            !line_->WaitForDriverOpen(true, 20s)) {
            throw std::runtime_error("cannot enable the scale");
        }
    }

    ~Rig() {
        scale_->ReleaseDevice();
        scale_->CloseService();
        scale_.reset();
    }

    // One synchronous ReadWeight; its round trip in microseconds.
    double MeasureOne() {
        int32_t weight = 0;
        const Clock::time_point start = Clock::now();
        const int32_t result = scale_->ReadWeight(weight, 5000);
        const Clock::time_point end = Clock::now();
        if (result != OPOS_SUCCESS || weight != 1234) {
            throw std::runtime_error("a weight was not read");
        }
        return std::chrono::duration<double, std::micro>(end - start).count();
    }

  private:
    fixtures::TestRegistry registry_;
    std::shared_ptr<devsim::SerialLine> line_;
    std::unique_ptr<devsim::SingleCableScale> device_;
    Sink sink_;
    std::unique_ptr<IBelvaScale> scale_;
};

void BM_ReadWeightRoundTrip(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    for (int i = 0; i < 20; ++i) {  // warm up
        rig.MeasureOne();
    }
    std::vector<double> all;
    for (auto _ : state) {
        const double roundTrip = rig.MeasureOne();
        state.SetIterationTime(roundTrip / 1e6);
        all.push_back(roundTrip);
        std::this_thread::sleep_for(1ms);
    }
    bench::SetLatencyCounters(state, all);
    state.counters["wire_ms"] = bench::WireTimeMs(kRequestBytes + kAnswerBytes);
}
BENCHMARK(BM_ReadWeightRoundTrip)
    ->Arg(-1)
    ->Arg(4)
    ->ArgName("LogVerbosity")
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

void BM_IdleEnabledScaleCpu(benchmark::State& state) {
    Rig rig(-1);
    rig.MeasureOne();  // the road has been used once
    bench::MeasureIdleCpu(state, 10s);
}
BENCHMARK(BM_IdleEnabledScaleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
