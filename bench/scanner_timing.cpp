// The scanner's timing measured with CScanner directly, as a plain program, so
// that the same measurement runs as a Windows program under Wine (no Google
// Benchmark there; the Linux figures through libquorvanso come from
// bench_scanner). Built natively too, for comparison.
//   timing_scanner [frames] [idle seconds]
//
// For each way the serial port can read on this platform (Windows: the
// former read time-outs and the reads that hand bytes on as they arrive; Linux
// has only the latter), one after the other in the same run, on a port of its
// own:
//   - scan-to-SOData: from the moment the simulated scanner writes the last
//     byte of a 15-byte scan frame to the moment the application's SOData
//     runs on its thread (which reads ScanData and sets DataEventEnabled
//     again). The port delivers at once, so this is the time beyond the
//     frame's wire time; a real 9600-baud line adds 15.6 ms before it.
//   - a 1,000-scan burst at line rate: every byte paced to 9600 baud, as a
//     scanner sends it; complete and in order (checked), the delay of the last
//     scan after its last byte, scans per second and the process's CPU.
//   - the same burst unpaced: the scans per second the driver sustains.
//   - an idle enabled scanner: the process's CPU over the idle time (under
//     Wine also the wineserver's, when bench/wine-scanner-timing.sh gives its
//     process id in QSO_WINESERVER_PID).
// A failed check (a scan lost, duplicated or out of order) ends the program
// with exit code 1.
//
// Natively the simulated scanner is a pseudo-terminal; under Wine it is the
// device side of a COM port pair (bench/wine-scanner-timing.sh maps two, and
// runs the program on an Xvfb display: the hidden window needs one).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/percentiles.h"
#include "core/opos_numbers.h"
#include "platform/message_window.h"
#include "platform/serial_port.h"
#include "scanner/scanner.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/core/test_control_object.h"
#include "tools/devsim/scanner_sim.h"
#include "tools/devsim/serial_line.h"
#include "tools/devsim/wire_format.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned kBaud = 9600;
constexpr std::size_t kBurstScans = 1000;
const std::string kLabel = "012345678905";
const std::string kFrame = devsim::wire::StxFrame(kLabel, devsim::Symbology::kUpcA);

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The CPU time of the wineserver whose Linux process id is in
// $QSO_WINESERVER_PID, read from its /proc entry through Wine's Z: drive;
// nullopt natively or when it cannot be read.
std::optional<double> WineserverCpuSeconds() {
#if defined(_WIN32)
    const char* pid = std::getenv("QSO_WINESERVER_PID");
    if (pid == nullptr || *pid == '\0') {
        return std::nullopt;
    }
    const std::string path = std::string("Z:\\proc\\") + pid + "\\stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return std::nullopt;
    }
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[n] = '\0';
    // After the command in parentheses: state is field 3, utime 14, stime 15.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr) {
        return std::nullopt;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2) {
        return std::nullopt;
    }
    return static_cast<double>(user + system) / 100.0;  // USER_HZ is 100 on Linux/x86
#else
    return std::nullopt;
#endif
}

struct BurstFigures {
    double scansPerSecond = 0;
    double lastScanDelayMs = 0;  // last SOData after the last byte was written
    // The process's CPU during the burst but for the simulated scanner's
    // writing thread, % of one core (the line's reader thread, which takes
    // the ACKs, stays in).
    double cpuPercent = 0;
};

struct Figures {
    std::string name;
    std::vector<double> latenciesUs;
    BurstFigures lineRate;
    BurstFigures unpaced;
    double idleSeconds = 0;
    double idleCpuMs = 0;
    std::optional<double> idleServerCpuMs;
};

// Throws unless `scans` are `labels`, once each, in order.
void CheckScans(const std::vector<std::string>& scans, const std::vector<std::string>& labels,
                const char* what) {
    if (scans.size() != labels.size()) {
        throw std::runtime_error(std::string(what) + ": " + std::to_string(scans.size()) + " of " +
                                 std::to_string(labels.size()) + " scans arrived");
    }
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (scans[i] != labels[i]) {
            throw std::runtime_error(std::string(what) + ": scan " + std::to_string(i) + " is " +
                                     scans[i] + ", expected " + labels[i]);
        }
    }
}

// An enabled scanner on a simulated line, its events coming to this thread.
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
                scans_.push_back(lastData_);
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

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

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

    // One frame; its latency in microseconds. The last byte follows the rest
    // after about one byte's wire time, so the reader waits for it as on a
    // real line.
    double MeasureOne() {
        line_->Write(kFrame.substr(0, kFrame.size() - 1), "frame");
        std::this_thread::sleep_for(1ms);
        const long before = events_;
        const Clock::time_point written = Clock::now();
        line_->Write(kFrame.substr(kFrame.size() - 1), "ETX");
        ++framesSent_;
        PumpUntilEvents(before + 1, 20s);
        if (events_ != before + 1 || lastData_ != kLabel) {
            throw std::runtime_error("a scan did not arrive");
        }
        return std::chrono::duration<double, std::micro>(lastEvent_ - written).count();
    }

    // 1,000 scans. Paced: each byte is handed over when its last bit would
    // have arrived at 9600 baud, counted from the start of the burst; the
    // writer wakes every millisecond and hands over what is due (about one
    // byte; more at once when it was late, as a receive buffer would hold
    // them). Unpaced: frame after frame as fast as the line takes them.
    BurstFigures Burst(bool paced) {
        const std::vector<std::string> labels = devsim::NumberedLabels(kBurstScans, "4", 11);
        std::string stream;
        for (const std::string& label : labels) {
            stream += devsim::wire::StxFrame(label, devsim::Symbology::kUpcA);
        }
        const std::size_t frameSize = stream.size() / labels.size();
        // The ACKs of the frames before are counted out first.
        if (!WaitForAcks(2 * framesSent_)) {
            throw std::runtime_error("ACKs of earlier frames missing");
        }
        line_->ClearReceived();
        scans_.clear();
        const long before = events_;
        const double cpuBefore = bench::ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        Clock::time_point lastWritten;
        double writerCpu = 0;
        std::thread device([&] {
            const double writerBefore = bench::ThreadCpuSeconds();
            const auto byteTime = devsim::SerialLine::WireTime(1, kBaud);
            for (std::size_t sent = 0; sent < stream.size();) {
                std::size_t due = stream.size();
                if (paced) {
                    const auto now = Clock::now();
                    due = std::min<std::size_t>(stream.size(),
                                                static_cast<std::size_t>((now - start) / byteTime));
                    if (due <= sent) {
                        // Whole milliseconds: a shorter sleep spins in the
                        // MinGW runtime and would take a core from the driver.
                        std::this_thread::sleep_for(1ms);
                        continue;
                    }
                } else {
                    due = std::min(stream.size(), sent + frameSize);
                }
                line_->Write(stream.substr(sent, due - sent), "burst");
                sent = due;
            }
            lastWritten = Clock::now();
            writerCpu = bench::ThreadCpuSeconds() - writerBefore;
        });
        PumpUntilEvents(before + static_cast<long>(kBurstScans), 5min);
        const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
        device.join();
        const char* what = paced ? "burst at line rate" : "unpaced burst";
        CheckScans(scans_, labels, what);
        // Two ACKs per frame, none lost or extra.
        framesSent_ = kBurstScans;
        const bool acked = WaitForAcks(2 * kBurstScans);
        if (!acked || Acks(line_->Received()) != 2 * kBurstScans) {
            throw std::runtime_error(std::string(what) + ": " +
                                     std::to_string(Acks(line_->Received())) + " ACKs for " +
                                     std::to_string(kBurstScans) + " frames");
        }
        BurstFigures figures;
        const double elapsed = Seconds(lastEvent_ - start);
        figures.scansPerSecond = static_cast<double>(kBurstScans) / elapsed;
        figures.lastScanDelayMs = 1e3 * Seconds(lastEvent_ - lastWritten);
        figures.cpuPercent = 100.0 * (cpu - writerCpu) / elapsed;
        return figures;
    }

  private:
    static std::size_t Acks(const std::string& received) {
        return static_cast<std::size_t>(
            std::count(received.begin(), received.end(), devsim::wire::kAck));
    }
    // Until the driver has sent `acks` ACKs since the line was last cleared.
    bool WaitForAcks(std::size_t acks) {
        return line_->WaitForReceived(
            [acks](const std::string& received) { return Acks(received) >= acks; }, 20s);
    }

    fixtures::TestRegistry registry_;
    std::shared_ptr<devsim::SerialLine> line_;
    fixtures::TestControlObject controlObject_;
    std::unique_ptr<CScanner> scanner_;
    long events_ = 0;
    Clock::time_point lastEvent_;
    std::string lastData_;
    std::vector<std::string> scans_;
    std::size_t framesSent_ = 0;  // since the line was last cleared
};

// The port's read form for the ports opened while it lives.
class ReadForm {
  public:
    explicit ReadForm(bool former) : available_(platform::SetFormerReadTimingForTests(former)) {}
    ~ReadForm() { platform::SetFormerReadTimingForTests(false); }
    ReadForm(const ReadForm&) = delete;
    ReadForm& operator=(const ReadForm&) = delete;
    bool Available() const { return available_; }

  private:
    bool available_;
};

Figures Measure(const std::string& name, int frames, int idleSeconds) {
    Figures figures;
    figures.name = name;
    std::printf("=== %s\n", name.c_str());
    std::fflush(stdout);
    Rig rig;
    for (int i = 0; i < 10; ++i) {  // warm up (first reads, allocations)
        rig.MeasureOne();
    }
    for (int i = 0; i < frames; ++i) {
        figures.latenciesUs.push_back(rig.MeasureOne());
        std::this_thread::sleep_for(2ms);
    }
    const auto& l = figures.latenciesUs;
    std::printf(
        "scan-to-SOData beyond the frame's wire time, %d frames: p50 %.2f ms, p90 %.2f "
        "ms, p99 %.2f ms, max %.2f ms\n",
        frames, bench::Quantile(l, 0.5) / 1e3, bench::Quantile(l, 0.9) / 1e3,
        bench::Quantile(l, 0.99) / 1e3, bench::Quantile(l, 1.0) / 1e3);
    std::fflush(stdout);

    figures.lineRate = rig.Burst(true);
    std::printf(
        "%zu-scan burst at line rate (bytes paced to %u baud): complete, in order, 2 "
        "ACKs each; %.1f scans/s, last scan %.2f ms after its last byte; CPU of the "
        "process less the simulator's writer %.1f %% of a core\n",
        kBurstScans, kBaud, figures.lineRate.scansPerSecond, figures.lineRate.lastScanDelayMs,
        figures.lineRate.cpuPercent);
    std::fflush(stdout);
    figures.unpaced = rig.Burst(false);
    std::printf(
        "%zu-scan burst unpaced: complete, in order, 2 ACKs each; %.0f scans/s; CPU of "
        "the process less the simulator's writer %.0f %% of a core\n",
        kBurstScans, figures.unpaced.scansPerSecond, figures.unpaced.cpuPercent);
    std::fflush(stdout);

    const double cpuBefore = bench::ProcessCpuSeconds();
    const std::optional<double> serverBefore = WineserverCpuSeconds();
    const Clock::time_point start = Clock::now();
    const long rounds = rig.PumpUntilEvents(1L << 30, std::chrono::seconds(idleSeconds));
    figures.idleSeconds = Seconds(Clock::now() - start);
    figures.idleCpuMs = 1e3 * (bench::ProcessCpuSeconds() - cpuBefore);
    const std::optional<double> serverAfter = WineserverCpuSeconds();
    if (serverBefore && serverAfter) {
        figures.idleServerCpuMs = 1e3 * (*serverAfter - *serverBefore);
    }
    std::printf(
        "idle enabled scanner over %.1f s: process CPU %.1f ms = %.3f %% of a core (%ld "
        "pump rounds)",
        figures.idleSeconds, figures.idleCpuMs, 0.1 * figures.idleCpuMs / figures.idleSeconds,
        rounds);
    if (figures.idleServerCpuMs) {
        std::printf("; wineserver %.0f ms = %.3f %% of a core", *figures.idleServerCpuMs,
                    0.1 * *figures.idleServerCpuMs / figures.idleSeconds);
    }
    std::printf("\n");
    std::fflush(stdout);
    return figures;
}

void PrintSummary(const std::vector<Figures>& all, int frames) {
    std::printf(
        "=== summary: %zu-byte scan frame, wire time %.2f ms at %u baud; %d frames, "
        "%zu-scan bursts\n",
        kFrame.size(), bench::WireTimeMs(kFrame.size()), kBaud, frames, kBurstScans);
    std::printf("%-44s", "");
    for (const Figures& f : all) {
        std::printf("%24s", f.name.c_str());
    }
    std::printf("\n");
    auto row = [&](const char* label, auto value) {
        std::printf("%-44s", label);
        for (const Figures& f : all) {
            std::printf("%24s", value(f).c_str());
        }
        std::printf("\n");
    };
    auto fixed = [](double v, int decimals) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
        return std::string(text);
    };
    const std::pair<const char*, double> quantiles[] = {
        {"scan-to-SOData beyond wire time, p50 (ms)", 0.5},
        {"                                 p90 (ms)", 0.9},
        {"                                 p99 (ms)", 0.99},
        {"                                 max (ms)", 1.0},
    };
    for (const auto& [label, q] : quantiles) {
        row(label,
            [&](const Figures& f) { return fixed(bench::Quantile(f.latenciesUs, q) / 1e3, 2); });
    }
    row("burst at line rate: scans/s",
        [&](const Figures& f) { return fixed(f.lineRate.scansPerSecond, 1); });
    row("  last scan after its last byte (ms)",
        [&](const Figures& f) { return fixed(f.lineRate.lastScanDelayMs, 2); });
    row("  CPU less the simulator (% of a core)",
        [&](const Figures& f) { return fixed(f.lineRate.cpuPercent, 1); });
    row("burst unpaced: scans/s",
        [&](const Figures& f) { return fixed(f.unpaced.scansPerSecond, 0); });
    row("  CPU less the simulator (% of a core)",
        [&](const Figures& f) { return fixed(f.unpaced.cpuPercent, 0); });
    row("idle enabled: process CPU (% of a core)",
        [&](const Figures& f) { return fixed(0.1 * f.idleCpuMs / f.idleSeconds, 3); });
    if (!all.empty() && all.front().idleServerCpuMs) {
        row("idle enabled: wineserver CPU (% of a core)", [&](const Figures& f) {
            return f.idleServerCpuMs ? fixed(0.1 * *f.idleServerCpuMs / f.idleSeconds, 3)
                                     : std::string("-");
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    try {
        // Under Wine, what the wineserver spends with no scanner open, to
        // compare the idle figures with: it serves every process of the
        // prefix (the desktop window among them).
        if (const std::optional<double> before = WineserverCpuSeconds()) {
            const Clock::time_point start = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
            const double elapsed = Seconds(Clock::now() - start);
            const double cpuMs = 1e3 * (WineserverCpuSeconds().value_or(*before) - *before);
            std::printf(
                "=== no scanner open\nwineserver over %.1f s: %.0f ms = %.3f %% of a core\n",
                elapsed, cpuMs, 0.1 * cpuMs / elapsed);
        }
        std::vector<Figures> all;
        {
            const ReadForm former(true);
            if (former.Available()) {
                all.push_back(Measure("former time-outs", frames, idleSeconds));
            } else {
                std::printf(
                    "(the port has one read form on this platform: bytes are handed on "
                    "as they arrive)\n");
            }
        }
        {
            const ReadForm current(false);
            all.push_back(Measure("reads as bytes arrive", frames, idleSeconds));
        }
        PrintSummary(all, frames);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "timing_scanner: %s\n", error.what());
        return 1;
    }
    return 0;
}
