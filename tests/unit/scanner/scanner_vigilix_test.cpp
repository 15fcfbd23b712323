// The scanner and the remote-management tool: the notices around enabling,
// management traffic forwarded with its tag, and the "c" / "o" hand-over of
// the device, byte for byte, with the exclusive-access mutex really given
// up and taken back.
#include <gtest/gtest.h>

#include "comm/comm_arbiter.h"
#include "core/ibm_usb_kinds.h"
#include "core/vgx_format.h"
#include "platform/named_mutex.h"
#include "tests/unit/core/vigilix_session.h"
#include "tests/unit/scale/scale_harness.h"
#include "tests/unit/scanner/scanner_harness.h"
#include "tools/devsim/ibm_usb_scanner.h"
#include "tools/devsim/single_cable_scanner.h"
#include "tools/hid_sim/simulated_hid.h"
#include "tools/vigilix/tool.h"

namespace {

using namespace scannertest;
using sotest::kServerGreeting;
using sotest::Occurrences;
using sotest::OpenClaimWithTool;
using sotest::OthersCanClaim;
using sotest::ReportConnections;
using vigilix::Channel;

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

TEST(ScannerVigilix, NoticesManagementDataAndTheCloseOpenHandOver) {
    Line line;
    devsim::SingleCableScanner device(line.line);
    ReportConnections report;
    vigilix::Tool tool(report.Sink());
    Harness h;
    h.Configure("Talvex/7400", 0, line.com);
    ASSERT_NO_FATAL_FAILURE(OpenClaimWithTool(h, tool));
    // Another program on the machine reaches the tool's port too; the tool
    // takes it once the driver's connection ends.
    fixtures::LoopbackSocket stray;
    ASSERT_TRUE(stray.Connect(static_cast<uint16_t>(std::stoi(h.scanner->GetVGXClientPort()))));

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
    report.WaitFor(
        0, [&](const std::string& bytes) { return Occurrences(bytes, destroy) >= 2; }, 20s);
    EXPECT_EQ(Occurrences(report.Bytes(0), destroy), 2u);
    EXPECT_TRUE(OthersCanClaim(h.scanner->GetMutexName()));
    EXPECT_EQ(g_CommArbiter.ServiceChannelUsers(), 0);
    EXPECT_EQ(g_CommArbiter.ReportChannelUsers(), 0);
}

// "c" and "o" reach the object that opened the service channel first (here
// the scale); every channel of the process is closed and reopened all the
// same. An IBM USB scanner that had sent the first report of a two-report
// label before "c" must not put it in front of its first label after "o".
TEST(ScannerVigilix, AUsbScannerBehindAnotherObjectStartsEmptyAfterTheHandOver) {
    auto hid = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use(hid);
    devsim::IbmUsbScale scaleDevice(hid);
    devsim::IbmUsbOptions options;
    options.vendorId = MakerVendorId;
    devsim::IbmUsbScanner scannerDevice(hid, options);
    COposServiceObject::SetPauseLimitForTests(5);
    struct PausesBack {
        ~PausesBack() { COposServiceObject::SetPauseLimitForTests(-1); }
    } pausesBack;

    // The scale first: it opens the service channel and so receives "c" and "o".
    vigilix::Tool tool;
    scaletest::Harness scale;
    scale.Configure(2, 0);
    scale.scale->SetPortNumber(fixtures::ComNumberWithoutDevice());  // its mutex name
    ASSERT_NO_FATAL_FAILURE(OpenClaimWithTool(scale, tool));
    scale.scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(scale.Number(PIDX_DeviceEnabled), 1);
    ASSERT_TRUE(scaleDevice.WaitForDriverOpen(10s));

    // The scanner second, on the same registry and apartment.
    const std::string scannerName = "QsoUsbScanner" + ProcessTag();
    scale.registry.SaveEntry(DeviceEntry::Scanner(scannerName, "QS-6000", 2, 0));
    fixtures::TestControlObject scannerEvents;
    TestScanner scanner;
    scanner.CreateHiddenWindow();
    scanner.SetPortNumber(1000 + static_cast<int32_t>(std::stoi(ProcessTag()) % 100000));
    ASSERT_EQ(scanner.OpenService(RegistryKeys::Scanner, scannerName, scannerEvents.Get()),
              OPOS_SUCCESS);
    ASSERT_EQ(scanner.ClaimDevice(1000), OPOS_SUCCESS);
    scanner.SetPropertyNumber(PIDXScan_DecodeData, 1);
    scanner.SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(scanner.GetResultCode(), OPOS_SUCCESS);
    scanner.SetPropertyNumber(PIDX_DataEventEnabled, 1);
    ASSERT_TRUE(scannerDevice.WaitForEnabled(true, 10s));

    // Half a label, then "c".
    const std::vector<std::string> halves = devsim::wire::IbmUsbReports(
        devsim::wire::IbmUsbLabel(std::string(100, 'H'), devsim::Symbology::kCode39));
    ASSERT_EQ(halves.size(), 2u);
    fixtures::LogTail log;
    ASSERT_TRUE(scannerDevice.SendRaw(halves[0]));
    ASSERT_TRUE(fixtures::PumpUntil([&] { return log.Count("<<< ProcessUsbDataEvent") >= 1; }));
    ASSERT_TRUE(tool.Send(Channel::kService, "c"));
    ASSERT_TRUE(fixtures::PumpUntil([&] {
        return tool.State(Channel::kService).received.find(vgxtext::kCloseSucceeded) !=
               std::string::npos;
    })) << tool.State(Channel::kService).received;
    EXPECT_EQ(hid->OpenHandles(scannerDevice.Id()), 0);

    // "o" reopens the scanner's channel; its next label comes whole.
    ASSERT_TRUE(tool.Send(Channel::kService, "o"));
    ASSERT_TRUE(fixtures::PumpUntil([&] {
        return tool.State(Channel::kService).received.find(vgxtext::kOpenSucceeded) !=
               std::string::npos;
    })) << tool.State(Channel::kService).received;
    ASSERT_TRUE(scannerDevice.WaitForDriverOpen(10s));
    ASSERT_TRUE(scannerDevice.Scan("WHOLE", devsim::Symbology::kCode128));
    ASSERT_TRUE(fixtures::PumpUntil([&] { return scannerEvents.FiredCount() >= 1; }));
    std::string data;
    scanner.GetPropertyString(PIDXScan_ScanData, data);
    EXPECT_EQ(data, "WHOLE") << "joined to the half label from before \"c\"";

    scanner.CloseService();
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
