// The vendor and product of a HID device from its sysfs uevent text, whose
// line "HID_ID=<bus>:<vendor>:<product>" the kernel writes as
// "HID_ID=%04X:%08X:%08X". Exposed for the fuzzer.
#pragma once

#include <cstdint>
#include <string>

namespace platform::posix {

// False when no line starts with "HID_ID=" or the first one is not three
// hexadecimal fields (1 to 8 digits each, nothing else) with a vendor and a
// product that fit 16 bits.
bool ParseHidId(const std::string& uevent, std::uint16_t& vendor, std::uint16_t& product);

}  // namespace platform::posix
