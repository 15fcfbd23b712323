// No lost or reordered scans: a burst of 1,000 scans from the simulated
// scanner reaches the application complete and in order while it sets
// DataEventEnabled again after each data event, and every frame gets its two
// ACKs from the driver. Once with the line paced to 9600 baud (frames back to
// back, as fast as a real scanner line carries them) and once unpaced (the
// pseudo-terminal hands over whole runs of frames at once).
#include <gtest/gtest.h>

#include <thread>

#include "tests/unit/api/scanner_rig.h"

namespace apitest {
namespace {

constexpr std::size_t kScans = 1000;

class ScanBurst : public ::testing::TestWithParam<unsigned> {};

TEST_P(ScanBurst, EveryScanArrivesOnceInOrderAndEveryFrameIsAcknowledgedTwice) {
    SimulatedScanner device(GetParam());
    Application application;
    ASSERT_TRUE(application.OpenClaimEnable(device));

    const std::vector<std::string> labels = devsim::NumberedLabels(kScans, "4", 11);
    std::size_t sent = 0;
    std::thread scanner([&] { sent = device.device->Burst(labels, devsim::Symbology::kUpcA); });
    const bool complete =
        PumpUntil([&] { return application.sink.scans.size() >= kScans; }, std::chrono::minutes(5));
    scanner.join();
    ASSERT_EQ(sent, kScans);
    ASSERT_TRUE(complete) << application.sink.scans.size() << " of " << kScans << " scans arrived";

    // Nothing more is on its way: pump a little longer for a duplicate.
    ASSERT_TRUE(device.device->WaitForAllAcks(60s));
    quorvanso::PumpFor(200ms);
    ASSERT_EQ(application.sink.scans.size(), kScans);
    for (std::size_t i = 0; i < kScans; ++i) {
        ASSERT_EQ(application.sink.scans[i].data, labels[i]) << "scan " << i;
        ASSERT_EQ(application.sink.scans[i].label, labels[i]) << "scan " << i;
        ASSERT_EQ(application.sink.scans[i].type, SCAN_SDT_UPCA) << "scan " << i;
    }
    EXPECT_TRUE(application.sink.errors.empty());
    EXPECT_EQ(application.scanner->GetPropertyNumber(PIDX_DataCount), 0);

    // Every ACK pair accounted for: 2 per frame, each credited to its frame.
    EXPECT_TRUE(device.device->FramesMissingAcks().empty());
    EXPECT_EQ(device.device->StrayAcks(), 0u);
    EXPECT_EQ(device.device->Count('\x06'), 2 * kScans);
    EXPECT_TRUE(application.ReleaseClose());
}

INSTANTIATE_TEST_SUITE_P(Line, ScanBurst, ::testing::Values(9600u, 0u),
                         [](const ::testing::TestParamInfo<unsigned>& line) {
                             return line.param == 0 ? std::string("Unpaced")
                                                    : "Paced" + std::to_string(line.param);
                         });

}  // namespace
}  // namespace apitest
