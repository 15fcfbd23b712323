// Feeds arbitrary device bytes, cut into arbitrary blocks, through a router
// with the registrations of a single-cable port and of a plain serial port,
// and checks what comes out: every frame starts with a registered start,
// ends with one of its stop characters, and contains no earlier stop of its
// start; the buffer never exceeds its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/data_parsing.h"

namespace {

struct Pair {
    uint8_t start;
    uint8_t stop;
};

constexpr Pair kSingleCable[] = {{0xF3, 0xF1}, {0x01, 0x03}, {0xF8, 0xF1}, {0x18, 0x03}};
constexpr Pair kPlainSerial[] = {{0x02, 0x03}, {0x01, 0x03}, {0x01, 0x05}};

const Pair* g_Pairs = nullptr;
std::size_t g_PairCount = 0;

bool IsStopOf(uint8_t start, uint8_t byte) {
    for (std::size_t i = 0; i < g_PairCount; ++i) {
        if (g_Pairs[i].start == start && g_Pairs[i].stop == byte) {
            return true;
        }
    }
    return false;
}

int32_t CheckFrame(void*, std::string frame, int32_t flag) {
    if (flag != kDeviceData || frame.size() < 2) {
        std::abort();
    }
    const auto start = static_cast<uint8_t>(frame.front());
    if (!IsStopOf(start, static_cast<uint8_t>(frame.back()))) {
        std::abort();
    }
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        if (IsStopOf(start, static_cast<uint8_t>(frame[i]))) {
            std::abort();  // the frame should have ended here
        }
    }
    return frame.size() % 7 == 0 ? kStopReading : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // First byte: which port layout, and whether one shared pair is removed.
    const bool singleCable = (data[0] & 1) != 0;
    g_Pairs = singleCable ? kSingleCable : kPlainSerial;
    g_PairCount = singleCable ? std::size(kSingleCable) : std::size(kPlainSerial);
    CDataParsing router;
    for (std::size_t i = 0; i < g_PairCount; ++i) {
        router.AddDevice(g_Pairs[i].start, g_Pairs[i].stop, nullptr, &CheckFrame);
    }
    if ((data[0] & 2) != 0) {
        router.AddDevice(0x01, 0x03, nullptr, &CheckFrame);  // a second owner of one pair
        router.RemoveDevice(0x01, 0x03);
    }
    // Then: a block length byte followed by that many bytes, repeatedly.
    std::size_t at = 1;
    while (at < size) {
        const std::size_t length = data[at++] % 64;
        const std::size_t take = length < size - at ? length : size - at;
        DataCallback(&router, std::string(reinterpret_cast<const char*>(data + at), take));
        at += take;
        if (router.BufferedBytes() > CDataParsing::kMaxBufferedBytes) {
            std::abort();
        }
    }
    return 0;
}
