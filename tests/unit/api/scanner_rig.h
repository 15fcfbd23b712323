// An application on libquorvanso with a simulated plain RS-232 scanner, for
// the tests that need the whole road: registry entry, device simulator on a
// pseudo-terminal, the service object created by ProgID, and an event sink
// that records what arrives (and on which thread) the way an application
// reads it: ScanData, ScanDataLabel and ScanDataType inside SOData, then
// DataEventEnabled set again.
//
// The test thread creates the rig and is the object's apartment: it pumps
// with PumpUntil (quorvanso::WaitForMessages / PumpPending; the library has
// its own copy of the platform code, so the library's apartment functions
// must be used, not platform::'s). The records are read on that thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/quorvanso.h"
#include "config/device_entry.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tools/devsim/stx_scanner.h"

namespace apitest {

using namespace std::chrono_literals;

// One data event as the application read it.
struct Scan {
    std::string data;
    std::string label;
    int32_t type = -1;
    std::thread::id thread;
};

class RecordingSink : public IOposEventSink {
  public:
    void Attach(IBelvaScanner* scanner) { scanner_ = scanner; }
    // Whether SOData sets DataEventEnabled again (the usual application).
    bool reenable = true;
    // SOData throws a std::runtime_error after recording scan number n (from 1).
    std::size_t throwAtScan = 0;

    bool SOData(int32_t) override {
        Scan scan;
        scan.data = scanner_->GetPropertyString(PIDXScan_ScanData);
        scan.label = scanner_->GetPropertyString(PIDXScan_ScanDataLabel);
        scan.type = scanner_->GetPropertyNumber(PIDXScan_ScanDataType);
        scan.thread = std::this_thread::get_id();
        scans.push_back(scan);
        if (reenable) {
            scanner_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        }
        if (scans.size() == throwAtScan) {
            throw std::runtime_error("the application failed in SOData");
        }
        return true;
    }
    bool SODirectIO(int32_t, int32_t&, std::string&) override { return true; }
    bool SOError(int32_t resultCode, int32_t, int32_t, int32_t&) override {
        errors.push_back(resultCode);
        return true;
    }
    bool SOStatusUpdate(int32_t) override { return true; }
    bool SOOutputComplete(int32_t) override { return true; }

    std::vector<Scan> scans;
    std::vector<int32_t> errors;

  private:
    IBelvaScanner* scanner_ = nullptr;
};

// Pumps the calling thread's apartment until `done` or the deadline.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        quorvanso::WaitForMessages(10ms);
        quorvanso::PumpPending();
    }
    return true;
}

// A device entry for a plain serial scanner on COM `port`.
inline void WriteSerialScannerEntry(fixtures::TestRegistry& registry, const std::string& deviceName,
                                    int port) {
    registry.SaveEntry(DeviceEntry::Scanner(deviceName, "QS-2300", 1, port));
}

// The registry, the simulated scanner and its line. The line is plain (not
// paced) unless `wireBaud` says otherwise. With `writeEntry` false the device
// entry is left to the test (the setup tool's tests write it with the tool).
struct SimulatedScanner {
    explicit SimulatedScanner(unsigned wireBaud = 0, const std::string& name = "ApiTestScanner",
                              bool writeEntry = true)
        : deviceName(name) {
        devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
        options.wireBaud = wireBaud;
        comNumber = options.comNumber;
        line = std::make_shared<devsim::SerialLine>(options);
        device = std::make_unique<devsim::SerialScanner>(line);
        if (writeEntry) {
            WriteSerialScannerEntry(registry, deviceName, options.comNumber);
        }
    }

    fixtures::TestRegistry registry;
    std::string deviceName;
    int comNumber = 0;  // the line is COM comNumber
    std::shared_ptr<devsim::SerialLine> line;
    std::unique_ptr<devsim::SerialScanner> device;
};

// The application side: a scanner created by ProgID on the calling thread.
struct Application {
    explicit Application(const std::string& progId = "Quorvan.Opos.Scanner") {
        std::string why;
        scanner = quorvanso::CreateScanner(progId, &why);
        EXPECT_NE(scanner, nullptr) << why;
        sink.Attach(scanner.get());
    }

    // OpenService, ClaimDevice, DeviceEnabled and DataEventEnabled; true when
    // each succeeded. The port is open afterwards.
    ::testing::AssertionResult OpenClaimEnable(const SimulatedScanner& device) {
        if (const int32_t rc = scanner->OpenService("Scanner", device.deviceName, &sink)) {
            return ::testing::AssertionFailure() << "OpenService " << rc;
        }
        if (const int32_t rc = scanner->ClaimDevice(1000)) {
            return ::testing::AssertionFailure() << "ClaimDevice " << rc;
        }
        scanner->SetPropertyNumber(PIDXScan_DecodeData, 1);
        scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        if (const int32_t rc = scanner->GetPropertyNumber(PIDX_ResultCode)) {
            return ::testing::AssertionFailure() << "DeviceEnabled " << rc;
        }
        scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        if (!device.line->WaitForDriverOpen(true, 20s)) {
            return ::testing::AssertionFailure() << "the port was not opened";
        }
        return ::testing::AssertionSuccess();
    }

    // ReleaseDevice and CloseService; true when both succeeded.
    bool ReleaseClose() {
        const int32_t released = scanner->ReleaseDevice();
        const int32_t closed = scanner->CloseService();
        return released == OPOS_SUCCESS && closed == OPOS_SUCCESS;
    }

    RecordingSink sink;
    std::unique_ptr<IBelvaScanner> scanner;
};

}  // namespace apitest
