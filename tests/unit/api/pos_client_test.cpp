// The sample POS client (tools/pos_client) as a second application in its own
// process: a whole session against the simulated scanner, and two
// applications contending for the claim on one device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/unit/api/scanner_rig.h"
#include "tools/devsim/scale_sim.h"
#include "tools/devsim/single_cable_scanner.h"

namespace apitest {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the child's lines until one starts with `prefix`; every line read is
// added to `seen`. False at the end of its output.
bool ReadUntil(fixtures::ChildProcess& child, const std::string& prefix,
               std::vector<std::string>& seen) {
    std::string line;
    while (child.ReadLine(line)) {
        seen.push_back(line);
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST(PosClient, ReportsEachScanWithLabelAndTypeThenTheStatistics) {
    SimulatedScanner device;
    fixtures::ChildProcess client(QSO_POS_CLIENT,
                                  {"--device", device.deviceName, "--scans", "3"});
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(client, "waiting for 3 scans", lines)) << Joined(lines);
    ASSERT_TRUE(device.line->WaitForDriverOpen(true, 20s));
    ASSERT_TRUE(device.device->Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(device.device->Scan("ABC-123", devsim::Symbology::kCode39));
    ASSERT_TRUE(device.device->Scan("96385074", devsim::Symbology::kEan8));
    ASSERT_TRUE(ReadUntil(client, "CloseService", lines)) << Joined(lines);
    EXPECT_EQ(client.Wait(), 0) << Joined(lines);

    using ::testing::ContainsRegex;
    using ::testing::HasSubstr;
    const std::string output = Joined(lines);
    EXPECT_THAT(output, ContainsRegex("scan 1 +UPC-A +type 101  label \"012345678905\"  "
                                      "data \"012345678905\""));
    EXPECT_THAT(output, ContainsRegex("scan 2 +Code 39 +type 108  label \"ABC-123\""));
    EXPECT_THAT(output, ContainsRegex("scan 3 +EAN-8 +type 103  label \"96385074\""));
    EXPECT_THAT(output, HasSubstr("3 scans received"));
    // The device answered the statistics request with its identification record.
    EXPECT_THAT(output, ContainsRegex("RetrieveStatistics +0 OPOS_SUCCESS"));
    EXPECT_THAT(output, HasSubstr("<SerialNumber>QS1234ABCD</SerialNumber>"));
    EXPECT_THAT(output, ContainsRegex("ReleaseDevice +0 OPOS_SUCCESS"));
    EXPECT_TRUE(device.device->FramesMissingAcks().empty());
}

// A single-cable unit: the client opens its scanner and its scale, reads
// weights synchronously and asynchronously while labels are scanned, prints
// both statistics documents, releases and closes both.
TEST(PosClient, ScansAndWeightsOfOneSingleCableUnit) {
    devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
    auto line = std::make_shared<devsim::SerialLine>(options);
    devsim::SingleCableScanner scanner(line);
    devsim::SingleCableScale scale(line);
    scale.SetWeight(1234);
    fixtures::TestRegistry registry;
    registry.SaveEntry(DeviceEntry::Scanner("PosUnitScanner", "Talvex/7400", 0, options.comNumber));
    registry.SaveEntry(DeviceEntry::Scale("PosUnitScale", 0, options.comNumber));
    fixtures::ChildProcess client(
        QSO_POS_CLIENT, {"--device", "PosUnitScanner", "--scans", "2", "--scale", "PosUnitScale",
                         "--weights", "4", "--weight-interval", "50"});
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(client, "reading 4 weights", lines)) << Joined(lines);
    ASSERT_TRUE(scanner.Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(ReadUntil(client, "weight 2", lines)) << Joined(lines);
    ASSERT_TRUE(scanner.Scan("ABC-123", devsim::Symbology::kCode39));
    ASSERT_TRUE(ReadUntil(client, "CloseService", lines)) << Joined(lines);
    EXPECT_EQ(client.Wait(), 0) << Joined(lines);

    using ::testing::ContainsRegex;
    using ::testing::HasSubstr;
    const std::string output = Joined(lines);
    EXPECT_THAT(output, ContainsRegex("weight 1 +1.234 lb +\\(synchronous\\)"));
    EXPECT_THAT(output, ContainsRegex("weight 2 +1.234 lb +\\(asynchronous, SOData\\)"));
    EXPECT_THAT(output, ContainsRegex("weight 4 +1.234 lb +\\(asynchronous, SOData\\)"));
    EXPECT_THAT(output, ContainsRegex("scan 1 +UPC-A +type 101  label \"012345678905\""));
    EXPECT_THAT(output, ContainsRegex("scan 2 +Code 39 +type 108  label \"ABC-123\""));
    EXPECT_THAT(output, HasSubstr("4 weights read"));
    EXPECT_THAT(output, HasSubstr("<DeviceCategory UPOS=\"Scale\" />"));
    EXPECT_THAT(output, ContainsRegex("scale: ReleaseDevice +0 OPOS_SUCCESS"));
    EXPECT_THAT(output, ContainsRegex("scale: CloseService +0 OPOS_SUCCESS"));
    EXPECT_THAT(output, ContainsRegex("\nCloseService +0 OPOS_SUCCESS"));
    EXPECT_EQ(scale.CountOf(devsim::wire::ScaleCommand::kWeightPounds), 4u);
}

// Another process holds the claim: ClaimDevice(0) answers 102 at once, a
// finite timeout answers 102 after about that time, and -1 waits until the
// other application releases the device, then succeeds.
TEST(PosClient, ClaimContentionBetweenTwoProcesses) {
    SimulatedScanner device;
    fixtures::ChildProcess holder(QSO_POS_CLIENT,
                                  {"--device", device.deviceName, "--stdin", "--no-stats"});
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(holder, "claimed", lines)) << Joined(lines);

    Application application;
    ASSERT_EQ(application.scanner->OpenService("Scanner", device.deviceName, &application.sink),
              OPOS_SUCCESS);

    auto start = Clock::now();
    EXPECT_EQ(application.scanner->ClaimDevice(0), OPOS_E_CLAIMED);
    EXPECT_LT(Clock::now() - start, 5s);  // no wait (generous for a busy machine)
    EXPECT_EQ(application.scanner->GetPropertyNumber(PIDX_ResultCode), OPOS_E_CLAIMED);
    EXPECT_EQ(application.scanner->GetPropertyNumber(PIDX_Claimed), 0);

    start = Clock::now();
    EXPECT_EQ(application.scanner->ClaimDevice(700), OPOS_E_CLAIMED);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 690ms);  // a timed wait does not end early
    EXPECT_LT(waited, 20s);

    // The holder is told to release; ClaimDevice(-1) waits for it.
    holder.WriteLine("release");
    EXPECT_EQ(application.scanner->ClaimDevice(-1), OPOS_SUCCESS);
    EXPECT_EQ(application.scanner->GetPropertyNumber(PIDX_Claimed), 1);
    ASSERT_TRUE(ReadUntil(holder, "released", lines)) << Joined(lines);
    EXPECT_EQ(holder.Wait(), 0) << Joined(lines);

    // The device now works for this application.
    application.scanner->SetPropertyNumber(PIDXScan_DecodeData, 1);
    application.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    application.scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    ASSERT_TRUE(device.line->WaitForDriverOpen(true, 20s));
    ASSERT_TRUE(device.device->Scan("5901234123457", devsim::Symbology::kEan13));
    ASSERT_TRUE(PumpUntil([&] { return application.sink.scans.size() == 1; }));
    EXPECT_EQ(application.sink.scans[0].label, "5901234123457");
    EXPECT_TRUE(application.ReleaseClose());

    // Released here, the device can be claimed by the next process at once.
    fixtures::ChildProcess next(QSO_POS_CLIENT, {"--device", device.deviceName, "--stdin",
                                                 "--no-stats", "--no-enable", "--claim-timeout",
                                                 "0"});
    std::vector<std::string> nextLines;
    ASSERT_TRUE(ReadUntil(next, "claimed", nextLines)) << Joined(nextLines);
    next.WriteLine("release");
    EXPECT_EQ(next.Wait(), 0) << Joined(nextLines);
}

}  // namespace
}  // namespace apitest
