// Trace log throughput at verbosity 5, every line flushed, next to spdlog's
// synchronous file sink flushing every line, on the same lines and the same
// kind of file. "end-to-end" runs from the first Log call until every line is
// in the file; "caller" is what the logging threads themselves spend.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/log.h"

namespace {

std::filesystem::path BenchDir() {
    auto dir = std::filesystem::temp_directory_path() / "quorvan-log-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// A realistic mix: entry/exit lines, details and data dumps of a scan.
const std::vector<std::string>& Lines() {
    static const std::vector<std::string> lines = {
        ">>> DataCallback",
        "    | Data:   <STX>c012345678905<ETX>",
        "    - Port[COM3]Read: <STX>c012345678905<ETX>",
        ">>> ProcessDataEvent",
        "    | Sendind ACK...",
        ">>> WriteData",
        "    | ComPort: 3 Write: <ACK>",
        "<<< WriteData",
        "    | About to try to enqueue event",
        "<<< ProcessDataEvent",
    };
    return lines;
}

constexpr int kLinesPerRun = 20000;

void BM_QuorvanLog(benchmark::State& state) {
    const auto path = BenchDir() / "quorvan.log";
    std::filesystem::remove(path);
    CFileLog log(path.string());
    log.SetVerbosity(5);
    const auto& lines = Lines();
    double callerSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLinesPerRun; ++i) {
            log.Log(4, "CScanner", lines[static_cast<std::size_t>(i) % lines.size()]);
        }
        callerSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        log.WaitUntilWritten();
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerRun);
    state.counters["caller_ns_per_line"] =
        callerSeconds * 1e9 / static_cast<double>(state.iterations() * kLinesPerRun);
}
BENCHMARK(BM_QuorvanLog)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpdlogSyncFileSink(benchmark::State& state) {
    const auto path = BenchDir() / "spdlog.log";
    std::filesystem::remove(path);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string());
    spdlog::logger logger("CScanner", sink);
    logger.set_level(spdlog::level::trace);
    logger.flush_on(spdlog::level::trace);  // flush every line, like the trace log
    logger.set_pattern("%m/%d/%Y %H:%M:%S.%e  %-2l  %-15n %v");
    const auto& lines = Lines();
    for (auto _ : state) {
        for (int i = 0; i < kLinesPerRun; ++i) {
            logger.info(lines[static_cast<std::size_t>(i) % lines.size()]);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerRun);
}
BENCHMARK(BM_SpdlogSyncFileSink)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
