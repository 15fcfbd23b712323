// The device check reaches a service object exactly as a POS application
// does, through the object's public face, behind this interface:
//   Linux:   libquorvanso, the class the entry's ProgID names
//            (check/libquorvanso_opener.h);
//   Windows: the COM object created from the entry's ProgID, so that the
//            class's registration is checked too.
// The check itself (check/device_check.h) is the same on both.
//
// Threads: an opened device is used on the thread that created it, which is
// its apartment (events are delivered there while Pump runs).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace check {

// One data event as the check read it inside the event.
struct ScanSeen {
    std::string label;
    int32_t type = 0;
};

class CheckedDevice {
  public:
    virtual ~CheckedDevice() = default;
    virtual int32_t Open(const std::string& deviceClass, const std::string& deviceName) = 0;
    virtual int32_t Claim(int32_t timeoutMs) = 0;
    // DeviceEnabled = 1 (a scanner also DecodeData and DataEventEnabled); the
    // ResultCode that followed.
    virtual int32_t Enable() = 0;
    virtual int32_t CheckHealthInternal() = 0;
    virtual std::string CheckHealthText() = 0;
    virtual int32_t ResultCodeExtended() = 0;
    // Delivers the object's events for at most `limit`.
    virtual void Pump(std::chrono::milliseconds limit) = 0;
    // The scans delivered since the last call (a scanner; none for a scale).
    virtual std::vector<ScanSeen> TakeScans() = 0;
    // A synchronous weight read (a scale; OPOS_E_ILLEGAL for a scanner).
    virtual int32_t ReadWeight(int32_t& weight, int32_t timeoutMs) = 0;
    virtual int32_t RetrieveStatistics(std::string& document) = 0;
    virtual int32_t Release() = 0;
    virtual int32_t Close() = 0;
};

class ServiceObjectOpener {
  public:
    virtual ~ServiceObjectOpener() = default;
    // The object of the class `progId` names, for a device of `deviceClass`;
    // null with the reason in `why` and the mend in `fix`.
    virtual std::unique_ptr<CheckedDevice> Create(const std::string& deviceClass,
                                                  const std::string& progId, std::string& why,
                                                  std::string& fix) = 0;
};

// The opener of this system (libquorvanso on Linux, COM on Windows).
std::unique_ptr<ServiceObjectOpener> SystemOpener();

}  // namespace check
