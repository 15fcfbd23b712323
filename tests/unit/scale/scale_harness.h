// A scale service object under test (tests/unit/core/service_object_harness.h)
// and what the scale's tests share.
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
#include "tests/unit/core/service_object_harness.h"
#include "tools/devsim/scale_sim.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace scaletest {

using namespace std::chrono_literals;

using fixtures::ProcessTag;
using sotest::Line;
using sotest::ServiceKey;

// The scale, with what tests set before OpenService: the PortNumber a USB
// scale's mutex is named after (a USB scale with "Scale Version" 2 reads no
// port, so every test process would otherwise claim BelvarinOposScale0).
struct TestScale : CScale {
    using CScale::SetPortNumber;
};

// A scale entry of its own with zero weights accepted, and the scale.
class Harness : public sotest::Harness<TestScale> {
  public:
    Harness() : sotest::Harness<TestScale>(RegistryKeys::Scale, "QsoScaleTest") {
        SetService(RegistryValues::ZeroWeightReject, "0");
    }

    // A plain entry: "Scale Version" and "Serial Port".
    void Configure(int protocol, int port) {
        registry.SaveEntry(DeviceEntry::Scale(DeviceName(), protocol, port));
    }
    // Open, claim, enable; data events let through.
    void OpenClaimEnable() {
        ASSERT_EQ(Open(), OPOS_SUCCESS);
        ASSERT_EQ(scale->ClaimDevice(1000), OPOS_SUCCESS);
        scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        ASSERT_EQ(scale->GetResultCode(), OPOS_SUCCESS);
        scale->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    }

    std::unique_ptr<TestScale>& scale = device;
};

// The serial requests of the scale (wire form), for comparing what the driver wrote.
inline std::string Request(devsim::wire::ScaleCommand command) {
    return devsim::wire::ScaleSerialRequest(command);
}

}  // namespace scaletest
