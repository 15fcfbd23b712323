#include "platform/device_access.h"

namespace platform {

// A COM port's owner and rights are not something an ordinary program can
// read on Windows; the check says what it can find out otherwise.
DeviceNodeAccess InspectDeviceNode(const std::string&) {
    return {};
}

std::vector<ProcessUsingFile> ProcessesUsingFile(const std::string&) {
    return {};
}

}  // namespace platform
