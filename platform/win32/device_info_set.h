// DeviceInfoSet: the owner of a SetupDi device information set, so that no
// SetupDiDestroyDeviceInfoList is written by hand.
#pragma once

#include <windows.h>

#include <setupapi.h>

namespace platform::win32 {

class DeviceInfoSet {
  public:
    explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~DeviceInfoSet() {
        if (Valid()) {
            SetupDiDestroyDeviceInfoList(set_);
        }
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    bool Valid() const { return set_ != INVALID_HANDLE_VALUE && set_ != nullptr; }
    HDEVINFO Get() const { return set_; }

  private:
    HDEVINFO set_;
};

}  // namespace platform::win32
