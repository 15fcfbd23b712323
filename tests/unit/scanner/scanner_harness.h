// A scanner service object under test (tests/unit/core/service_object_harness.h)
// and what the scanner's tests share.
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
#include "tests/unit/core/service_object_harness.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace scannertest {

using namespace std::chrono_literals;

using fixtures::ProcessTag;
using sotest::Line;
using sotest::ServiceKey;

// The scanner, with what tests set before OpenService (the PortNumber a USB
// scanner's mutex is named after).
struct TestScanner : CScanner {
    using CScanner::SetPortNumber;
};

// A scanner entry of its own, and the scanner.
class Harness : public sotest::Harness<TestScanner> {
  public:
    Harness() : sotest::Harness<TestScanner>(RegistryKeys::Scanner, "QsoScannerTest") {}

    // A plain entry: model, protocol, port.
    void Configure(const std::string& model, int protocol, int port) {
        registry.SaveEntry(DeviceEntry::Scanner(DeviceName(), model, protocol, port));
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

    std::unique_ptr<TestScanner>& scanner = device;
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

}  // namespace scannertest
