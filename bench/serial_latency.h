// Frame latency of the serial channel: from the moment the last byte of a
// scanner frame is written into the device end of the port to the moment the
// frame's handler is called on the channel's reader thread. A pseudo-terminal
// delivers bytes at once, so what is measured is the channel's own delay; a
// real line adds the frame's wire time (10 bits per byte at 9600 baud),
// reported next to it. Shared by the Google Benchmark program (Linux) and the
// plain timing program for Windows under Wine.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentiles.h"
#include "comm/data_parsing.h"
#include "comm/serial_comm.h"
#include "tests/fixtures/serial_device.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// A plain serial scanner's label frame: STX, symbology identifier, 12 digits, ETX.
inline const std::string kScanFrame = std::string("\x02") + "c012345678905" + "\x03";

class FrameClock {
  public:
    static int32_t OnFrame(void* owner, std::string, int32_t) {
        auto* self = static_cast<FrameClock*>(owner);
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> guard(self->lock_);
        self->arrived_ = now;
        ++self->frames_;
        self->changed_.notify_one();
        return 0;
    }
    // Waits for frame number `n` (counting from 1); returns when it arrived.
    Clock::time_point WaitForFrame(long n) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return frames_ >= n; });
        return arrived_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    long frames_ = 0;
    Clock::time_point arrived_;
};

// A port with its channel, and a device that sends scan frames into it.
// Between frames the line rests, and the last byte of a frame follows the
// others after about one byte's wire time (1 ms), so the reader has gone back
// to waiting when it comes, as on a real line.
class LatencyRig {
  public:
    LatencyRig() : channel_(device_.ComPath(), nullptr, nullptr, &router_, &DataCallback) {
        router_.AddDevice(0x02, 0x03, &clock_, &FrameClock::OnFrame);
    }

    // Sends one frame; returns its latency in microseconds.
    double MeasureOne() {
        const std::string head = kScanFrame.substr(0, kScanFrame.size() - 1);
        const std::string last = kScanFrame.substr(kScanFrame.size() - 1);
        device_.Write(head);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point written = Clock::now();
        device_.Write(last);
        const Clock::time_point handled = clock_.WaitForFrame(++frames_);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::chrono::duration<double, std::micro>(handled - written).count();
    }

  private:
    fixtures::SerialDevice device_;
    CDataParsing router_;
    FrameClock clock_;
    CSerialComm channel_;
    long frames_ = 0;
};

}  // namespace bench
