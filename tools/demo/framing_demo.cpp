// Shows the input framing at work: device bytes, arriving in arbitrary blocks
// the way a serial reader hands them over, are cut into frames by the port's
// router and handed to the handler registered for each start/stop pair. The
// trace of every step goes to the log file at verbosity 5.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/data_parsing.h"
#include "diag/log.h"
#include "diag/text.h"
#include "platform/paths.h"
#include "tools/demo/remote_demo.h"

namespace {

struct Listener {
    const char* name;
    static int32_t OnFrame(void* owner, std::string frame, int32_t flag) {
        const auto* self = static_cast<Listener*>(owner);
        std::printf("  %-22s flag %d  %-40s [%s]\n", self->name, flag, DataToAsc(frame).c_str(),
                    DataToHex(frame).c_str());
        return 0;
    }
};

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

}  // namespace

int main() {
    g_Log.SetVerbosity(5);
    std::printf("QuorvanSO framing demo — trace file: %s\n\n", platform::DefaultLogPath().c_str());

    // A single-cable scanner/scale unit: the scanner and the scale share one port.
    CDataParsing port;
    Listener scanner{"scanner bar code"};
    Listener scannerVgx{"scanner Vigilix"};
    Listener scale{"scale weight/status"};
    Listener scaleStats{"scale statistics"};
    port.AddDevice(0xF3, 0xF1, &scanner, &Listener::OnFrame);
    port.AddDevice(0x01, 0x03, &scannerVgx, &Listener::OnFrame);
    port.AddDevice(0xF8, 0xF1, &scale, &Listener::OnFrame);
    port.AddDevice(0x18, 0x03, &scaleStats, &Listener::OnFrame);

    const std::string wire = "noise" + Bytes({0xF3, 0x01, 0x03}) + "012345678905" +
                             Bytes({0x00, 0xF1, 0xF8}) + "0001.25" + Bytes({0xF1, 0x01}) +
                             "BLVR mgmt" + Bytes({0x03, 0x18}) + "stats" + Bytes({0x03});
    const std::vector<std::size_t> blocks = {3, 7, 1, 12, 9, 2, 30, 64};
    std::printf("Wire bytes (%zu): %s\n\nFrames as the blocks arrive:\n", wire.size(),
                DataToAsc(wire).c_str());
    std::size_t at = 0;
    for (std::size_t size : blocks) {
        if (at >= wire.size()) {
            break;
        }
        const std::string block = wire.substr(at, size);
        at += block.size();
        std::printf(" block %-34s\n", ("\"" + DataToAsc(block) + "\"").c_str());
        DataCallback(&port, block);
    }
    std::printf("\nBytes left in the buffer: %zu\n", port.BufferedBytes());
    const bool remoteShown = RunRemoteDemo();
    g_Log.WaitUntilWritten();
    return remoteShown ? EXIT_SUCCESS : EXIT_FAILURE;
}
