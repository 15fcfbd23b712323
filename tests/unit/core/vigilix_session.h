// A service object under test with the remote-management tool attached: the
// tool listens for the report channel, the service object is opened and
// claimed with Vigilix on, and the tool connects to its service channel.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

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
