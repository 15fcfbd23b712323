// QuorvanSO.dll under a Control Object that drives it as the standard OPOS
// Control Object does (tests/unit/com/opos_control_object.h), with a
// simulated scanner on a Wine COM port joined to a pseudo-terminal: the whole
// session from OpenService to CloseService, the scan read back through the
// property methods by DISPID, and the failures an application meets on open.
// Needs a display (the object's hidden window is a real top-level window).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "config/device_entry.h"
#include "config/registry_names.h"
#include "core/opos_numbers.h"
#include "tests/fixtures/com_server.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/com/dispatch_control_object.h"
#include "tests/unit/com/opos_control_object.h"
#include "tools/devsim/stx_scanner.h"

namespace {

using namespace std::chrono_literals;
using comtest::OposControlObject;

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

class ControlObjectTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(fixtures::Regsvr32(false), 0u); }
    static void TearDownTestSuite() { fixtures::Regsvr32(true); }

    // A device entry naming the scanner's ProgID, on COM `port`.
    void WriteDeviceEntry(const std::string& progId, int port) {
        registry_.SaveEntry(
            DeviceEntry::Scanner(deviceName_, "QS-2300", 1, port).SetProgId(progId));
    }

    bool WaitForEvent(const std::string& method) {
        return fixtures::PumpUntil([&] {
            for (const auto& event : events_.Fired()) {
                if (event.method == method) {
                    return true;
                }
            }
            return false;
        });
    }

    fixtures::ComApartment apartment_;
    fixtures::TestRegistry registry_;
    comtest::DispatchControlObject events_;
    const std::string deviceName_ = "QsoComScanner" + std::to_string(GetCurrentProcessId());
};

TEST_F(ControlObjectTest, WholeSessionWithAScanFromTheDevice) {
    devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
    auto line = std::make_shared<devsim::SerialLine>(options);
    devsim::SerialScanner device(line);
    WriteDeviceEntry("Quorvan.Opos.Scanner", options.comNumber);
    // As on a scanner: the Control Object's output-complete method has another name.
    events_.Forget(L"SOOutputComplete");

    OposControlObject co;
    const auto opened = co.Open(L"Scanner", Wide(deviceName_), events_.Get());
    ASSERT_EQ(opened.hr, S_OK);
    ASSERT_EQ(opened.openServiceResult, OPOS_SUCCESS);
    EXPECT_EQ(opened.version, 1008008);
    EXPECT_EQ(opened.openResult, 0) << "the Control Object accepts a 1.8 service object";
    EXPECT_EQ(co.ResolvedCount(), 15u) << "every method of 1.8, none later";
    EXPECT_TRUE(co.Resolved(L"UpdateStatistics"));
    EXPECT_EQ(co.GetNumber(PIDX_State), OPOS_S_IDLE);

    ASSERT_EQ(co.ClaimDevice(1000), OPOS_SUCCESS);
    EXPECT_EQ(co.GetNumber(PIDX_Claimed), 1);
    EXPECT_EQ(co.SetNumber(PIDXScan_DecodeData, 1), OPOS_SUCCESS);
    ASSERT_EQ(co.SetNumber(PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
    ASSERT_EQ(co.SetNumber(PIDX_DataEventEnabled, 1), OPOS_SUCCESS);
    ASSERT_TRUE(line->WaitForDriverOpen(true, 20s));

    ASSERT_TRUE(device.Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(WaitForEvent("SOData")) << "no data event within the deadline";
    const auto fired = events_.Fired();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].method, "SOData");
    EXPECT_EQ(fired[0].thread, std::this_thread::get_id()) << "events on the application's thread";
    EXPECT_EQ(fired[0].types, std::vector<VARTYPE>{VT_I4});

    // Read in the data event's aftermath, as an application does.
    EXPECT_EQ(co.GetString(PIDXScan_ScanDataLabel), "012345678905");
    EXPECT_EQ(co.GetString(PIDXScan_ScanData), "012345678905");
    EXPECT_EQ(co.GetNumber(PIDXScan_ScanDataType), SCAN_SDT_UPCA);
    EXPECT_EQ(co.GetNumber(PIDX_DataEventEnabled), 0) << "a data event disables the next";
    EXPECT_TRUE(device.WaitForAllAcks(20s)) << "the driver acknowledged the frame";

    EXPECT_EQ(co.ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(co.GetNumber(PIDX_Claimed), 0);
    EXPECT_EQ(co.CloseService(), OPOS_SUCCESS);
    EXPECT_EQ(co.GetNumber(PIDX_State), OPOS_S_CLOSED);
    EXPECT_TRUE(line->WaitForDriverOpen(false, 20s)) << "the port was closed";
}

// A Control Object whose SOData raises (Invoke answers DISP_E_EXCEPTION, as
// for an application error in its event handler): the service object traces
// the failure and goes on; the application's next scan arrives.
TEST_F(ControlObjectTest, AnSODataThatRaisesIsTracedAndTheNextScanArrives) {
    devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
    auto line = std::make_shared<devsim::SerialLine>(options);
    devsim::SerialScanner device(line);
    WriteDeviceEntry("Quorvan.Opos.Scanner", options.comNumber);
    const std::string serviceKey =
        std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey;
    registry_.SetString(serviceKey, RegistryValues::LogVerbosity, "0");
    fixtures::LogTail log;
    events_.FailEveryCall(true);
    // Raises once: the first event's failure is answered, the next is taken.
    events_.OnEvent([&](const comtest::DispatchCall&) { events_.FailEveryCall(false); });

    OposControlObject co;
    ASSERT_EQ(co.Open(L"Scanner", Wide(deviceName_), events_.Get()).openServiceResult,
              OPOS_SUCCESS);
    ASSERT_EQ(co.ClaimDevice(1000), OPOS_SUCCESS);
    ASSERT_EQ(co.SetNumber(PIDXScan_DecodeData, 1), OPOS_SUCCESS);
    ASSERT_EQ(co.SetNumber(PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
    ASSERT_EQ(co.SetNumber(PIDX_DataEventEnabled, 1), OPOS_SUCCESS);
    ASSERT_TRUE(line->WaitForDriverOpen(true, 20s));

    ASSERT_TRUE(device.Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(WaitForEvent("SOData"));
    ASSERT_TRUE(fixtures::PumpUntil([&] { return log.Count("Error: OnDataEvent") == 1; }))
        << "the raised event is traced";
    ASSERT_EQ(co.SetNumber(PIDX_DataEventEnabled, 1), OPOS_SUCCESS);
    ASSERT_TRUE(device.Scan("ABC-123", devsim::Symbology::kCode39));
    ASSERT_TRUE(fixtures::PumpUntil([&] { return events_.FiredCount() == 2; }));
    EXPECT_EQ(co.GetString(PIDXScan_ScanDataLabel), "ABC-123");
    EXPECT_EQ(log.Count("Error: OnDataEvent"), 1u) << "the second one was taken";
    EXPECT_EQ(co.ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(co.CloseService(), OPOS_SUCCESS);
}

TEST_F(ControlObjectTest, OpenFailuresReachTheApplication) {
    // No device entry: the Control Object does not even create an object.
    OposControlObject missing;
    EXPECT_EQ(missing.Open(L"Scanner", L"QsoNoSuchScanner", events_.Get()).hr, REGDB_E_KEYMISSING);

    // An entry naming a ProgID nobody registered.
    WriteDeviceEntry("Quorvan.Opos.NoSuchClass", 1);
    OposControlObject unknown;
    EXPECT_EQ(unknown.Open(L"Scanner", Wide(deviceName_), events_.Get()).hr, CO_E_CLASSSTRING);

    // Our object, asked for a class it is not: OpenService fails and the
    // Control Object asks GetOpenResult why.
    WriteDeviceEntry("Quorvan.Opos.Scanner", 1);
    OposControlObject wrongClass;
    const auto opened = wrongClass.Open(L"Scanner", Wide(deviceName_ + "X"), events_.Get());
    EXPECT_EQ(opened.hr, REGDB_E_KEYMISSING);
    const std::string key = std::string(RegistryKeys::DeviceEntryPrefix) + "Scale\\" + deviceName_;
    registry_.SetString(key, "", "Quorvan.Opos.Scanner");
    const auto asScale = wrongClass.Open(L"Scale", Wide(deviceName_), events_.Get());
    ASSERT_EQ(asScale.hr, S_OK);
    EXPECT_NE(asScale.openServiceResult, OPOS_SUCCESS);
    EXPECT_EQ(asScale.openResult, asScale.openServiceResult)
        << "GetOpenResult, looked up by name, tells the same failure";
    EXPECT_TRUE(events_.Fired().empty());
}

}  // namespace
