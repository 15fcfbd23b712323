// The scale and the remote-management tool: the notices around enabling and
// disabling, the unit's management traffic forwarded with its tag, and the
// "c" / "o" hand-over with the scale's own texts, byte for byte, the
// exclusive-access mutex really given up and taken back. Runs natively and
// under Wine (Winsock on loopback, the mutex owned by the window's thread).
#include <gtest/gtest.h>

#include "comm/comm_arbiter.h"
#include "core/vgx_format.h"
#include "diag/text.h"
#include "platform/named_mutex.h"
#include "platform/socket_api.h"
#include "tests/unit/core/vigilix_session.h"
#include "tests/unit/scale/scale_harness.h"
#include "tools/vigilix/tool.h"

namespace {

using namespace scaletest;
using sotest::kServerGreeting;
using sotest::Occurrences;
using sotest::OpenClaimWithTool;
using sotest::OthersCanClaim;
using sotest::ReportConnections;
using vigilix::Channel;

TEST(ScaleVigilix, NoticesManagementDataAndTheCloseOpenHandOver) {
    Line line;
    devsim::SingleCableScale device(line.line);
    ReportConnections report;
    vigilix::Tool tool(report.Sink());
    Harness h;
    h.Configure(0, line.com);
    ASSERT_NO_FATAL_FAILURE(OpenClaimWithTool(h, tool));
    // Another program on the machine reaches the tool's port too; the tool
    // takes it once the driver's connection ends.
    fixtures::LoopbackSocket stray;
    ASSERT_TRUE(stray.Connect(static_cast<uint16_t>(std::stoi(h.scale->GetVGXClientPort()))));

    // Enabling tells the tool to let go first.
    const std::string release = VGXNotice(vgxtext::kReleaseInterface);
    const std::string destroy = VGXNotice(vgxtext::kDestroyInterface);
    h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(h.Number(PIDX_DeviceEnabled), 1);
    ASSERT_TRUE(tool.WaitFor(
        Channel::kReport,
        [&](const vigilix::ChannelState& s) { return Occurrences(s.received, release) == 1; },
        20s));

    // The unit's management message on the scale's registration reaches the
    // tool with the tag "BLVR".
    ASSERT_EQ(line.line->Write("\x01TLVXES@77\x03", "management"),
              devsim::SerialLine::WriteOutcome::kSent);
    ASSERT_TRUE(tool.WaitFor(
        Channel::kReport,
        [](const vigilix::ChannelState& s) {
            return s.received.find(
                       "\x01"
                       "BLVRES@77\x03") != std::string::npos;
        },
        20s));

    // "c": the ports close, the claim is free for others, the scale's texts.
    fixtures::LogTail log;
    ASSERT_TRUE(tool.Send(Channel::kService, "c"));
    const std::string closeTexts = std::string(vgxtext::kCloseRequestSeen) +
                                   vgxtext::kClosingPorts + vgxtext::kReleasingMutex +
                                   vgxtext::kScaleWaitingForReleaseCompletion +
                                   vgxtext::kCloseSucceeded;
    EXPECT_EQ(std::string(vgxtext::kScaleWaitingForReleaseCompletion),
              " Vigilix is waiting for completion of device release...\n\r");
    ASSERT_TRUE(fixtures::PumpUntil([&] {
        return tool.State(Channel::kService).received == kServerGreeting + closeTexts;
    })) << tool.State(Channel::kService).received;
    ASSERT_TRUE(tool.WaitFor(
        Channel::kReport,
        [&](const vigilix::ChannelState& s) { return Occurrences(s.received, destroy) == 1; },
        20s));
    EXPECT_FALSE(g_CommArbiter.HasOpenChannels());
    EXPECT_TRUE(line.line->WaitForDriverOpen(false, 10s));
    EXPECT_TRUE(OthersCanClaim(h.scale->GetMutexName()));
    EXPECT_EQ(log.Count("    | Waiting for device release..."), 1u);
    EXPECT_EQ(log.Count("    | Disabled device events"), 1u);
    EXPECT_EQ(log.Count("<<< ProcessVGXCommand"), 1u);
    EXPECT_EQ(log.Count("<<< ProcessVGXCommand "), 0u) << "no trailing blank";
    int32_t weight = -1;
    EXPECT_EQ(h.scale->ReadWeight(weight, 100), OPOS_E_DISABLED) << "events are off";

    // "C" and "c\r" are no commands.
    for (const char* piece : {"C", "c\r"}) {
        ASSERT_TRUE(tool.Send(Channel::kService, piece));
        ASSERT_TRUE(fixtures::PumpUntil([&] {
            for (const std::string& text : log.Texts()) {
                if (text.find("Read: " + DataToAsc(piece)) != std::string::npos) {
                    return true;
                }
            }
            return false;
        }));
    }

    // "o": the ports open again and the claim is back with the application.
    ASSERT_TRUE(tool.Send(Channel::kService, "o"));
    const std::string openTexts = std::string(vgxtext::kOpenRequestSeen) +
                                  vgxtext::kWaitingForRelease + vgxtext::kClaimingMutex +
                                  vgxtext::kOpeningPorts + vgxtext::kOpenSucceeded;
    ASSERT_TRUE(fixtures::PumpUntil([&] {
        return tool.State(Channel::kService).received == kServerGreeting + closeTexts + openTexts;
    })) << tool.State(Channel::kService).received;
    EXPECT_EQ(log.Count(">>> ProcessVGXCommand"), 2u) << "only \"c\" and \"o\" were commands";
    EXPECT_EQ(Occurrences(tool.State(Channel::kReport).received, release), 2u);
    EXPECT_FALSE(OthersCanClaim(h.scale->GetMutexName()));
    EXPECT_EQ(h.Number(PIDX_DeviceEnabled), 1);
    ASSERT_TRUE(line.line->WaitForDriverOpen(true, 10s));
    device.SetWeight(2020);
    EXPECT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 2020);

    // Releasing disables (telling the tool after its wait) and closes the channels.
    EXPECT_EQ(h.scale->ReleaseDevice(), OPOS_SUCCESS);
    report.WaitFor(
        0, [&](const std::string& bytes) { return Occurrences(bytes, destroy) >= 2; }, 20s);
    EXPECT_EQ(Occurrences(report.Bytes(0), destroy), 2u);
    EXPECT_TRUE(OthersCanClaim(h.scale->GetMutexName()));
    EXPECT_EQ(g_CommArbiter.ServiceChannelUsers(), 0);
    EXPECT_EQ(g_CommArbiter.ReportChannelUsers(), 0);
}

}  // namespace
