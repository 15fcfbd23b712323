// The IBM OEM USB device kinds of the two service objects (the arbiter's USB
// slots) and the rule that tells them apart, which the service objects hand
// to USB discovery (comm/usb_device_info.h):
//   1 the scanner interface of the single-cable models (usage 0x4A00),
//   2 a scale (usage 0x6E00, 0x6E01 or 0x6E02),
//   3 the scanner interface of any other model (usage 0x4B00),
//   0 an interface that is none of these, or not wanted.
// With vendor enforcement on (the service-wide "VendorEnforcement" setting,
// VendorEnforcementSetting) only interfaces with the vendor ID MakerVendorId
// count. A device class may refuse interfaces to some of its models
// (CScannerUsbRule in scanner/).
//
// Threads: any; a rule does not change after construction.
#pragma once

#include <cstdint>
#include <string>

#include "comm/usb_device_info.h"

namespace usbkind {
constexpr int32_t kNone = 0;
constexpr int32_t kSingleCableScanner = 1;
constexpr int32_t kScale = 2;
constexpr int32_t kScanner = 3;
}  // namespace usbkind

// The USB vendor ID of the maker's own scanners and scales. 0x5153 ("QS") is
// this library's placeholder: it belongs to no maker of bar-code scanners or
// scales, so enforcement never accepts another maker's device by accident. A
// build for real hardware sets the ID the maker was assigned by the USB-IF.
constexpr uint16_t MakerVendorId = 0x5153;

// "VendorEnforcement" of the service-wide settings: on when it reads 1, and
// when it cannot be read (absent, or not a number).
bool VendorEnforcementSetting();

class CIbmUsbRule : public CUsbDeviceRule {
  public:
    CIbmUsbRule(std::string modelNumber, bool vendorEnforcement)
        : m_ModelNumber(std::move(modelNumber)), m_VendorEnforcement(vendorEnforcement) {}

    int32_t KindOf(uint16_t usage, uint16_t vendorId) const override;
    const char* KindName(int32_t kind) const override;
    std::string UsageName(uint16_t usage) const override;
    bool VendorEnforcement() const override { return m_VendorEnforcement; }
    // Scanners report a lost device (they reconnect); a scale does not.
    bool ReportsLoss(int32_t kind) const override;

    const std::string& ModelNumber() const { return m_ModelNumber; }

  protected:
    // Whether the model refuses the interface of `kind` while enforcement is
    // on. None by default.
    virtual bool ModelRefuses(int32_t kind) const;

  private:
    std::string m_ModelNumber;
    bool m_VendorEnforcement;
};
