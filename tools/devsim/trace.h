// What the simulators report as they work: bytes sent and received, and notes
// on what they mean, for the program to print and a test to show on failure.
//
// A sink is called on the thread where the thing happened (a caller's thread
// for what is sent, a reader thread for what arrives), possibly on several
// threads at once: it must be safe to call concurrently, and it must not call
// back into the simulator.
#pragma once

#include <functional>
#include <string>

namespace devsim {

struct TraceEvent {
    enum class Kind { kSent, kReceived, kNote };
    Kind kind;
    std::string source;  // the line or device: "COM3", "ibm-usb"
    std::string bytes;   // kSent, kReceived: the bytes (or one report)
    std::string text;    // what it is: "scan code128 ABC", "ACK 2/2 of frame 3", ...
};

using TraceSink = std::function<void(const TraceEvent&)>;

}  // namespace devsim
