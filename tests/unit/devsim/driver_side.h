// The driver's end of a simulated serial line, for the simulators' tests:
// the port opened as the serial channel opens it, a reader thread collecting
// what arrives, plain writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serial_port.h"

namespace devsimtest {

using namespace std::chrono_literals;

inline constexpr auto kPatience = 10s;  // generous: the machine may be busy

// The driver's end of the line: the port opened as the serial channel opens
// it, a reader thread collecting what arrives.
class DriverSide {
  public:
    explicit DriverSide(const std::string& path) {
        platform::SystemErrorCode error = port_.Open(path);
        if (error == 0) {
            error = port_.ReadSettings();
        }
        if (error == 0) {
            error = port_.ApplyLineSettings();
        }
        if (error == 0) {
            error = port_.SetReadTimeouts();
        }
        openError_ = error;
        if (error == 0) {
            reader_ = std::thread([this] { Run(); });
        }
    }
    ~DriverSide() { Close(); }

    bool Opened() const { return openError_ == 0; }
    platform::SystemErrorCode OpenError() const { return openError_; }

    void Write(const std::string& bytes) { port_.Write(bytes, std::chrono::seconds(30)); }

    // The next `count` bytes (fewer if they do not come in time).
    std::string Read(std::size_t count) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, kPatience, [&] { return buffer_.size() >= count || lost_; });
        const std::string taken = buffer_.substr(0, count);
        buffer_.erase(0, taken.size());
        return taken;
    }
    // Up to and including the next `stop` byte.
    std::string ReadThrough(char stop) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, kPatience,
                          [&] { return buffer_.find(stop) != std::string::npos || lost_; });
        const std::size_t end = buffer_.find(stop);
        const std::string taken = buffer_.substr(0, end == std::string::npos ? 0 : end + 1);
        buffer_.erase(0, taken.size());
        return taken;
    }
    std::string Pending() {
        std::lock_guard<std::mutex> guard(lock_);
        return buffer_;
    }
    // Until the port fails: the device is gone.
    bool WaitForLoss() {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return lost_; });
    }
    void Close() {
        port_.Close();
        if (reader_.joinable()) {
            reader_.join();
        }
    }

  private:
    void Run() {
        char buffer[256];
        for (;;) {
            const auto result = port_.Read(buffer, sizeof buffer);
            std::lock_guard<std::mutex> guard(lock_);
            if (result.status == platform::SerialPort::ReadStatus::kData) {
                buffer_.append(buffer, result.bytes);
                changed_.notify_all();
                continue;
            }
            lost_ = result.status != platform::SerialPort::ReadStatus::kTerminated;
            changed_.notify_all();
            return;
        }
    }

    platform::SerialPort port_;
    platform::SystemErrorCode openError_ = 0;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string buffer_;
    bool lost_ = false;
};

}  // namespace devsimtest
