// The scanner and the scale of one single-cable unit on one serial port at
// once, as a POS application drives both: scans arrive while weights are
// read, synchronously and asynchronously, nothing is lost or reaches the
// wrong service object, and the port stays open until both have let it go,
// whichever closes first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scanner/scanner.h"
#include "tests/unit/scale/scale_harness.h"
#include "tools/devsim/single_cable_scanner.h"

namespace {

using namespace scaletest;

// The scanner of the unit, on the same thread (apartment) as the scale.
class ScannerApp {
  public:
    ScannerApp(fixtures::TestRegistry& registry, int com) {
        static std::atomic<int> next{0};
        deviceName_ = "QsoUnitScanner" + ProcessTag() + "_" + std::to_string(next++);
        registry.SaveEntry(DeviceEntry::Scanner(deviceName_, "Talvex/7400", 0, com));
        scanner = std::make_unique<CScanner>();
        scanner->CreateHiddenWindow();
        controlObject.OnEvent([this](const fixtures::FiredEvent& event) {
            if (event.method != "SOData") {
                return;
            }
            std::string label;
            scanner->GetPropertyString(PIDXScan_ScanDataLabel, label);
            labels.push_back(label);
            scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        });
    }
    ~ScannerApp() {
        scanner->CloseService();
        scanner.reset();
    }
    void OpenClaimEnable() {
        ASSERT_EQ(scanner->OpenService(RegistryKeys::Scanner, deviceName_, controlObject.Get()),
                  OPOS_SUCCESS);
        ASSERT_EQ(scanner->ClaimDevice(1000), OPOS_SUCCESS);
        scanner->SetPropertyNumber(PIDXScan_DecodeData, 1);
        scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        ASSERT_EQ(scanner->GetResultCode(), OPOS_SUCCESS);
        scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    }

    fixtures::TestControlObject controlObject;
    std::unique_ptr<CScanner> scanner;
    std::vector<std::string> labels;  // the apartment thread only

  private:
    std::string deviceName_;
};

struct Unit {
    Line line;
    devsim::SingleCableScanner scannerHalf{line.line};
    devsim::SingleCableScale scaleHalf{line.line};
};

// Scans from the unit while the application reads weights: every label
// reaches the scanner in order, every weight the scale, nothing crosses.
TEST(SingleCableUnit, ScansAndWeightsInterleaved) {
    Unit unit;
    Harness scale;
    scale.Configure(0, unit.line.com);
    ScannerApp scanner(scale.registry, unit.line.com);
    scanner.OpenClaimEnable();
    scale.OpenClaimEnable();
    ASSERT_TRUE(unit.scannerHalf.WaitForEnabled(true, 10s));

    constexpr int kScans = 60;
    const std::vector<std::string> labels = devsim::NumberedLabels(kScans, "", 12);
    std::atomic<bool> scanning{true};
    std::thread reader([&] {
        for (const std::string& label : labels) {
            EXPECT_TRUE(unit.scannerHalf.Scan(label, devsim::Symbology::kUpcA));
            std::this_thread::sleep_for(5ms);
        }
        scanning = false;
    });

    // Synchronous weights while the scans come (the scanner's events wait
    // for the apartment meanwhile), then asynchronous ones with the data
    // events of both classes on the one thread.
    std::vector<int32_t> weights;
    uint32_t next = 1000;
    while (scanning || weights.size() < 10) {
        unit.scaleHalf.SetWeight(++next);
        int32_t weight = -1;
        ASSERT_EQ(scale.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
        weights.push_back(weight);
        fixtures::PumpUntil([] { return false; }, 2ms);
    }
    reader.join();
    scale.scale->SetPropertyNumber(PIDXScal_AsyncMode, 1);
    for (int i = 0; i < 10; ++i) {
        unit.scaleHalf.SetWeight(++next);
        int32_t ignored = 0;
        ASSERT_EQ(scale.scale->ReadWeight(ignored, 5000), OPOS_SUCCESS);
        ASSERT_TRUE(scale.WaitForEvents(static_cast<std::size_t>(i) + 1));
        scale.scale->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        weights.push_back(scale.controlObject.Fired().back().numbers.at(0));
    }
    ASSERT_TRUE(fixtures::PumpUntil([&] { return scanner.labels.size() >= labels.size(); }));

    EXPECT_EQ(scanner.labels, labels) << "every scan, in order";
    std::vector<int32_t> expected;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        expected.push_back(static_cast<int32_t>(1001 + i));
    }
    EXPECT_EQ(weights, expected) << "every weight, the one asked for";
    for (const auto& event : scale.controlObject.Fired()) {
        EXPECT_EQ(event.method, "SOData");
    }
    for (const auto& event : scanner.controlObject.Fired()) {
        EXPECT_EQ(event.method, "SOData");
    }
    EXPECT_EQ(scanner.controlObject.FiredCount(), labels.size()) << "no weight reached the scanner";
}

// One port for both: it opens with the first and closes with the last,
// whichever that is; the other keeps working meanwhile.
TEST(SingleCableUnit, ThePortStaysOpenUntilBothHaveReleasedIt) {
    for (const bool scaleFirst : {true, false}) {
        SCOPED_TRACE(scaleFirst ? "the scale releases first" : "the scanner releases first");
        Unit unit;
        Harness scale;
        scale.Configure(0, unit.line.com);
        ScannerApp scanner(scale.registry, unit.line.com);
        scanner.OpenClaimEnable();
        scale.OpenClaimEnable();
        ASSERT_TRUE(unit.line.line->WaitForDriverOpen(true, 10s));

        if (scaleFirst) {
            EXPECT_EQ(scale.scale->ReleaseDevice(), OPOS_SUCCESS);
            EXPECT_EQ(scale.scale->CloseService(), OPOS_SUCCESS);
            EXPECT_EQ(unit.line.line->DriverOpen(), true) << "the scanner still has it";
            ASSERT_TRUE(unit.scannerHalf.Scan("012345678905", devsim::Symbology::kUpcA));
            ASSERT_TRUE(fixtures::PumpUntil([&] { return scanner.labels.size() == 1; }));
            EXPECT_EQ(scanner.scanner->ReleaseDevice(), OPOS_SUCCESS);
        } else {
            EXPECT_EQ(scanner.scanner->ReleaseDevice(), OPOS_SUCCESS);
            EXPECT_EQ(scanner.scanner->CloseService(), OPOS_SUCCESS);
            EXPECT_EQ(unit.line.line->DriverOpen(), true) << "the scale still has it";
            unit.scaleHalf.SetWeight(4242);
            int32_t weight = -1;
            EXPECT_EQ(scale.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
            EXPECT_EQ(weight, 4242);
            EXPECT_EQ(scale.scale->ReleaseDevice(), OPOS_SUCCESS);
        }
        EXPECT_TRUE(unit.line.line->WaitForDriverOpen(false, 10s)) << "closed with the last";
    }
}

}  // namespace
