// UsbDeviceInfo: finding an IBM OEM USB scanner or scale among the HID
// interfaces present (through platform::hid::CurrentBackend(), so simulated
// devices are found like real ones).
//
// A USB device kind is what the service objects ask for and what the arbiter
// indexes its USB table by:
//   1 a scanner of the models "Talvex/7020" and "Talvex/7400" (usage 0x4A00),
//   2 a scale (usage 0x6E00, 0x6E01 or 0x6E02),
//   3 a scanner of any other model (usage 0x4B00),
//   0 an interface that is none of these (or not wanted).
// With the service-wide setting "VendorEnforcement" at 1 (also when it cannot
// be read) only interfaces with the vendor ID MakerVendorId count, and the
// scanner interface a model may use is tied to its model name.
//
// Threads: any thread; nothing is kept between calls. Every call reads
// "VendorEnforcement" afresh. Trace source "CIbmUsbComm".
#pragma once

#include <cstdint>
#include <string>

#include "platform/hid.h"

namespace usbkind {
constexpr int32_t kNone = 0;
constexpr int32_t kSingleCableScanner = 1;
constexpr int32_t kScale = 2;
constexpr int32_t kScanner = 3;
// Kinds index the arbiter's USB table: 0 to kMax.
constexpr int32_t kMax = 15;
}  // namespace usbkind

// The USB vendor ID of the maker's own scanners and scales. 0x5153 ("QS") is
// this library's placeholder: it belongs to no maker of bar-code scanners or
// scales, so enforcement never accepts another maker's device by accident. A
// build for real hardware sets the ID the maker was assigned by the USB-IF.
constexpr uint16_t MakerVendorId = 0x5153;

namespace UsbDeviceInfo {

// The path of the first present HID interface whose kind (CheckDeviceType)
// equals `kind`, or "" if there is none (always "" for kind 0). `foundKind` receives `kind` when a
// path is returned, else the kind of the last interface examined (0 when
// there was none or the interfaces could not be listed).
std::string FindUsbDevice(int32_t kind, const std::string& modelNumber, int32_t& foundKind);

// The kind of the interface at `path` for a service object configured with
// `modelNumber`; 0 for an interface that cannot be queried or is not wanted.
int32_t CheckDeviceType(const std::string& path, const std::string& modelNumber);

// The rule CheckDeviceType applies to what it learnt of an interface: its
// top-level usage, vendor ID, whether enforcement is on and the model. No
// trace, no system access.
int32_t DeviceTypeFor(uint16_t usage, uint16_t vendorId, bool enforcement,
                      const std::string& modelNumber);

}  // namespace UsbDeviceInfo
