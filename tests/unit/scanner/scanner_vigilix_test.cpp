// The scanner and the remote-management tool: the notices around enabling,
// management traffic forwarded with its tag, and the "c" / "o" hand-over of
// the device, byte for byte, with the exclusive-access mutex really given
// up and taken back.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm/comm_arbiter.h"
#include "core/vgx_format.h"
#include "platform/named_mutex.h"
#include "tests/unit/scanner/scanner_harness.h"
#include "tools/devsim/single_cable_scanner.h"
#include "tools/vigilix/tool.h"

namespace {

using namespace scannertest;
using vigilix::Channel;

const std::string kServerGreeting = " Welcome to Vigilix Service Channel (Socket Server) \n\r";

uint16_t FreePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(probe);
    return ntohs(address.sin_port);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Whether the service channel has traced the reading of exactly this piece.
bool ReadByServer(const fixtures::LogTail& log, const std::string& piece) {
    const std::string end = "]Read: " + piece;
    for (const std::string& text : log.Texts()) {
        if (text.size() >= end.size() &&
            text.compare(text.size() - end.size(), end.size(), end) == 0) {
            return true;
        }
    }
    return false;
}

// Whether another thread (as another application would) can take the mutex now.
bool OthersCanClaim(const std::string& name) {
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

TEST(ScannerVigilix, NoticesManagementDataAndTheCloseOpenHandOver) {
    Line line;
    devsim::SingleCableScanner device(line.line);
    vigilix::Tool tool;
    const uint16_t reportPort = tool.ListenReport("127.0.0.1", 0);
    ASSERT_NE(reportPort, 0);
    const uint16_t servicePort = FreePort();

    Harness h;
    h.Configure("Talvex/7400", 0, line.com);
    h.SetService("VGXEnabled", "1");
    h.SetService("VGXClientIP", "127.0.0.1");
    h.SetService("VGXClientPort", std::to_string(reportPort));
    h.SetService("VGXServerIP", "127.0.0.1");
    h.SetService("VGXServerPort", std::to_string(servicePort));
    ASSERT_EQ(h.Open(), OPOS_SUCCESS);
    ASSERT_EQ(h.scanner->ClaimDevice(1000), OPOS_SUCCESS);
    ASSERT_TRUE(tool.WaitFor(
        Channel::kReport, [](const vigilix::ChannelState& s) { return s.connected; }, 20s));
    ASSERT_TRUE(fixtures::PumpUntil([&] { return tool.ConnectService("127.0.0.1", servicePort); }));
    ASSERT_TRUE(tool.WaitFor(
        Channel::kService,
        [](const vigilix::ChannelState& s) { return s.received == kServerGreeting; }, 20s));

    // Enabling tells the tool to let go first.
    h.scanner->SetPropertyNumber(PIDXScan_DecodeData, 1);
    h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(h.Number(PIDX_DeviceEnabled), 1);
    h.scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    const std::string release = VGXNotice("Release Interface");
    EXPECT_EQ(release, "\x05Release Interface\x05");
    ASSERT_TRUE(tool.WaitFor(
        Channel::kReport,
        [&](const vigilix::ChannelState& s) { return Occurrences(s.received, release) == 1; },
        20s));

    // The unit's management message reaches the tool with the tag "BLVR".
    ASSERT_TRUE(device.SendManagement("AL", "123"));
    ASSERT_TRUE(tool.WaitFor(
        Channel::kReport,
        [](const vigilix::ChannelState& s) {
            return s.received.find(
                       "\x01"
                       "BLVRAL123\x03") != std::string::npos;
        },
        20s));

    // "c": every port of the process closes and the mutex is free for others.
    fixtures::LogTail log;
    ASSERT_TRUE(tool.Send(Channel::kService, "c"));
    const std::string closeTexts = std::string(vgxtext::kCloseRequestSeen) +
                                   vgxtext::kClosingPorts + vgxtext::kReleasingMutex +
                                   vgxtext::kWaitingForRelease + vgxtext::kCloseSucceeded;
    EXPECT_EQ(closeTexts,
              "\n\r Vigilix detected request for closing communications...\n\r"
              " Vigilix is closing device ports...\n\r"
              " Vigilix is releasing mutex that grants exclusive device access...\n\r"
              " Vigilix is waiting for device release...\n\r"
              " Vigilix succeeded closing device ports \n\r");
    vigilix::ChannelState last;
    ASSERT_TRUE(fixtures::PumpUntil([&] {
        return tool.State(Channel::kService).received == kServerGreeting + closeTexts;
    })) << tool.State(Channel::kService).received;
    ASSERT_TRUE(tool.WaitFor(
        Channel::kReport,
        [](const vigilix::ChannelState& s) {
            return s.received.find(
                       "\x05"
                       "Destroy Interface\x05") != std::string::npos;
        },
        20s));
    EXPECT_FALSE(g_CommArbiter.HasOpenChannels());
    EXPECT_TRUE(line.line->WaitForDriverOpen(false, 10s));
    EXPECT_EQ(log.Count("    | Released the mutex that grants exclusive access."), 1u)
        << "released by the thread that claimed it";
    EXPECT_TRUE(OthersCanClaim(h.scanner->GetMutexName()));

    // "cc" and "open" are no commands. (Each piece is sent once the one
    // before has been read, so that TCP does not join them.)
    for (const char* piece : {"cc", "open"}) {
        ASSERT_TRUE(tool.Send(Channel::kService, piece));
        ASSERT_TRUE(fixtures::PumpUntil([&] { return ReadByServer(log, piece); }));
    }

    // "o": the ports open again with the registrations they had, and the
    // claim is back with the application's thread.
    ASSERT_TRUE(tool.Send(Channel::kService, "o"));
    const std::string openTexts = std::string(vgxtext::kOpenRequestSeen) +
                                  vgxtext::kWaitingForRelease + vgxtext::kClaimingMutex +
                                  vgxtext::kOpeningPorts + vgxtext::kOpenSucceeded;
    ASSERT_TRUE(fixtures::PumpUntil([&] {
        return tool.State(Channel::kService).received == kServerGreeting + closeTexts + openTexts;
    })) << tool.State(Channel::kService).received;
    EXPECT_EQ(Occurrences(tool.State(Channel::kReport).received, release), 2u);
    EXPECT_TRUE(g_CommArbiter.HasOpenChannels());
    EXPECT_EQ(log.Count("    | Claimed the mutex that grants exclusive access."), 1u);
    EXPECT_FALSE(OthersCanClaim(h.scanner->GetMutexName()));
    EXPECT_EQ(h.Number(PIDX_DeviceEnabled), 1);

    ASSERT_TRUE(line.line->WaitForDriverOpen(true, 10s));
    ASSERT_TRUE(device.Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(h.WaitForEvents(1));
    EXPECT_EQ(h.Text(PIDXScan_ScanData), "012345678905");

    // Releasing closes the device (telling the tool) and the channels.
    EXPECT_EQ(h.scanner->ReleaseDevice(), OPOS_SUCCESS);
    // (The notice is on its way when ReleaseDevice returns: wait for the tool to read it.)
    const std::string destroy = VGXNotice("Destroy Interface");
    tool.WaitFor(
        Channel::kReport,
        [&](const vigilix::ChannelState& s) { return Occurrences(s.received, destroy) >= 2; }, 20s);
    EXPECT_EQ(Occurrences(tool.State(Channel::kReport).received, destroy), 2u);
    EXPECT_TRUE(OthersCanClaim(h.scanner->GetMutexName()));
    EXPECT_EQ(g_CommArbiter.ServiceChannelUsers(), 0);
    EXPECT_EQ(g_CommArbiter.ReportChannelUsers(), 0);
}

TEST(ScannerVigilix, CommandsAreRefusedWhileVigilixIsOff) {
    Harness h;
    h.Configure("QS-2300", 1, fixtures::ComNumberWithoutDevice());
    ASSERT_EQ(h.Open(), OPOS_SUCCESS);
    ASSERT_EQ(h.scanner->ClaimDevice(0), OPOS_SUCCESS);
    fixtures::LogTail log;
    h.scanner->OnServerData("c");
    h.scanner->OnServerData("open");
    EXPECT_EQ(log.Count("Warning: ProcessVGXEvent: VGX is disabled so will skip proccessing VGX "
                        "command"),
              1u);
    EXPECT_EQ(log.Count(">>> ProcessVGXCommand"), 1u);
    EXPECT_EQ(h.Number(PIDX_Claimed), 1);
}

}  // namespace
