// A scale service object under test, as an application holds it: created on
// the test thread (its apartment, pumped by the waits below), opened on a
// device entry of the test's own registry, with a recording Control Object.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "config/device_entry.h"
#include "config/registry_names.h"
#include "core/opos_numbers.h"
#include "scale/scale.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/core/test_control_object.h"
#include "tools/devsim/scale_sim.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace scaletest {

using namespace std::chrono_literals;

using fixtures::ProcessTag;

inline const std::string& ServiceKey() {
    static const std::string key =
        std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey;
    return key;
}

// The scale, with what tests set before OpenService: the PortNumber a USB
// scale's mutex is named after (a USB scale with "Scale Version" 2 reads no
// port, so every test process would otherwise claim BelvarinOposScale0).
struct TestScale : CScale {
    using CScale::SetPortNumber;
};

// A device entry of its own and a scale created on the calling thread.
class Harness {
  public:
    Harness() {
        static std::atomic<int> next{0};
        deviceName_ = "QsoScaleTest" + ProcessTag() + "_" + std::to_string(next++);
        registry.CreateKey(ServiceKey());
        registry.SetString(ServiceKey(), RegistryValues::LogVerbosity, "5");
        registry.SetString(ServiceKey(), RegistryValues::ZeroWeightReject, "0");
        registry.CreateKey(DeviceKey());
        scale = std::make_unique<TestScale>();
        scale->CreateHiddenWindow();
    }
    ~Harness() {
        if (scale) {
            scale->CloseService();
            scale.reset();
        }
    }

    const std::string& DeviceName() const { return deviceName_; }
    std::string DeviceKey() const {
        return std::string(RegistryKeys::DeviceEntryPrefix) + RegistryKeys::Scale + "\\" +
               deviceName_;
    }
    void SetDevice(const std::string& name, const std::string& value) {
        registry.SetString(DeviceKey(), name, value);
    }
    void SetService(const std::string& name, const std::string& value) {
        registry.SetString(ServiceKey(), name, value);
    }
    // A plain entry: "Scale Version" and "Serial Port".
    void Configure(int protocol, int port) {
        registry.SaveEntry(DeviceEntry::Scale(deviceName_, protocol, port));
    }

    int32_t Open() {
        return scale->OpenService(RegistryKeys::Scale, deviceName_, controlObject.Get());
    }
    // Open, claim, enable; data events let through.
    void OpenClaimEnable() {
        ASSERT_EQ(Open(), OPOS_SUCCESS);
        ASSERT_EQ(scale->ClaimDevice(1000), OPOS_SUCCESS);
        scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        ASSERT_EQ(scale->GetResultCode(), OPOS_SUCCESS);
        scale->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    }

    int32_t Number(int32_t index) {
        int32_t value = -12345;
        scale->GetPropertyNumber(index, value);
        return value;
    }
    std::string Text(int32_t index) {
        std::string value = "untouched";
        scale->GetPropertyString(index, value);
        return value;
    }

    // Pumps the apartment until the Control Object has had `count` events.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds limit = 20s) {
        return fixtures::PumpUntil([&] { return controlObject.FiredCount() >= count; }, limit);
    }

    fixtures::TestRegistry registry;
    fixtures::TestControlObject controlObject;
    std::unique_ptr<TestScale> scale;

  private:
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

// The serial requests of the scale (wire form), for comparing what the driver wrote.
inline std::string Request(devsim::wire::ScaleCommand command) {
    return devsim::wire::ScaleSerialRequest(command);
}

}  // namespace scaletest
