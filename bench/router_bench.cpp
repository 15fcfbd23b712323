// Router throughput: scanner traffic fed in 32-byte blocks, as the serial
// reader delivers it. The per-byte cost must not grow with the input: the
// complexity fit should come out O(N).
#include <benchmark/benchmark.h>

#include <string>

#include "comm/data_parsing.h"

namespace {

int32_t CountFrame(void* owner, std::string, int32_t) {
    ++*static_cast<std::size_t*>(owner);
    return 0;
}

// Plain serial scanner traffic: STX, identifier, 12-digit label, ETX, with the
// statistics pair registered too and a little noise between frames.
std::string ScannerTraffic(std::size_t bytes) {
    const std::string frame = std::string("\x02") + "c012345678905" + "\x03" + "\r\n";
    std::string out;
    while (out.size() < bytes) {
        out += frame;
    }
    out.resize(bytes);
    return out;
}

void FeedInBlocks(CDataParsing& router, const std::string& input, std::size_t block) {
    for (std::size_t at = 0; at < input.size(); at += block) {
        DataCallback(&router, input.substr(at, block));
    }
}

void BM_RouterFrames(benchmark::State& state) {
    const std::string input = ScannerTraffic(static_cast<std::size_t>(state.range(0)));
    std::size_t frames = 0;
    for (auto _ : state) {
        CDataParsing router;
        router.AddDevice(0x02, 0x03, &frames, &CountFrame);
        router.AddDevice(0x01, 0x03, &frames, &CountFrame);
        FeedInBlocks(router, input, 32);
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RouterFrames)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

// One start character followed by a long run without its stop: the frame
// search must resume where it stopped, not rescan the buffer for each block.
void BM_RouterLongIncompleteFrame(benchmark::State& state) {
    const std::string input =
        std::string("\x02") + std::string(static_cast<std::size_t>(state.range(0)), 'x');
    std::size_t frames = 0;
    for (auto _ : state) {
        CDataParsing router;
        router.AddDevice(0x02, 0x03, &frames, &CountFrame);
        FeedInBlocks(router, input, 32);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RouterLongIncompleteFrame)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
