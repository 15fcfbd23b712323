// USB discovery under the rule a service object hands it (here the
// scanner's: the library's IBM USB kinds and the scanner's model rules): what
// it traces, and which interface a search picks, over simulated interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "comm/usb_device_info.h"
#include "config/registry_names.h"
#include "core/ibm_usb_kinds.h"
#include "scanner/scanner_usb_rule.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/test_registry.h"
#include "tools/hid_sim/simulated_hid.h"

namespace {

constexpr uint16_t kOtherVendor = 0x04B3;
const std::string kServiceKey = "SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan";

class UsbDiscovery : public testing::Test {
  protected:
    // A search as a service object configured with `model` makes it, with
    // "VendorEnforcement" as the registry has it.
    static std::string Find(int32_t kind, const std::string& model, int32_t& found) {
        return UsbDeviceInfo::FindUsbDevice(CScannerUsbRule(model, VendorEnforcementSetting()),
                                            kind, model, found);
    }

    std::shared_ptr<sim::SimulatedHid> hid_ = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use_{hid_};
    fixtures::TestRegistry registry_;
};

TEST_F(UsbDiscovery, TracesWhatItDecidedBy) {
    const auto scale = hid_->Add(sim::IbmScale(0x6E01, MakerVendorId));
    registry_.SetString(kServiceKey, RegistryValues::VendorEnforcement, "0");
    fixtures::LogTail log;
    EXPECT_EQ(
        UsbDeviceInfo::CheckDeviceType(CIbmUsbRule("scale", false), hid_->PathOf(scale), "scale"),
        2);
    const std::vector<std::string> expected = {
        ">>> UsbDeviceInfo::CheckDeviceType",
        "    | DeviceName:   " + hid_->PathOf(scale),
        "    | ModelNumber:  scale",
        "    | CheckDeviceType::DeviceCapabilities.Usage = 0x6E0x",
        "    | CheckDeviceType::VendorEnforcement us OFF",
        "    | CheckDeviceType::found Scale!",
        "<<< UsbDeviceInfo::CheckDeviceType",
    };
    // In order; under Wine other test programs may write between these lines.
    const std::vector<std::string> texts = log.Texts();
    auto at = texts.begin();
    for (const std::string& line : expected) {
        at = std::find(at, texts.end(), line);
        ASSERT_NE(at, texts.end()) << "missing or out of order: " << line;
        ++at;
    }
}

TEST_F(UsbDiscovery, PicksTheFirstMatchingInterface) {
    hid_->Add(sim::IbmScanner(0x4B00, kOtherVendor));  // wrong vendor
    hid_->Add(sim::IbmScale(0x6E00, MakerVendorId));   // wrong kind
    const auto first = hid_->Add(sim::IbmScanner(0x4B00, MakerVendorId));
    hid_->Add(sim::IbmScanner(0x4B00, MakerVendorId));  // a second one
    const auto last = hid_->Add(sim::IbmScanner(0x4A00, MakerVendorId));

    int32_t found = -1;
    EXPECT_EQ(Find(3, "Vendo/100", found), hid_->PathOf(first));
    EXPECT_EQ(found, 3);
    EXPECT_EQ(Find(2, "scale", found), hid_->PathOf(1));
    EXPECT_EQ(found, 2);

    // No match: empty, and the kind of the last interface examined.
    EXPECT_EQ(Find(1, "Pellaton/9000", found), "");
    EXPECT_EQ(found, 0) << "the 0x4A00 interface is not for this model";
    EXPECT_EQ(Find(1, "Talvex/7020", found), hid_->PathOf(last));

    // Kind 0 marks unwanted interfaces; asking for it finds nothing.
    EXPECT_EQ(Find(0, "Vendo/100", found), "");

    hid_->Unplug(first);
    EXPECT_EQ(Find(3, "Vendo/100", found), hid_->PathOf(3))
        << "an unplugged interface is not listed";
}

TEST_F(UsbDiscovery, NothingPresentFindsNothing) {
    int32_t found = -1;
    EXPECT_EQ(Find(3, "Vendo/100", found), "");
    EXPECT_EQ(found, 0);
}

}  // namespace
