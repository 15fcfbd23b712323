// The scale's ReadWeight round trip and idle CPU measured with CScale
// directly, as a plain program, so that the same measurement runs as a
// Windows program under Wine (no Google Benchmark there; the Linux figures
// through libquorvanso come from bench_scale). Built natively too, for
// comparison.
//   timing_scale [reads] [idle seconds]
// Natively the simulated scale is on a pseudo-terminal; under Wine it is on
// the device side of a COM port pair (bench/wine-scale-timing.sh maps it, and
// runs the program on an Xvfb display: the hidden window needs one).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/percentiles.h"
#include "config/device_entry.h"
#include "core/opos_numbers.h"
#include "platform/message_window.h"
#include "scale/scale.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/core/test_control_object.h"
#include "tools/devsim/scale_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kRequestBytes = 7;  // F8 01 00 00 00 00 F1
constexpr std::size_t kAnswerBytes = 13;  // F8 "000000" "01234" F1

class Rig {
  public:
    Rig() {
        const devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
        line_ = std::make_shared<devsim::SerialLine>(options);
        device_ = std::make_unique<devsim::SingleCableScale>(line_);
        device_->SetWeight(1234);
        const std::string name = "TimingScale" + std::to_string(options.comNumber);
        registry_.SaveEntry(DeviceEntry::Scale(name, 0, options.comNumber));
        registry_.SetString("SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan", "LogVerbosity", "-1");
        scale_ = std::make_unique<CScale>();
        scale_->CreateHiddenWindow();
        if (scale_->OpenService("Scale", name, controlObject_.Get()) != OPOS_SUCCESS ||
            scale_->ClaimDevice(1000) != OPOS_SUCCESS) {
            throw std::runtime_error("cannot open and claim the scale");
        }
        scale_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        int32_t enabled = 0;
        scale_->GetPropertyNumber(PIDX_DeviceEnabled, enabled);
        if (enabled != 1 || !line_->WaitForDriverOpen(true, 20s)) {
            throw std::runtime_error("cannot enable the scale");
        }
    }

    ~Rig() {
        scale_->ReleaseDevice();
        scale_->CloseService();
        scale_.reset();
    }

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

    // Pumps, sleeping in WaitForMessages, for `limit`; how many rounds.
    long IdleFor(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        long rounds = 0;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return rounds;
            }
            platform::WaitForMessages(left);
            platform::PumpPending();
            ++rounds;
        }
    }

  private:
    fixtures::TestRegistry registry_;
    std::shared_ptr<devsim::SerialLine> line_;
    std::unique_ptr<devsim::SingleCableScale> device_;
    fixtures::TestControlObject controlObject_;
    std::unique_ptr<CScale> scale_;
};

}  // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 300;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    try {
        Rig rig;
        for (int i = 0; i < 10; ++i) {
            rig.MeasureOne();
        }
        std::vector<double> roundTrips;
        for (int i = 0; i < reads; ++i) {
            roundTrips.push_back(rig.MeasureOne());
            std::this_thread::sleep_for(1ms);
        }
        std::printf(
            "ReadWeight round trip, %d reads (wire time of request and answer at 9600 "
            "baud %.2f ms): median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
            reads, bench::WireTimeMs(kRequestBytes + kAnswerBytes),
            bench::Quantile(roundTrips, 0.5), bench::Quantile(roundTrips, 0.9),
            bench::Quantile(roundTrips, 0.99), bench::Quantile(roundTrips, 1.0));
        std::fflush(stdout);

        const double cpuBefore = bench::ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        const long rounds = rig.IdleFor(std::chrono::seconds(idleSeconds));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
        std::printf(
            "idle enabled scale over %.1f s: process CPU %.1f ms = %.3f %% of one core "
            "(%ld pump rounds)\n",
            elapsed, cpu * 1e3, 100.0 * cpu / elapsed, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "timing_scale: %s\n", error.what());
        return 1;
    }
    return 0;
}
