// HID on Linux through hidraw. Interfaces are the hidraw class devices in
// sysfs, in the order of their numbers:
//   <sysfs>/class/hidraw/hidrawN/device/uevent             HID_ID=bus:vendor:product
//   <sysfs>/class/hidraw/hidrawN/device/report_descriptor  the report descriptor
// and the device node of each is <dev>/hidrawN, which is its path. Both roots
// are constructor arguments so that tests can run this code on a fixture tree
// whose nodes are pseudo-terminals. (Real hidraw nodes are root's by default;
// a udev rule gives the point-of-sale user access to the devices it drives.)
//
// Reads wait in poll() on the node and on an eventfd that Terminate() signals.
// POLLHUP, POLLERR or POLLNVAL on the node, or a failing read(), means the
// device is gone; reports already queued are delivered first.
#pragma once

#include <string>

#include "platform/hid.h"

namespace platform::posix {

class HidrawBackend : public hid::Backend {
  public:
    explicit HidrawBackend(std::string sysfsRoot = "/sys", std::string devRoot = "/dev");

    hid::Enumeration Enumerate() override;
    std::optional<hid::InterfaceInfo> Query(const std::string& path) override;
    hid::OpenResult Open(const std::string& path) override;

  private:
    // The sysfs directory of the class device behind `path`, or "".
    std::string ClassDirectoryOf(const std::string& path) const;

    const std::string classRoot_;  // <sysfs>/class/hidraw
    const std::string devRoot_;
};

}  // namespace platform::posix
