// UsbDeviceInfo: finding an IBM OEM USB device among the HID interfaces
// present (through platform::hid::CurrentBackend(), so simulated devices are
// found like real ones).
//
// Discovery knows no device class. A USB device kind is a number the service
// objects choose, which the arbiter indexes its USB table by; which interface
// is which kind is decided by the CUsbDeviceRule that the asking service
// object hands in, made with the settings it has read (the library's kinds
// and vendor enforcement: core/ibm_usb_kinds.h; a scanner's model rules:
// scanner/). Kind 0 is an interface that nobody wants.
//
// Threads: any thread; nothing is kept between calls. Trace source
// "CIbmUsbComm".
#pragma once

#include <cstdint>
#include <string>

#include "platform/hid.h"

// How the asking service object recognises its interfaces.
//
// Threads: called on the thread that searches or opens a channel, and read
// by the channel's reader thread (ReportsLoss); an implementation keeps no
// state that changes after construction.
class CUsbDeviceRule {
  public:
    virtual ~CUsbDeviceRule() = default;
    // The kind of an interface with this top-level usage and vendor ID; 0
    // for an interface that is not wanted.
    virtual int32_t KindOf(uint16_t usage, uint16_t vendorId) const = 0;
    // What the trace calls a kind ("Scanner", "Scale"); null for 0 and any
    // kind the rule does not know.
    virtual const char* KindName(int32_t kind) const = 0;
    // The usage as the trace names it ("0x4A00", ...); empty: not traced.
    virtual std::string UsageName(uint16_t usage) const = 0;
    // Whether only the maker's devices count (traced).
    virtual bool VendorEnforcement() const = 0;
    // Whether losing a device of this kind is handed to its handler as the
    // reconnect notice (the owner reconnects); otherwise the reader ends
    // with an error.
    virtual bool ReportsLoss(int32_t kind) const = 0;
};

namespace UsbDeviceInfo {

// The path of the first present HID interface whose kind (CheckDeviceType)
// equals `kind`, or "" if there is none (always "" for kind 0). `foundKind`
// receives `kind` when a path is returned, else the kind of the last
// interface examined (0 when there was none or the interfaces could not be
// listed).
std::string FindUsbDevice(const CUsbDeviceRule& rule, int32_t kind, const std::string& modelNumber,
                          int32_t& foundKind);

// The kind of the interface at `path` under `rule` (`modelNumber` is
// traced); 0 for an interface that cannot be queried or is not wanted.
int32_t CheckDeviceType(const CUsbDeviceRule& rule, const std::string& path,
                        const std::string& modelNumber);

}  // namespace UsbDeviceInfo
