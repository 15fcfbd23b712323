// A service object under test with the remote-management tool attached: the
// tool listens for the report channel, the service object is opened and
// claimed with Vigilix on, and the tool connects to its service channel.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/opos_numbers.h"
#include "platform/named_mutex.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/pump.h"
#include "tools/vigilix/tool.h"

namespace sotest {

inline const std::string kServerGreeting =
    " Welcome to Vigilix Service Channel (Socket Server) \n\r";

inline std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The bytes of each report connection the tool accepted, oldest first: the
// first is the driver's, made as soon as OpenClaimWithTool has claimed the
// device. The tool's own state keeps only the latest connection, and once
// the driver's connection ends the tool accepts whatever else has connected to
// its port meanwhile (on a shared machine, another program trying a port it
// took for free), which replaces what the driver sent. Pass Sink() to the
// tool, and let this recorder outlive it.
class ReportConnections {
  public:
    vigilix::Tool::EventSink Sink() {
        return [this](const vigilix::Event& event) { Record(event); };
    }
    // The bytes of connection `index` (0: the first) so far; "" if none yet.
    std::string Bytes(std::size_t index) {
        std::lock_guard<std::mutex> guard(lock_);
        return index < connections_.size() ? connections_[index] : std::string();
    }
    // Waits until `done` holds for the bytes of connection `index`.
    bool WaitFor(std::size_t index, const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, limit, [&] {
            return done(index < connections_.size() ? connections_[index] : std::string());
        });
    }

  private:
    void Record(const vigilix::Event& event) {
        if (event.channel != vigilix::Channel::kReport) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (event.kind == vigilix::Event::Kind::kConnected) {
                connections_.emplace_back();
            } else if (event.kind == vigilix::Event::Kind::kData && !connections_.empty()) {
                connections_.back() += event.bytes;
            }
        }
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> connections_;
};

// Whether another thread (as another application would) can take the mutex now.
inline bool OthersCanClaim(const std::string& name) {
    bool claimed = false;
    std::thread other([&] {
        auto mutex = platform::NamedMutex::CreateOrOpen(name);
        if (mutex && mutex->Wait(0) == platform::NamedMutex::WaitResult::kAcquired) {
            claimed = true;
            mutex->Release();
        }
    });
    other.join();
    return claimed;
}

// Opens and claims the harness's device (its entry already configured) with
// Vigilix on; returns once the tool has both channels and the greeting. Call
// it inside ASSERT_NO_FATAL_FAILURE.
template <typename Harness>
void OpenClaimWithTool(Harness& h, vigilix::Tool& tool) {
    using vigilix::Channel;
    const uint16_t reportPort = tool.ListenReport("127.0.0.1", 0);
    ASSERT_NE(reportPort, 0);
    const uint16_t servicePort = fixtures::FreePort();
    ASSERT_NE(servicePort, 0);
    h.SetService("VGXEnabled", "1");
    h.SetService("VGXClientIP", "127.0.0.1");
    h.SetService("VGXClientPort", std::to_string(reportPort));
    h.SetService("VGXServerIP", "127.0.0.1");
    h.SetService("VGXServerPort", std::to_string(servicePort));
    ASSERT_EQ(h.Open(), OPOS_SUCCESS);
    ASSERT_EQ(h.device->ClaimDevice(1000), OPOS_SUCCESS);
    ASSERT_TRUE(tool.WaitFor(
        Channel::kReport, [](const vigilix::ChannelState& s) { return s.connected; },
        std::chrono::seconds(20)));
    ASSERT_TRUE(fixtures::PumpUntil([&] { return tool.ConnectService("127.0.0.1", servicePort); }));
    ASSERT_TRUE(tool.WaitFor(
        Channel::kService,
        [](const vigilix::ChannelState& s) { return s.received == kServerGreeting; },
        std::chrono::seconds(20)));
}

}  // namespace sotest
