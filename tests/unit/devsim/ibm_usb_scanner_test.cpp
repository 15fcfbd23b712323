// The IBM USB scanner simulator, read and written the way the driver's USB
// channel does it: through the process's HID backend (the simulated one).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/hid.h"
#include "tools/devsim/ibm_usb_scanner.h"
#include "tools/devsim/wire_format.h"

namespace {

using namespace std::chrono_literals;
using devsim::Symbology;
namespace wire = devsim::wire;
using platform::hid::ReadStatus;

// Plays the driver against a simulated scanner: a test plugs the scanner into hid_, finds its path
// by usage, opens it through the process's current backend and compares the reports it reads with
// the bytes expected. Output reports take the opposite way, from the opened device to the scanner.
// Scanner and driver side meet in hid_, so a scanner must be built on it before Find can see it,
// and the device must be open before a scan is accepted. googletest builds the fixture anew for
// each test, so no scanner or report carries over.
class DevsimIbmUsbScanner : public testing::Test {
  protected:
    // The path discovery would pick for a scanner interface of `usage`.
    static std::string Find(std::uint16_t usage) {
        auto backend = platform::hid::CurrentBackend();
        for (const auto& path : backend->Enumerate().paths) {
            // A path whose query gives nothing is skipped; the first one with the right usage
            // wins, and no match gives the empty string that UnplugAndPlugBack expects.
            const auto info = backend->Query(path);
            if (info && info->usage == usage) {
                return path;
            }
        }
        return "";
    }
    // Only the device is passed on, so a failed open shows as a null pointer, which callers must
    // check before reading.
    static std::unique_ptr<platform::hid::Device> Open(const std::string& path) {
        return platform::hid::CurrentBackend()->Open(path).device;
    }

    // Must stay declared before use_, which is initialised from it.
    std::shared_ptr<sim::SimulatedHid> hid_ = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use_{hid_};
};

TEST_F(DevsimIbmUsbScanner, DiscoveryFindsTheModelsInterface) {
    devsim::IbmUsbOptions talvex;
    talvex.usage = devsim::UsageForModel("Talvex/7400");
    // Both scanners are plugged in at once, so Find has to choose by usage and cannot pass by
    // taking whatever path comes first.
    devsim::IbmUsbScanner single(hid_, talvex);
    devsim::IbmUsbScanner other(hid_);  // any other model: 0x4B00
    EXPECT_EQ(talvex.usage, 0x4A00);
    EXPECT_EQ(devsim::UsageForModel("Talvex/7020"), 0x4A00);
    EXPECT_EQ(Find(0x4A00), single.Path());
    EXPECT_EQ(Find(0x4B00), other.Path());
    EXPECT_EQ(hid_->Query(other.Path())->vendorId, 0x04B3);
}

// Each symbology's label arrives as one label report, byte for byte.
TEST_F(DevsimIbmUsbScanner, LabelsArriveAsLabelReports) {
    devsim::IbmUsbScanner scanner(hid_);
    auto device = Open(scanner.Path());
    ASSERT_TRUE(device);
    for (const auto& row : devsim::Symbologies()) {
        if (row.usbSuffix.empty()) {
            continue;
        }
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(scanner.Scan(row.exampleLabel, row.symbology));
        const auto read = device->Read();
        ASSERT_EQ(read.status, ReadStatus::kReport);
        const std::string& report = read.report;
        // The report has its full 64 bytes however short the label is; byte 1 tells how much of it
        // counts. A 12-digit label with a one-byte suffix is 13 bytes of payload, so byte 1 holds
        // 17.
        ASSERT_EQ(report.size(), 64u);
        const std::string payload = std::string(row.exampleLabel) + row.usbSuffix;
        // The label condition: L - 4 bytes of payload, (s0 & CF) = 0,
        // (s1 & FB) = 3, s2 = 0.
        EXPECT_EQ(static_cast<std::size_t>(report[1]) - 4, payload.size());
        // The masks leave some bits free: CF ignores 10 and 20 in this byte, FB ignores 04 in the
        // next.
        EXPECT_EQ(report[2] & 0xCF, 0);
        EXPECT_EQ(report[3] & 0xFB, 3);
        EXPECT_EQ(report[4], 0);
        EXPECT_EQ(wire::Hex(report.substr(5, payload.size())), wire::Hex(payload));
    }
}

// A label too long for one report: continuation reports (payload ending
// 10 ?? 0B) and a last one; the driver's joining gives back the label.
TEST_F(DevsimIbmUsbScanner, LongLabelsSpanReports) {
    devsim::IbmUsbScanner scanner(hid_);
    auto device = Open(scanner.Path());
    ASSERT_TRUE(device);
    // At most 59 of a report's 64 bytes follow the five in front, so 150 characters need at least
    // three reports.
    const std::string label(150, 'L');
    ASSERT_TRUE(scanner.Scan(label, Symbology::kCode128));

    std::string joined;
    for (int part = 0;; ++part) {
        // Bounds the loop, so a scanner that keeps sending continuations fails the test.
        ASSERT_LT(part, 5);
        const auto read = device->Read();
        ASSERT_EQ(read.status, ReadStatus::kReport);
        const std::string payload = read.report.substr(5, read.report[1] - 4);
        // The size test comes first because size() - 3 would wrap round on a shorter payload. The
        // byte between 10 and 0B may have any value.
        if (payload.size() >= 3 && payload.back() == '\x0B' &&
            payload[payload.size() - 3] == '\x10') {
            joined += payload.substr(0, payload.size() - 3);
            continue;
        }
        joined += payload;
        break;
    }
    EXPECT_EQ(joined, wire::IbmUsbLabel(label, Symbology::kCode128));
}

TEST_F(DevsimIbmUsbScanner, ManagementLabelsCarryTheirText) {
    devsim::IbmUsbScanner scanner(hid_);
    auto device = Open(scanner.Path());
    ASSERT_TRUE(device);
    ASSERT_TRUE(scanner.SendManagement("BLVRAL123"));
    const auto read = device->Read();
    ASSERT_EQ(read.status, ReadStatus::kReport);
    // The text travels alone: no symbology suffix is added, unlike with Scan.
    EXPECT_EQ(read.report, wire::IbmUsbReport("BLVRAL123"));
}

TEST_F(DevsimIbmUsbScanner, OutputReportsEnableAndDisable) {
    devsim::IbmUsbOptions options;
    options.scanOnlyWhileEnabled = true;
    devsim::IbmUsbScanner scanner(hid_, options);
    auto device = Open(scanner.Path());
    ASSERT_TRUE(device);
    EXPECT_FALSE(scanner.Enabled());
    EXPECT_FALSE(scanner.Scan("012345678905", Symbology::kUpcA));

    ASSERT_EQ(device->Write(wire::IbmUsbEnableReport()), 0u);
    // A scan is refused until the simulator has acted on the report, hence the wait before
    // scanning.
    ASSERT_TRUE(scanner.WaitForEnabled(true, 10s));
    ASSERT_TRUE(scanner.Scan("012345678905", Symbology::kUpcA));
    EXPECT_EQ(device->Read().report, wire::IbmUsbReport("012345678905\x0D"));

    ASSERT_EQ(device->Write(wire::IbmUsbDisableReport()), 0u);
    ASSERT_TRUE(scanner.WaitForEnabled(false, 10s));
    EXPECT_FALSE(scanner.Scan("012345678905", Symbology::kUpcA));
    const auto reports = scanner.OutputReports();
    // Two reports, in the order written: the refused scans left no trace here.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], wire::IbmUsbEnableReport());
    EXPECT_EQ(reports[1], wire::IbmUsbDisableReport());
}

TEST_F(DevsimIbmUsbScanner, UnplugAndPlugBack) {
    devsim::IbmUsbScanner scanner(hid_);
    EXPECT_FALSE(scanner.Scan("NOBODY", Symbology::kCode39)) << "nobody has the device open";
    auto device = Open(scanner.Path());
    ASSERT_TRUE(device);
    ASSERT_TRUE(scanner.WaitForDriverOpen(10s));

    scanner.Unplug();
    // The device opened before the unplugging stays usable as an object, but its read reports the
    // loss.
    EXPECT_EQ(device->Read().status, ReadStatus::kDeviceLost);
    EXPECT_FALSE(scanner.Scan("GONE", Symbology::kCode39));
    EXPECT_EQ(Find(0x4B00), "");

    ASSERT_TRUE(scanner.Plug());
    ASSERT_EQ(Find(0x4B00), scanner.Path());
    // The new open finishes before the assignment releases the lost device, so reopening has to
    // work while the old one still exists.
    device = Open(scanner.Path());
    ASSERT_TRUE(device);
    ASSERT_TRUE(scanner.Scan("BACK", Symbology::kCode39));
    // BACK is the first report to arrive, which shows that the refused scans NOBODY and GONE were
    // not kept for later delivery.
    EXPECT_EQ(device->Read().report,
              wire::IbmUsbReport(wire::IbmUsbLabel("BACK", Symbology::kCode39)));
}

}  // namespace
