// Is a character device a USB virtual COM port? Linux answers through sysfs:
// /sys/dev/char/MAJOR:MINOR leads to the device's directory, and a USB serial
// adapter (ttyUSB, ttyACM, ...) has an ancestor whose subsystem is "usb".
#pragma once

#include <string>

namespace platform::posix {

// `sysfsRoot` is "/sys" in production; tests pass a fake tree.
bool IsUsbCharDevice(const std::string& sysfsRoot, unsigned major, unsigned minor);

}  // namespace platform::posix
