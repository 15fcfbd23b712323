// How a scanner's IBM OEM USB interface is recognised: the library's kinds by
// usage, the maker's vendor ID under enforcement, the scanner's model rules,
// and the "VendorEnforcement" setting the service object reads for the rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/usb_device_info.h"
#include "config/registry_names.h"
#include "core/ibm_usb_kinds.h"
#include "scanner/scanner_usb_rule.h"
#include "tests/fixtures/test_registry.h"
#include "tools/hid_sim/simulated_hid.h"

namespace {

constexpr uint16_t kOtherVendor = 0x04B3;
const std::string kServiceKey = "SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan";

struct TypeCase {
    uint16_t usage;
    uint16_t vendor;
    bool enforcement;
    const char* model;
    int32_t expected;
};

TEST(UsbDeviceType, FollowsUsageVendorEnforcementAndModel) {
    const TypeCase cases[] = {
        // The single-cable scanner interface: refused to two model families under enforcement.
        {0x4A00, MakerVendorId, true, "Talvex/7020", 1},
        {0x4A00, MakerVendorId, true, "Talvex/7400", 1},
        {0x4A00, MakerVendorId, true, "Vendo/100", 1},
        {0x4A00, MakerVendorId, true, "Pellaton", 0},
        {0x4A00, MakerVendorId, true, "Pellaton/9000", 0},
        {0x4A00, MakerVendorId, true, "Ormid/5690", 0},
        {0x4A00, MakerVendorId, true, "Ormid/5691", 1},
        {0x4A00, MakerVendorId, true, "pellaton", 1},  // the prefix is compared exactly
        {0x4A00, MakerVendorId, false, "Pellaton/9000", 1},
        {0x4A00, MakerVendorId, false, "Ormid/5690", 1},
        // The other scanner interface: refused to the single-cable models under enforcement.
        {0x4B00, MakerVendorId, true, "Pellaton/9000", 3},
        {0x4B00, MakerVendorId, true, "Talvex/7020", 0},
        {0x4B00, MakerVendorId, true, "Talvex/7400", 0},
        {0x4B00, MakerVendorId, true, "Talvex/7401", 3},
        {0x4B00, MakerVendorId, false, "Talvex/7020", 3},
        // Scales, whatever the model.
        {0x6E00, MakerVendorId, true, "scale", 2},
        {0x6E01, MakerVendorId, true, "Talvex/7020", 2},
        {0x6E02, MakerVendorId, false, "", 2},
        {0x6E03, MakerVendorId, true, "scale", 0},
        {0x6DFF, MakerVendorId, false, "scale", 0},
        // Other usages never count.
        {0x0000, MakerVendorId, false, "scale", 0},
        {0x0006, MakerVendorId, true, "Talvex/7020", 0},  // a keyboard
        {0x4A01, MakerVendorId, false, "Talvex/7020", 0},
        // Another vendor: refused under enforcement whatever the usage, accepted without.
        {0x4A00, kOtherVendor, true, "Talvex/7020", 0},
        {0x4B00, kOtherVendor, true, "Vendo/100", 0},
        {0x6E00, kOtherVendor, true, "scale", 0},
        {0x4A00, kOtherVendor, false, "Talvex/7020", 1},
        {0x4B00, kOtherVendor, false, "Vendo/100", 3},
        {0x6E01, kOtherVendor, false, "scale", 2},
    };
    for (const TypeCase& c : cases) {
        EXPECT_EQ(CScannerUsbRule(c.model, c.enforcement).KindOf(c.usage, c.vendor), c.expected)
            << std::hex << "usage 0x" << c.usage << " vendor 0x" << c.vendor << std::dec
            << " enforcement " << c.enforcement << " model " << c.model;
    }
}

class UsbDiscovery : public testing::Test {
  protected:
    std::shared_ptr<sim::SimulatedHid> hid_ = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use_{hid_};
    fixtures::TestRegistry registry_;
};

TEST_F(UsbDiscovery, EnforcementIsReadFromTheServiceSettingsAndDefaultsToOn) {
    const auto foreign = hid_->Add(sim::IbmScanner(0x4B00, kOtherVendor));
    const std::string path = hid_->PathOf(foreign);
    struct Case {
        const char* stored;  // nullptr: absent
        int32_t expected;
    };
    const Case cases[] = {
        {nullptr, 0},    // absent: on
        {"1", 0},        // on
        {"0", 3},        // off
        {"2", 3},        // any other number: off
        {" 0", 3},       // a number as the registry reads numbers
        {"quorvan", 0},  // not a number (as the setup tool writes it): a failed read, on
    };
    for (const Case& c : cases) {
        if (c.stored != nullptr) {
            registry_.SetString(kServiceKey, RegistryValues::VendorEnforcement, c.stored);
        }
        const CScannerUsbRule rule("Vendo/100", VendorEnforcementSetting());
        EXPECT_EQ(UsbDeviceInfo::CheckDeviceType(rule, path, "Vendo/100"), c.expected)
            << "VendorEnforcement " << (c.stored ? c.stored : "(absent)");
    }
    EXPECT_EQ(UsbDeviceInfo::CheckDeviceType(CScannerUsbRule("Vendo/100", true), "\\\\?\\hid#gone",
                                             "Vendo/100"),
              0)
        << "an interface that cannot be queried";
}

}  // namespace
