// A scanner service object under test, as an application holds it: created on
// the test thread (its apartment, pumped by the waits below), opened on a
// device entry of the test's own registry, with a recording Control Object.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/device_entry.h"
#include "config/registry_names.h"
#include "core/opos_numbers.h"
#include "platform/message_window.h"
#include "scanner/scanner.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/core/test_control_object.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace scannertest {

using namespace std::chrono_literals;

using fixtures::ProcessTag;

inline const std::string& ServiceKey() {
    static const std::string key =
        std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey;
    return key;
}

// The scanner, with what tests set before OpenService (the PortNumber a USB
// scanner's mutex is named after).
struct TestScanner : CScanner {
    using CScanner::SetPortNumber;
};

// A device entry of its own and a scanner created on the calling thread.
class Harness {
  public:
    Harness() {
        static std::atomic<int> next{0};
        deviceName_ = "QsoScannerTest" + ProcessTag() + "_" + std::to_string(next++);
        registry.CreateKey(ServiceKey());
        registry.SetString(ServiceKey(), RegistryValues::LogVerbosity, "5");
        registry.CreateKey(DeviceKey());
        scanner = std::make_unique<TestScanner>();
        scanner->CreateHiddenWindow();
    }
    ~Harness() {
        if (scanner) {
            scanner->CloseService();
            scanner.reset();
        }
    }

    std::string DeviceKey() const {
        return std::string(RegistryKeys::DeviceEntryPrefix) + RegistryKeys::Scanner + "\\" +
               deviceName_;
    }
    void SetDevice(const std::string& name, const std::string& value) {
        registry.SetString(DeviceKey(), name, value);
    }
    void SetService(const std::string& name, const std::string& value) {
        registry.SetString(ServiceKey(), name, value);
    }
    // A plain entry: model, protocol, port.
    void Configure(const std::string& model, int protocol, int port) {
        registry.SaveEntry(DeviceEntry::Scanner(deviceName_, model, protocol, port));
    }

    int32_t Open() {
        return scanner->OpenService(RegistryKeys::Scanner, deviceName_, controlObject.Get());
    }
    // Open, claim, enable; decode data and let data events through.
    void OpenClaimEnable(bool decode = true) {
        ASSERT_EQ(Open(), OPOS_SUCCESS);
        ASSERT_EQ(scanner->ClaimDevice(1000), OPOS_SUCCESS);
        scanner->SetPropertyNumber(PIDXScan_DecodeData, decode ? 1 : 0);
        scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        ASSERT_EQ(scanner->GetResultCode(), OPOS_SUCCESS);
        scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    }

    int32_t Number(int32_t index) {
        int32_t value = -12345;
        scanner->GetPropertyNumber(index, value);
        return value;
    }
    std::string Text(int32_t index) {
        std::string value = "untouched";
        scanner->GetPropertyString(index, value);
        return value;
    }

    // Pumps the apartment until the Control Object has had `count` events.
    bool WaitForEvents(std::size_t count, std::chrono::milliseconds limit = 20s) {
        return fixtures::PumpUntil([&] { return controlObject.FiredCount() >= count; }, limit);
    }
    // Pumps until a trace line starting with `prefix` has been written `count` times.
    bool WaitForTrace(const fixtures::LogTail& log, const std::string& prefix,
                      std::size_t count = 1, std::chrono::milliseconds limit = 20s) {
        return fixtures::PumpUntil([&] { return log.Count(prefix) >= count; }, limit);
    }

    fixtures::TestRegistry registry;
    fixtures::TestControlObject controlObject;
    std::unique_ptr<TestScanner> scanner;

  private:
    std::string deviceName_;
};

// The scan properties an application reads in its data event.
struct Scan {
    std::string data;
    std::string label;
    int32_t type = -1;
    bool operator==(const Scan& other) const {
        return data == other.data && label == other.label && type == other.type;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Scan& scan) {
    return out << "{data \"" << scan.data << "\", label \"" << scan.label << "\", type "
               << scan.type << "}";
}

// Records the scan properties inside every data event, and re-enables data
// events from there (as an application that takes every scan does).
inline void RecordScans(Harness& harness, std::vector<Scan>& scans, bool reenable = true) {
    harness.controlObject.OnEvent([&harness, &scans, reenable](const fixtures::FiredEvent& e) {
        if (e.method != "SOData") {
            return;
        }
        Scan scan;
        scan.data = harness.Text(PIDXScan_ScanData);
        scan.label = harness.Text(PIDXScan_ScanDataLabel);
        scan.type = harness.Number(PIDXScan_ScanDataType);
        scans.push_back(scan);
        if (reenable) {
            harness.scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        }
    });
}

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

}  // namespace scannertest
