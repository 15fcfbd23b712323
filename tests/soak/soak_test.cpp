// The soak: the scanner service object driven for minutes by everything that
// went wrong once — a device cut off in the middle of a frame, a remote tool
// that connects, commands and drops at random, a tool that stops reading, a
// registry file rewritten under the readers, and a flood of input the
// application does not take — and the scale silent and back again. Each scenario checks that
// nothing is lost or wrong; the summary gives what each measured and the process's memory, threads
// and descriptors at the start and at the end. Not part of
// ./run.sh test: ./run.sh soak runs it (about ten minutes).
//
//   quorvan_soak                      every scenario
//   quorvan_soak --try-claim <name>   helper: can this process take the claim?
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/com_port.h"
#include "comm/comm_arbiter.h"
#include "core/opos_event_queue.h"
#include "core/vgx_format.h"
#include "platform/late_threads.h"
#include "platform/named_mutex.h"
#include "platform/registry_store.h"
#include "platform/serial_port.h"
#include "platform/socket_api.h"
#include "tests/fixtures/claim_probe.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/own_usb_ports.h"
#include "tests/unit/scale/scale_harness.h"
#include "tests/unit/scanner/scanner_harness.h"
#include "tools/devsim/scale_sim.h"
#include "tools/devsim/stx_scanner.h"

namespace {

using namespace scannertest;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------ the summary

struct Resources {
    long rssKb = 0;
    std::size_t threads = 0;
    std::size_t descriptors = 0;
};

std::size_t EntriesIn(const char* directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

long RssKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

Resources Measure() {
    g_Log.WaitUntilWritten();
    return {RssKb(), EntriesIn("/proc/self/task"), EntriesIn("/proc/self/fd")};
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<std::string>& SummaryLines() {
    static std::vector<std::string> lines;
    return lines;
}

void Report(const std::string& line) {
    SummaryLines().push_back(line);
    std::printf("    %s\n", line.c_str());
    std::fflush(stdout);
}

std::string Seconds(Clock::time_point since) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  std::chrono::duration<double>(Clock::now() - since).count());
    return text;
}

// ------------------------------------------------------------ helpers

using fixtures::AnotherProcessClaims;

using fixtures::FreePort;
using ToolSocket = fixtures::LoopbackSocket;  // a plain socket of the soak's remote tool

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ------------------------------------------------------------ the scenarios

// 200 rounds: the device is cut off in the middle of a frame (half by a
// disable and enable of the application, half by an unplug and the
// reconnection that follows the replug), the rest of that frame arrives on
// the new channel, then a whole label. Every label must arrive exactly as
// sent, and every frame get its two ACKs.
TEST(Soak, DeviceCutOffInTheMiddleOfAFrame) {
    const auto start = Clock::now();
    Line line;
    fixtures::OwnUsbPorts usb({line.com});
    devsim::StxScannerOptions options;
    options.waitForAcks = true;
    devsim::SerialScanner device(line.line, options);
    Harness h;
    h.SetService(RegistryValues::LogVerbosity, "1");
    h.Configure("QS-2300", 1, line.com);
    h.SetDevice(RegistryValues::FirstPosUsbUnit, std::to_string(line.com));
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    std::vector<Scan> scans;
    RecordScans(h, scans);
    constexpr int kRounds = 200;
    int wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string partial =
            "\x02"
            "bCUT" +
            std::to_string(round);
        ASSERT_TRUE(device.SendRaw(partial));
        ASSERT_TRUE(fixtures::PumpUntil([&] {
            return g_CommArbiter.Router(line.com).BufferedBytes() >= partial.size();
        })) << "round "
            << round;
        if (round % 2 == 0) {
            h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 0);
            h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
            ASSERT_EQ(h.scanner->GetResultCode(), OPOS_SUCCESS) << "round " << round;
        } else {
            device.Unplug();
            ASSERT_TRUE(fixtures::PumpUntil([&] {
                return !line.line->DriverOpen().value_or(true);
            })) << "round "
                << round;
            ASSERT_TRUE(device.Plug());
            ASSERT_TRUE(fixtures::PumpUntil(
                [&] {
                    return h.Number(PIDX_DeviceEnabled) == 1 &&
                           line.line->DriverOpen().value_or(false);
                },
                std::chrono::seconds(30)))
                << "round " << round << ": not reconnected";
        }
        ASSERT_TRUE(device.SendRaw("REST\x03"));
        const std::string label = "LABEL" + std::to_string(round);
        ASSERT_TRUE(device.ScanWithIdentifier(label, 'b')) << "round " << round;
        ASSERT_TRUE(fixtures::PumpUntil([&] {
            return scans.size() == static_cast<std::size_t>(round + 1);
        })) << "round "
            << round;
        if (scans.back().data != label) {
            ++wrong;
            ADD_FAILURE() << "round " << round << ": got " << scans.back().data;
        }
    }
    ASSERT_TRUE(device.WaitForAllAcks(std::chrono::seconds(10)));
    const auto missing = device.FramesMissingAcks();
    EXPECT_TRUE(missing.empty()) << missing.size() << " frames without their two ACKs";
    EXPECT_EQ(device.StrayAcks(), 0u);
    EXPECT_EQ(scans.size(), static_cast<std::size_t>(kRounds));
    Report("cut-off frames: " + std::to_string(kRounds) + " rounds (" +
           std::to_string(kRounds / 2) + " disable/enable, " + std::to_string(kRounds / 2) +
           " unplug/replug), " + std::to_string(scans.size()) + " labels delivered, " +
           std::to_string(wrong) + " wrong, " + std::to_string(missing.size()) +
           " frames short of two ACKs, " + Seconds(start));
}

// 1,000 connections of a tool that sends "c" or "o" at random and drops the
// connection, half of the time without waiting for the answer. After each,
// another process can take the claim exactly when the last command was "c".
TEST(Soak, HostileToolClosingAndOpeningAtRandom) {
    const auto start = Clock::now();
    COposServiceObject::SetPauseLimitForTests(5);
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    const uint16_t servicePort = FreePort();
    h.SetService(RegistryValues::LogVerbosity, "1");
    h.SetService(RegistryValues::VGXEnabled, "1");
    h.SetService(RegistryValues::VGXServerIP, "127.0.0.1");
    h.SetService(RegistryValues::VGXServerPort, std::to_string(servicePort));
    h.SetService(RegistryValues::VGXClientIP, "127.0.0.1");
    h.SetService(RegistryValues::VGXClientPort, std::to_string(FreePort()));  // nobody there
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    const std::string mutexName = h.scanner->GetMutexName();
    std::mt19937 random(20261215);
    char last = 'o';  // no "c" yet: the application holds the claim
    int wrong = 0;
    int dropped = 0;
    constexpr int kCycles = 1000;
    for (int cycle = 0; cycle <= kCycles; ++cycle) {
        // The server serves the next tool only once the last command is over:
        // its greeting is the sign.
        std::unique_ptr<ToolSocket> tool;
        std::string received;
        ASSERT_TRUE(fixtures::PumpUntil(
            [&] {
                if (!tool) {
                    tool = std::make_unique<ToolSocket>();
                    if (!tool->Connect(servicePort)) {
                        tool.reset();
                        return false;
                    }
                }
                tool->ReadAvailable(received);
                return !received.empty();
            },
            std::chrono::seconds(30)))
            << "cycle " << cycle << ": the service channel did not serve";
        const bool claimable = AnotherProcessClaims(mutexName);
        if (claimable != (last == 'c')) {
            ++wrong;
            ADD_FAILURE() << "cycle " << cycle << ": last command " << last << ", another process "
                          << (claimable ? "could" : "could not") << " claim";
        }
        if (cycle == kCycles) {
            break;
        }
        last = random() % 2 == 0 ? 'c' : 'o';
        ASSERT_EQ(platform::SendBytes(tool->Get(), &last, 1), 1);
        if (random() % 2 == 0) {
            ++dropped;  // gone before the answer
            continue;
        }
        const std::string succeeded =
            last == 'c' ? vgxtext::kCloseSucceeded : vgxtext::kOpenSucceeded;
        const std::string failed = last == 'c' ? vgxtext::kCloseFailed : vgxtext::kOpenFailed;
        ASSERT_TRUE(fixtures::PumpUntil(
            [&] {
                tool->ReadAvailable(received);
                return EndsWith(received, succeeded) || EndsWith(received, failed);
            },
            std::chrono::seconds(30)))
            << "cycle " << cycle << ": no answer to " << last;
    }
    COposServiceObject::SetPauseLimitForTests(-1);
    Report("hostile tool: " + std::to_string(kCycles) + " connections (" + std::to_string(dropped) +
           " dropped before the answer), " + std::to_string(wrong) +
           " times the claim did not follow the last command, " + Seconds(start));
    EXPECT_EQ(wrong, 0);
}

// A tool that accepts the report channel and connects to the service channel
// and then reads nothing, while the driver writes far more than the sockets
// hold: no write waits, and ReleaseDevice takes under 2 s.
TEST(Soak, ToolThatNeverReads) {
    const auto start = Clock::now();
    COposServiceObject::SetPauseLimitForTests(5);
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    ToolSocket reportListener;
    reportListener.ShrinkReceiveBuffer();
    const uint16_t reportPort = reportListener.Listen();
    const uint16_t servicePort = FreePort();
    h.SetService(RegistryValues::LogVerbosity, "1");
    h.SetService(RegistryValues::VGXEnabled, "1");
    h.SetService(RegistryValues::VGXServerIP, "127.0.0.1");
    h.SetService(RegistryValues::VGXServerPort, std::to_string(servicePort));
    h.SetService(RegistryValues::VGXClientIP, "127.0.0.1");
    h.SetService(RegistryValues::VGXClientPort, std::to_string(reportPort));
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    ToolSocket service;
    service.ShrinkReceiveBuffer();
    ASSERT_TRUE(fixtures::PumpUntil([&] { return service.Connect(servicePort); }));
    ToolSocket report(accept(reportListener.Get(), nullptr, nullptr));
    // 12.8 MB for each channel from another thread, as readers and the
    // remote thread write.
    std::atomic<bool> written{false};
    const auto writeStart = Clock::now();
    std::thread writer([&] {
        const std::string text(64 * 1024, 'w');
        for (int i = 0; i < 200; ++i) {
            g_CommArbiter.SendVGXReportChannel(text);
            g_CommArbiter.SendVGXServiceChannel(text);
        }
        written = true;
    });
    const bool wroteInTime = fixtures::PumpUntil([&] { return written.load(); });
    const double writeSeconds = std::chrono::duration<double>(Clock::now() - writeStart).count();
    if (!wroteInTime) {
        service.Close();
        report.Close();
    }
    writer.join();
    EXPECT_TRUE(wroteInTime) << "a write waited for a tool that does not read";
    const auto releaseStart = Clock::now();
    EXPECT_EQ(h.scanner->ReleaseDevice(), OPOS_SUCCESS);
    const double releaseSeconds =
        std::chrono::duration<double>(Clock::now() - releaseStart).count();
    EXPECT_LT(releaseSeconds, 2.0) << "ReleaseDevice waited for the tool";
    COposServiceObject::SetPauseLimitForTests(-1);
    char text[160];
    std::snprintf(text, sizeof text,
                  "tool that never reads: 2 x 12.8 MB written in %.2f s, ReleaseDevice %.3f s, ",
                  writeSeconds, releaseSeconds);
    Report(text + Seconds(start));
}

// A writer rewrites the registry file every 5 ms while four threads, each
// with a scanner of its own, open and close it: OpenService answers only 0
// (or 403 where a read failed), never anything else, and never hangs.
TEST(Soak, RegistryRewrittenWhileFourThreadsOpenAndClose) {
    const auto start = Clock::now();
    Harness setup;  // the device entry and the service-wide key
    setup.SetService(RegistryValues::LogVerbosity, "1");
    setup.Configure("QS-2300", 1, fixtures::ComNumberWithoutDevice());
    const std::string deviceName = setup.DeviceKey().substr(setup.DeviceKey().rfind('\\') + 1);
    constexpr auto kDuration = std::chrono::seconds(45);
    std::atomic<bool> running{true};
    std::atomic<long> rewrites{0};
    std::thread rewriter([&] {
        for (int i = 0; running; ++i) {
            platform::registry::WriteString(ServiceKey(), "RZ314Handling", std::to_string(i % 2));
            ++rewrites;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::atomic<long> opens{0};
    std::atomic<long> configErrors{0};
    std::atomic<long> others{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&] {
            fixtures::TestControlObject events;
            auto scanner = std::make_unique<CScanner>();
            scanner->CreateHiddenWindow();
            const auto until = Clock::now() + kDuration;
            while (Clock::now() < until) {
                const int32_t rc =
                    scanner->OpenService(RegistryKeys::Scanner, deviceName, events.Get());
                ++(rc == OPOS_SUCCESS ? opens : rc == OPOS_ORS_CONFIG ? configErrors : others);
                if (scanner->CloseService() != OPOS_SUCCESS) {
                    ++others;
                }
            }
            scanner.reset();
        });
    }
    for (auto& user : users) {
        user.join();
    }
    running = false;
    rewriter.join();
    Report("registry rewritten every 5 ms (" + std::to_string(rewrites.load()) +
           " rewrites): " + std::to_string(opens.load()) + " opens answered 0, " +
           std::to_string(configErrors.load()) + " answered 403, " + std::to_string(others.load()) +
           " anything else, " + Seconds(start));
    EXPECT_EQ(others.load(), 0);
    EXPECT_GT(opens.load(), 0);
}

// 50,000 frames while the application has data events off: the queue keeps
// the oldest 1,000, one error event tells of the rest, the memory stays flat
// and the CPU per frame bounded. The frames are written straight to the line
// (no simulator bookkeeping in the process's memory); the driver's ACKs tell
// when every frame has been handled.
TEST(Soak, FloodWithDataEventsOff) {
    const auto start = Clock::now();
    Line line;
    Harness h;
    h.SetService(RegistryValues::LogVerbosity, "1");
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    h.scanner->SetPropertyNumber(PIDX_DataEventEnabled, 0);
    constexpr int kFrames = 50000;
    constexpr int kWarmUp = 5000;
    const auto acks = [&](std::size_t frames) {
        return line.line->WaitForReceived(
            [frames](const std::string& r) {
                return static_cast<std::size_t>(std::count(r.begin(), r.end(), '\x06')) >=
                       2 * frames;
            },
            std::chrono::seconds(120));
    };
    const double cpuBefore = CpuSeconds();
    long rssWarm = 0;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(line.line->Write("\x02"
                                   "bFLOOD" +
                                       std::to_string(i) + "\x03",
                                   "flood"),
                  devsim::SerialLine::WriteOutcome::kSent);
        if (i + 1 == kWarmUp) {
            ASSERT_TRUE(acks(kWarmUp));
            rssWarm = RssKb();
        }
    }
    ASSERT_TRUE(acks(kFrames)) << "not every frame was handled";
    ASSERT_TRUE(h.WaitForEvents(1));
    const long rssEnd = RssKb();
    const double cpu = CpuSeconds() - cpuBefore;
    const auto fired = h.controlObject.Fired();
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired.at(0).method, "SOError");
    EXPECT_EQ(h.Number(PIDX_DataCount), static_cast<int32_t>(COposEventQueue::kMaxQueuedEvents));
    const long growthKb = rssEnd - rssWarm;
    EXPECT_LT(growthKb, 1024) << "memory grew with the flood";
    const double usPerFrame = cpu * 1e6 / kFrames;
    EXPECT_LT(usPerFrame, 1000.0) << "CPU per frame";
    char text[220];
    std::snprintf(text, sizeof text,
                  "flood with data events off: %d frames, %d queued, %zu event(s) fired, RSS %ld "
                  "kB after %d frames and %ld kB after all (%+ld kB), CPU %.1f us per frame, ",
                  kFrames, h.Number(PIDX_DataCount), fired.size(), rssWarm, kWarmUp, rssEnd,
                  growthKb, usPerFrame);
    Report(text + Seconds(start));
}

// 50 rounds of a scale that goes silent (a cable pulled while the application
// polls with Timeout 50) for 20 to 60 reads and comes back answering within
// 0 to 20 ms; every fifth round the application also disables and enables
// it while it is silent. Every read after its return must have its weight
// within Timeout 3000. The summary gives the reads and the weight requests
// the first read after a return needed (the answers owed to the silent reads
// of the last second are dropped, one request each).
TEST(Soak, ScaleSilentAndBack) {
    const auto start = Clock::now();
    Line line;
    devsim::SingleCableScale device(line.line);
    scaletest::Harness h;
    h.SetService(RegistryValues::LogVerbosity, "1");
    h.Configure(0, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    std::mt19937 random(24);
    constexpr int kRounds = 50;
    constexpr int kReadsAfterReturn = 3;
    int silentReads = 0;
    int readsAfterReturn = 0;
    int answered = 0;
    std::size_t mostRequests = 0;
    std::size_t allFirstRequests = 0;
    for (int round = 0; round < kRounds; ++round) {
        device.SetSilent(true);
        const int silent = std::uniform_int_distribution<int>(20, 60)(random);
        for (int read = 0; read < silent; ++read) {
            int32_t weight = -1;
            ASSERT_EQ(h.scale->ReadWeight(weight, 50), OPOS_E_TIMEOUT) << "round " << round;
            ++silentReads;
        }
        if (round % 5 == 4) {
            h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 0);
            h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
            ASSERT_EQ(h.scale->GetResultCode(), OPOS_SUCCESS) << "round " << round;
        }
        const auto weight = static_cast<std::uint32_t>(1000 + round);
        device.SetWeight(weight);
        device.SetAnswerDelay(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(random)));
        device.SetSilent(false);
        for (int read = 0; read < kReadsAfterReturn; ++read) {
            device.ClearRequests();
            int32_t got = -1;
            const int32_t rc = h.scale->ReadWeight(got, 3000);
            ++readsAfterReturn;
            if (rc == OPOS_SUCCESS && got == static_cast<int32_t>(weight)) {
                ++answered;
            } else {
                ADD_FAILURE() << "round " << round << ", read " << read
                              << " after the return: " << rc << ", weight " << got;
            }
            const std::size_t requests = device.CountOf(devsim::wire::ScaleCommand::kWeightPounds);
            mostRequests = std::max(mostRequests, requests);
            if (read == 0) {
                allFirstRequests += requests;
            }
        }
    }
    EXPECT_EQ(answered, readsAfterReturn);
    char text[300];
    std::snprintf(text, sizeof text,
                  "scale silent and back: %d rounds, %d silent reads, %d reads after a return, "
                  "%d answered, %d unanswered; weight requests of the first read after a return "
                  "%.1f on average, of any read at most %zu, ",
                  kRounds, silentReads, readsAfterReturn, answered, readsAfterReturn - answered,
                  static_cast<double>(allFirstRequests) / kRounds, mostRequests);
    Report(text + Seconds(start));
}

}  // namespace

int main(int argc, char** argv) {
    if (fixtures::IsClaimProbe(argc, argv)) {
        return fixtures::RunClaimProbe(argv);
    }
    testing::InitGoogleTest(&argc, argv);
    const Resources before = Measure();
    const auto start = Clock::now();
    {
        // What every process that uses the library keeps for its life once it
        // has used it: the apartment of this thread, the block of COM numbers
        // of the test fixtures. Made before the baseline, so that only what a
        // scenario leaves behind counts.
        Line line;
        Harness warmUp;
    }
    const Resources baseline = Measure();
    const int failed = RUN_ALL_TESTS();
    // Let reconnection and socket threads that were ending finish.
    platform::late_threads::WaitForAll(std::chrono::seconds(5));
    const Resources after = Measure();
    std::printf("\n==== soak summary (%s)\n", Seconds(start).c_str());
    for (const std::string& line : SummaryLines()) {
        std::printf("  %s\n", line.c_str());
    }
    std::printf("  process at start: RSS %ld kB, %zu threads, %zu descriptors\n", before.rssKb,
                before.threads, before.descriptors);
    std::printf("  after the warm-up: RSS %ld kB, %zu threads, %zu descriptors\n", baseline.rssKb,
                baseline.threads, baseline.descriptors);
    std::printf("  at the end:        RSS %ld kB, %zu threads, %zu descriptors\n", after.rssKb,
                after.threads, after.descriptors);
    const bool leaked =
        after.threads > baseline.threads || after.descriptors > baseline.descriptors;
    if (leaked) {
        std::printf("  LOSS: threads or descriptors were left behind\n");
    }
    std::printf("  %s\n", failed == 0 && !leaked ? "PASSED" : "FAILED");
    return failed == 0 && !leaked ? 0 : 1;
}
