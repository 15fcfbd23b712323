// Simulated HID devices: IBM OEM USB scanners and scales that the library's
// discovery and USB channel find and drive exactly like real ones, for tests,
// the demo and a developer without hardware.
//
//   auto hid = std::make_shared<sim::SimulatedHid>();
//   const auto scanner = hid->Add(sim::IbmScanner(0x4B00, vendorId));
//   platform::hid::ScopedBackend use(hid);     // or InstallBackend(hid)
//   ... the code under test enumerates, opens and reads ...
//   hid->PushInput(scanner, report);           // arrives at every open handle
//   hid->WaitForWritten(scanner, 1, limit);    // what the code wrote
//   hid->Unplug(scanner);                      // blocked reads end: kDeviceLost
//   hid->Plug(scanner);                        // back, under the same path
//   hid->StallWrites(scanner, true);           // writes block, as a wedged device's
//
// A device is listed, can be queried and opened only while plugged in. Each
// open handle has its own queue of input reports (reports pushed while no
// handle is open are lost, as with a real device). Unplugging ends every open
// handle for good: queued reports are still read, then reads report the
// device lost and writes fail; plugging back in does not revive old handles.
//
// A stalled device takes no output report: a write to it blocks until the stall
// ends or the device is unplugged, and Terminate does not end it (a hidraw
// write waits in the kernel like that, O_NONBLOCK or not).
//
// Threads: every member may be called from any thread. The output handler
// runs on the writing thread, outside the simulator's lock, and may call
// PushInput (to answer a request) or any other member.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace sim {

struct HidDeviceModel {
    std::string name;  // part of the path, for traces
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
};

// The (vendor-defined) usage page given to the simulated interfaces; the
// library's discovery looks at the usage only.
inline constexpr std::uint16_t kSimulatedUsagePage = 0xFF45;

// A scanner interface: usage 0x4A00 or 0x4B00.
HidDeviceModel IbmScanner(std::uint16_t usage, std::uint16_t vendorId,
                          std::uint16_t productId = 0x0001);
// A scale interface: usage 0x6E00, 0x6E01 or 0x6E02.
HidDeviceModel IbmScale(std::uint16_t usage, std::uint16_t vendorId,
                        std::uint16_t productId = 0x0002);

class SimulatedHid : public platform::hid::Backend {
  public:
    using DeviceId = int;
    // Called with every output report written to the device.
    using OutputHandler = std::function<void(DeviceId, const std::string& report)>;

    SimulatedHid();
    ~SimulatedHid() override;

    // Adds a device, plugged in. Devices are enumerated in the order added.
    DeviceId Add(const HidDeviceModel& model);
    void Unplug(DeviceId id);
    void Plug(DeviceId id);
    std::string PathOf(DeviceId id) const;

    // Queues `report` (report ID first) at every open handle of the device.
    // False if the device is unplugged.
    bool PushInput(DeviceId id, const std::string& report);

    // Waits until at least `count` handles of the device are open.
    bool WaitForOpenHandles(DeviceId id, int count, std::chrono::milliseconds limit) const;
    int OpenHandles(DeviceId id) const;

    // The output reports written to the device so far, in order.
    std::vector<std::string> Written(DeviceId id) const;
    bool WaitForWritten(DeviceId id, std::size_t count, std::chrono::milliseconds limit) const;
    // Writes block from now on (true) or go out again (false; blocked ones go on).
    void StallWrites(DeviceId id, bool stalled);
    // The writes blocked in the device now.
    int BlockedWrites(DeviceId id) const;
    bool WaitForBlockedWrites(DeviceId id, int count, std::chrono::milliseconds limit) const;
    void SetOutputHandler(DeviceId id, OutputHandler handler);

    // platform::hid::Backend
    platform::hid::Enumeration Enumerate() override;
    std::optional<platform::hid::InterfaceInfo> Query(const std::string& path) override;
    platform::hid::OpenResult Open(const std::string& path) override;

    struct Hub;  // the state shared with open handles

  private:
    std::shared_ptr<Hub> hub_;
};

}  // namespace sim
