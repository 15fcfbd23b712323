// The scanner's scan-to-SOData latency and idle CPU measured with CScanner
// directly, as a plain program, so that the same measurement runs as a
// Windows program under Wine (no Google Benchmark there; the Linux figures
// through libquorvanso come from bench_scanner). Built natively too, for
// comparison.
//   timing_scanner [frames] [idle seconds]
// Natively the simulated scanner is a pseudo-terminal; under Wine it is the
// device side of a COM port pair (bench/wine-scanner-timing.sh maps it, and
// runs the program on an Xvfb display: the hidden window needs one).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "bench/percentiles.h"
#include "core/opos_numbers.h"
#include "platform/message_window.h"
#include "scanner/scanner.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/core/test_control_object.h"
#include "tools/devsim/serial_line.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kFrame = std::string("\x02") + "c012345678905" + "\x03";

double ProcessCpuSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& time) {
        return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

class Rig {
  public:
    Rig() {
        const devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
        line_ = std::make_shared<devsim::SerialLine>(options);
        const std::string device = "TimingScanner" + std::to_string(options.comNumber);
        const std::string key = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\" + device;
        registry_.SetString(key, "Model", "QS-2300");
        registry_.SetString(key, "Scanner Version", "1");
        registry_.SetString(key, "Serial Port", std::to_string(options.comNumber));
        registry_.SetString("SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan", "LogVerbosity", "-1");

        controlObject_.OnEvent([this](const fixtures::FiredEvent& event) {
            if (event.method == "SOData") {
                lastEvent_ = Clock::now();
                ++events_;
                scanner_->GetPropertyString(PIDXScan_ScanData, lastData_);
                scanner_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
            }
        });
        scanner_ = std::make_unique<CScanner>();
        scanner_->CreateHiddenWindow();
        if (scanner_->OpenService("Scanner", device, controlObject_.Get()) != OPOS_SUCCESS ||
            scanner_->ClaimDevice(1000) != OPOS_SUCCESS) {
            throw std::runtime_error("cannot open and claim the scanner");
        }
        scanner_->SetPropertyNumber(PIDXScan_DecodeData, 1);
        scanner_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        scanner_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        int32_t enabled = 0;
        scanner_->GetPropertyNumber(PIDX_DeviceEnabled, enabled);
        if (enabled != 1 || !line_->WaitForDriverOpen(true, 20s)) {
            throw std::runtime_error("cannot enable the scanner");
        }
    }

    ~Rig() {
        scanner_->ReleaseDevice();
        scanner_->CloseService();
        scanner_.reset();
    }

    // Pumps, sleeping in WaitForMessages, until `events` data events or `limit`.
    long PumpUntilEvents(long events, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        long rounds = 0;
        while (events_ < events) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            platform::WaitForMessages(left);
            platform::PumpPending();
            ++rounds;
        }
        return rounds;
    }

    double MeasureOne() {
        line_->Write(kFrame.substr(0, kFrame.size() - 1), "frame");
        std::this_thread::sleep_for(1ms);
        const long before = events_;
        const Clock::time_point written = Clock::now();
        line_->Write(kFrame.substr(kFrame.size() - 1), "ETX");
        PumpUntilEvents(before + 1, 20s);
        if (events_ != before + 1 || lastData_ != "012345678905") {
            throw std::runtime_error("a scan did not arrive");
        }
        return std::chrono::duration<double, std::micro>(lastEvent_ - written).count();
    }

  private:
    fixtures::TestRegistry registry_;
    std::shared_ptr<devsim::SerialLine> line_;
    fixtures::TestControlObject controlObject_;
    std::unique_ptr<CScanner> scanner_;
    long events_ = 0;
    Clock::time_point lastEvent_;
    std::string lastData_;
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    try {
        Rig rig;
        for (int i = 0; i < 10; ++i) {
            rig.MeasureOne();
        }
        std::vector<double> latencies;
        for (int i = 0; i < frames; ++i) {
            latencies.push_back(rig.MeasureOne());
            std::this_thread::sleep_for(2ms);
        }
        std::printf("scan-to-SOData latency, %d frames of %zu bytes (wire time at 9600 baud "
                    "%.2f ms): median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
                    frames, kFrame.size(), bench::WireTimeMs(kFrame.size()),
                    bench::Quantile(latencies, 0.5), bench::Quantile(latencies, 0.9),
                    bench::Quantile(latencies, 0.99), bench::Quantile(latencies, 1.0));
        std::fflush(stdout);

        const double cpuBefore = ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        const long rounds = rig.PumpUntilEvents(1L << 30, std::chrono::seconds(idleSeconds));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        std::printf("idle enabled scanner over %.1f s: process CPU %.1f ms = %.3f %% of one core "
                    "(%ld pump rounds)\n",
                    elapsed, cpu * 1e3, 100.0 * cpu / elapsed, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "timing_scanner: %s\n", error.what());
        return 1;
    }
    return 0;
}
