// The scanner as an application sees it, through libquorvanso on a simulated
// plain RS-232 scanner (tools/devsim) on a pseudo-terminal:
//
// BM_ScanToSOData: from the moment the simulator writes the last byte of a
//   scan frame (STX 'c' 12 digits ETX) to the moment the application's SOData
//   is called on its thread, which waits for the event in poll() on the
//   apartment's descriptor. The application reads ScanData and sets
//   DataEventEnabled again inside SOData, as POS applications do. A
//   pseudo-terminal delivers at once, so this is the driver's own delay; a
//   real line adds the frame's wire time at 9600 baud, given next to it
//   (wire_ms). Goal: p99 under 2 ms. The argument is the trace verbosity
//   (LogVerbosity): -1 no trace, 4 the entry/exit and detail lines.
//
// BM_IdleEnabledScannerCpu: the CPU time of the whole process (every thread:
//   the port's reader, the event delivery thread, the log writer) while the
//   device is claimed and enabled and nothing is scanned for 10 s, the
//   application blocked in poll() on the apartment's descriptor. Goal: under
//   0.1 % of one core.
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
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tools/devsim/serial_line.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kFrame = std::string("\x02") + "c012345678905" + "\x03";

class App : public IOposEventSink {
  public:
    IBelvaScanner* scanner = nullptr;
    long events = 0;
    Clock::time_point lastEvent;
    std::string lastData;

    bool SOData(int32_t) override {
        lastEvent = Clock::now();
        ++events;
        lastData = scanner->GetPropertyString(PIDXScan_ScanData);
        scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        return true;
    }
    bool SODirectIO(int32_t, int32_t&, std::string&) override { return true; }
    bool SOError(int32_t, int32_t, int32_t, int32_t&) override { return true; }
    bool SOStatusUpdate(int32_t) override { return true; }
    bool SOOutputComplete(int32_t) override { return true; }
};

// The registry entry, the simulated line and an enabled scanner whose events
// come to the calling thread.
class Rig {
  public:
    explicit Rig(int logVerbosity) {
        const devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
        line_ = std::make_shared<devsim::SerialLine>(options);
        const std::string key = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\BenchScanner";
        registry_.SetString(key, "Model", "QS-2300");
        registry_.SetString(key, "Scanner Version", "1");
        registry_.SetString(key, "Serial Port", std::to_string(options.comNumber));
        registry_.SetString("SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan", "LogVerbosity",
                            std::to_string(logVerbosity));
        std::string why;
        scanner_ = quorvanso::CreateScanner("Quorvan.Opos.Scanner", &why);
        if (!scanner_) {
            throw std::runtime_error(why);
        }
        app_.scanner = scanner_.get();
        if (scanner_->OpenService("Scanner", "BenchScanner", &app_) != OPOS_SUCCESS ||
            scanner_->ClaimDevice(1000) != OPOS_SUCCESS) {
            throw std::runtime_error("cannot open and claim the scanner");
        }
        scanner_->SetPropertyNumber(PIDXScan_DecodeData, 1);
        scanner_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        scanner_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        if (scanner_->GetPropertyNumber(PIDX_DeviceEnabled) != 1 ||
            !line_->WaitForDriverOpen(true, 20s)) {
            throw std::runtime_error("cannot enable the scanner");
        }
    }

    ~Rig() {
        scanner_->ReleaseDevice();
        scanner_->CloseService();
        scanner_.reset();
    }

    // Pumps the apartment until the application has seen `events` data
    // events (or `limit` passes).
    void PumpUntilEvents(long events, std::chrono::milliseconds limit) {
        bench::PumpApartmentUntil([&] { return app_.events >= events; }, limit);
    }

    // One frame; its latency in microseconds. The last byte follows the rest
    // after about one byte's wire time, so the reader waits for it as on a
    // real line.
    double MeasureOne() {
        line_->Write(kFrame.substr(0, kFrame.size() - 1), "frame");
        std::this_thread::sleep_for(1ms);
        const long before = app_.events;
        const Clock::time_point written = Clock::now();
        line_->Write(kFrame.substr(kFrame.size() - 1), "ETX");
        PumpUntilEvents(before + 1, 20s);
        if (app_.events != before + 1 || app_.lastData != "012345678905") {
            throw std::runtime_error("a scan did not arrive");
        }
        return std::chrono::duration<double, std::micro>(app_.lastEvent - written).count();
    }

  private:
    fixtures::TestRegistry registry_;
    std::shared_ptr<devsim::SerialLine> line_;
    App app_;
    std::unique_ptr<IBelvaScanner> scanner_;
};

void BM_ScanToSOData(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    for (int i = 0; i < 20; ++i) {  // warm up (first port reads, allocations)
        rig.MeasureOne();
    }
    std::vector<double> all;
    for (auto _ : state) {
        const double latency = rig.MeasureOne();
        state.SetIterationTime(latency / 1e6);
        all.push_back(latency);
        std::this_thread::sleep_for(2ms);
    }
    bench::SetLatencyCounters(state, all);
    state.counters["wire_ms"] = bench::WireTimeMs(kFrame.size());
}
BENCHMARK(BM_ScanToSOData)
    ->Arg(-1)
    ->Arg(4)
    ->ArgName("LogVerbosity")
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

void BM_IdleEnabledScannerCpu(benchmark::State& state) {
    Rig rig(-1);
    rig.MeasureOne();  // the road has been used once
    bench::MeasureIdleCpu(state, 10s);
}
BENCHMARK(BM_IdleEnabledScannerCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
