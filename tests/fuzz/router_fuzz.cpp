// Feeds arbitrary device bytes, cut into arbitrary blocks, through a router
// whose registrations change in between (pairs added and removed, a pair
// registered twice and removed once, the buffer emptied as when the port is
// opened again), and checks what comes out against a plain model of the
// framing rules:
//  - the router delivers exactly the frames the model delivers, in order;
//  - every delivered byte is one byte of the input, taken once and in order
//    (the model tracks each byte's position in the input stream);
//  - every frame starts with a registered start, ends with one of its stop
//    characters and contains no earlier stop of its start;
//  - the buffer never exceeds its bound and holds what the model holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "comm/data_parsing.h"

namespace {

struct Pair {
    uint8_t start;
    uint8_t stop;
};

// The pairs of a single-cable port and of a plain serial port; ops pick among them.
constexpr Pair kPairs[] = {{0xF3, 0xF1}, {0x01, 0x03}, {0xF8, 0xF1},
                           {0x18, 0x03}, {0x02, 0x03}, {0x01, 0x05}};

uint16_t Key(uint8_t start, uint8_t stop) {
    return static_cast<uint16_t>(start * 256 + stop);
}

// The framing rules, written for clarity: a byte of the stream with its
// position in the input.
struct Model {
    struct Byte {
        uint8_t value;
        std::size_t position;
    };
    std::vector<Byte> buffer;
    std::map<uint8_t, std::vector<uint8_t>> stops;  // per start, with repeats
    std::map<uint16_t, bool> callbacks;             // registered pairs
    std::size_t nextPosition = 0;

    void Add(Pair p) {
        stops[p.start].push_back(p.stop);
        callbacks.emplace(Key(p.start, p.stop), true);
    }
    void Remove(Pair p) {
        callbacks.erase(Key(p.start, p.stop));
        auto& list = stops[p.start];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == p.stop) {
                list.erase(it);
                break;
            }
        }
    }
    bool IsStart(uint8_t byte) const {
        const auto found = stops.find(byte);
        return found != stops.end() && !found->second.empty();
    }
    bool IsStopOf(uint8_t start, uint8_t byte) const {
        const auto found = stops.find(start);
        if (found == stops.end()) {
            return false;
        }
        for (uint8_t stop : found->second) {
            if (stop == byte) {
                return true;
            }
        }
        return false;
    }
    // Appends a block and returns the frames delivered, each with the input
    // positions of its bytes.
    std::vector<std::vector<Byte>> Feed(const std::string& block) {
        for (char c : block) {
            buffer.push_back({static_cast<uint8_t>(c), nextPosition++});
        }
        if (buffer.size() > CDataParsing::kMaxBufferedBytes) {
            buffer.erase(buffer.begin(),
                         buffer.begin() + static_cast<std::ptrdiff_t>(
                                              buffer.size() - CDataParsing::kMaxBufferedBytes));
        }
        std::vector<std::vector<Byte>> frames;
        for (;;) {
            std::size_t s = 0;
            while (s < buffer.size() && !IsStart(buffer[s].value)) {
                ++s;
            }
            if (s == buffer.size()) {
                break;
            }
            std::size_t e = s + 1;
            while (e < buffer.size() && !IsStopOf(buffer[s].value, buffer[e].value)) {
                ++e;
            }
            if (e == buffer.size()) {
                break;
            }
            std::vector<Byte> frame(buffer.begin() + static_cast<std::ptrdiff_t>(s),
                                    buffer.begin() + static_cast<std::ptrdiff_t>(e + 1));
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(e + 1));
            if (callbacks.count(Key(frame.front().value, frame.back().value)) != 0) {
                frames.push_back(std::move(frame));
            }
        }
        return frames;
    }
};

std::vector<std::string> g_Delivered;

int32_t Record(void*, std::string frame, int32_t flag) {
    if (flag != kDeviceData) {
        std::abort();
    }
    const int32_t result = frame.size() % 7 == 0 ? kStopReading : 0;  // (routing goes on)
    g_Delivered.push_back(std::move(frame));
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CDataParsing router;
    Model model;
    // Start with a port layout: the single-cable or the plain serial pairs.
    const bool singleCable = size > 0 && (data[0] & 1) != 0;
    for (std::size_t i = singleCable ? 0 : 4; i < (singleCable ? 4 : 6); ++i) {
        router.AddDevice(kPairs[i].start, kPairs[i].stop, nullptr, &Record);
        model.Add(kPairs[i]);
    }
    std::size_t lastPosition = 0;
    bool anyDelivered = false;
    // Then operations: 0b00lllll / 0b01lllll a block of l (0..63) bytes;
    // 0b10000ppp add pair p; 0b11000ppp remove pair p; 0b11111111 the port is
    // opened again (the buffer is emptied).
    std::size_t at = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        if ((op & 0x80) == 0) {
            const std::size_t length = op % 64;
            const std::size_t take = length < size - at ? length : size - at;
            const std::string block(reinterpret_cast<const char*>(data + at), take);
            at += take;
            g_Delivered.clear();
            DataCallback(&router, block);
            const auto expected = model.Feed(block);
            if (g_Delivered.size() != expected.size()) {
                std::abort();
            }
            for (std::size_t f = 0; f < expected.size(); ++f) {
                const auto& frame = expected[f];
                if (g_Delivered[f].size() != frame.size()) {
                    std::abort();
                }
                for (std::size_t b = 0; b < frame.size(); ++b) {
                    if (static_cast<uint8_t>(g_Delivered[f][b]) != frame[b].value) {
                        std::abort();
                    }
                    // Each byte once, in the order it came in.
                    if (anyDelivered && frame[b].position <= lastPosition) {
                        std::abort();
                    }
                    lastPosition = frame[b].position;
                    anyDelivered = true;
                }
                const auto start = static_cast<uint8_t>(g_Delivered[f].front());
                if (!model.IsStopOf(start, static_cast<uint8_t>(g_Delivered[f].back()))) {
                    std::abort();
                }
                for (std::size_t i = 1; i + 1 < g_Delivered[f].size(); ++i) {
                    if (model.IsStopOf(start, static_cast<uint8_t>(g_Delivered[f][i]))) {
                        std::abort();  // the frame should have ended here
                    }
                }
            }
        } else if (op == 0xFF) {
            router.DiscardBuffered();
            model.buffer.clear();
        } else {
            const Pair pair = kPairs[(op & 7) % std::size(kPairs)];
            if ((op & 0x40) == 0) {
                router.AddDevice(pair.start, pair.stop, nullptr, &Record);
                model.Add(pair);
            } else {
                router.RemoveDevice(pair.start, pair.stop);
                model.Remove(pair);
            }
        }
        if (router.BufferedBytes() != model.buffer.size() ||
            router.BufferedBytes() > CDataParsing::kMaxBufferedBytes) {
            std::abort();
        }
    }
    return 0;
}
