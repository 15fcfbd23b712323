// A service object under test, as an application holds it: created on the
// test thread (its apartment, pumped by the waits below), opened on a device
// entry of the test's own registry, with a recording Control Object. The
// scanner's and the scale's harnesses add what is their class's own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "config/registry_names.h"
#include "core/opos_numbers.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/core/test_control_object.h"

namespace sotest {

inline const std::string& ServiceKey() {
    static const std::string key =
        std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey;
    return key;
}

// A device entry of its own (named `namePrefix`, the process and a count) and
// a service object created on the calling thread; closed when the harness goes.
template <typename ServiceObject>
class Harness {
  public:
    Harness(std::string deviceClass, const std::string& namePrefix)
        : deviceClass_(std::move(deviceClass)) {
        static std::atomic<int> next{0};
        deviceName_ = namePrefix + fixtures::ProcessTag() + "_" + std::to_string(next++);
        registry.CreateKey(ServiceKey());
        registry.SetString(ServiceKey(), RegistryValues::LogVerbosity, "5");
        registry.CreateKey(DeviceKey());
        device = std::make_unique<ServiceObject>();
        device->CreateHiddenWindow();
    }
    ~Harness() {
        if (device) {
            device->CloseService();
            device.reset();
        }
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    const std::string& DeviceName() const { return deviceName_; }
    std::string DeviceKey() const {
        return std::string(RegistryKeys::DeviceEntryPrefix) + deviceClass_ + "\\" + deviceName_;
    }
    void SetDevice(const std::string& name, const std::string& value) {
        registry.SetString(DeviceKey(), name, value);
    }
    void SetService(const std::string& name, const std::string& value) {
        registry.SetString(ServiceKey(), name, value);
    }

    int32_t Open() { return device->OpenService(deviceClass_, deviceName_, controlObject.Get()); }

    int32_t Number(int32_t index) {
        int32_t value = -12345;
        device->GetPropertyNumber(index, value);
        return value;
    }
    std::string Text(int32_t index) {
        std::string value = "untouched";
        device->GetPropertyString(index, value);
        return value;
    }

    // Pumps the apartment until the Control Object has had `count` events.
    bool WaitForEvents(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return fixtures::PumpUntil([&] { return controlObject.FiredCount() >= count; }, limit);
    }
    // Pumps until a trace line starting with `prefix` has been written `count` times.
    bool WaitForTrace(const fixtures::LogTail& log, const std::string& prefix,
                      std::size_t count = 1,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return fixtures::PumpUntil([&] { return log.Count(prefix) >= count; }, limit);
    }

    fixtures::TestRegistry registry;
    fixtures::TestControlObject controlObject;
    std::unique_ptr<ServiceObject> device;

  private:
    std::string deviceClass_;
    std::string deviceName_;
};

// A new simulated serial line and its COM number.
struct Line {
    Line() {
        devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
        com = options.comNumber;
        line = std::make_shared<devsim::SerialLine>(options);
    }
    int com = 0;
    std::shared_ptr<devsim::SerialLine> line;
};

}  // namespace sotest
