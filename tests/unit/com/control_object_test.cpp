// QuorvanSO.dll under a Control Object that drives it as the standard OPOS
// Control Object does (tests/unit/com/opos_control_object.h), with a
// simulated scanner and a simulated scale on Wine COM ports joined to
// pseudo-terminals: the whole session from OpenService to CloseService, the
// scan read back through the property methods by DISPID, the scale's
// weights synchronous and asynchronous with its events, and the failures an
// application meets on open.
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
#include "tools/devsim/scale_sim.h"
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

// ---- the scale

// The scale of a single-cable unit on one Wine COM port for all the scale's
// cases (each port pair is a socat of the fixture); each case starts with it
// answering 1.234.
struct ScaleDevice {
    ScaleDevice() : line(std::make_shared<devsim::SerialLine>(Options())), scale(line) {}
    static devsim::LineOptions Options() {
        devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
        comNumber = options.comNumber;
        return options;
    }
    static int comNumber;
    std::shared_ptr<devsim::SerialLine> line;
    devsim::SingleCableScale scale;
};
int ScaleDevice::comNumber = 0;

ScaleDevice& FreshScale() {
    static ScaleDevice device;
    device.scale.SetReading(devsim::wire::ScaleReading{});
    device.scale.SetWeight(1234);
    device.scale.SetSilent(false);
    device.scale.ClearRequests();
    return device;
}

class ScaleControlObjectTest : public ControlObjectTest {
  protected:
    // Opened as the Control Object opens it, claimed and enabled.
    void OpenClaimEnable(OposControlObject& co) {
        ScaleDevice& device = FreshScale();
        registry_.SaveEntry(DeviceEntry::Scale(scaleName_, 0, ScaleDevice::comNumber));
        events_.Forget(L"SOOutputComplete");
        const auto opened = co.Open(L"Scale", Wide(scaleName_), events_.Get());
        ASSERT_EQ(opened.hr, S_OK);
        ASSERT_EQ(opened.openServiceResult, OPOS_SUCCESS);
        ASSERT_EQ(opened.openResult, 0);
        ASSERT_EQ(co.ClaimDevice(1000), OPOS_SUCCESS);
        ASSERT_EQ(co.SetNumber(PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
        ASSERT_EQ(co.SetNumber(PIDX_DataEventEnabled, 1), OPOS_SUCCESS);
        (void)device;
    }
    const std::string scaleName_ = "QsoComScale" + std::to_string(GetCurrentProcessId());
};

// The Control Object resolves the scale's 21 names of a 1.8 service object
// in its order and drives the session by them, with the results of a scale.
TEST_F(ScaleControlObjectTest, TheWholeSessionThroughBelvarinOposScale) {
    FreshScale();
    registry_.SaveEntry(DeviceEntry::Scale(scaleName_, 0, ScaleDevice::comNumber));
    events_.Forget(L"SOOutputComplete");
    OposControlObject co;
    const auto opened = co.Open(L"Scale", Wide(scaleName_), events_.Get());
    ASSERT_EQ(opened.hr, S_OK);
    ASSERT_EQ(opened.openServiceResult, OPOS_SUCCESS);
    EXPECT_EQ(opened.version, 1008003);
    EXPECT_EQ(opened.openResult, 0) << "the Control Object accepts a 1.8 scale";
    const std::vector<std::wstring> expected(comtest::ScaleMethodOrder().begin(),
                                             comtest::ScaleMethodOrder().begin() + 21);
    EXPECT_EQ(co.ResolvedNames(), expected) << "21 names in order, stopping at the 1.9 ones";

    EXPECT_EQ(co.ClaimDevice(1000), OPOS_SUCCESS);
    EXPECT_EQ(co.SetNumber(PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
    LONG weight = -1;
    EXPECT_EQ(co.ReadWeight(weight, 5000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 1234);
    EXPECT_EQ(co.ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(co.CloseService(), OPOS_SUCCESS);
    EXPECT_EQ(co.GetNumber(PIDX_State), OPOS_S_CLOSED);
}

TEST_F(ScaleControlObjectTest, SynchronousWeightsTimeoutAndOverCapacity) {
    OposControlObject co;
    OpenClaimEnable(co);
    ScaleDevice& device = FreshScale();

    device.scale.SetOverCapacity(true);
    LONG weight = -1;
    EXPECT_EQ(co.ReadWeight(weight, 5000), OPOS_E_EXTENDED);
    EXPECT_EQ(weight, 0);
    EXPECT_EQ(co.GetNumber(PIDX_ResultCodeExtended), OPOS_ESCAL_OVERWEIGHT);

    device.scale.SetOverCapacity(false);
    device.scale.SetSilent(true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(co.ReadWeight(weight, 0), OPOS_E_TIMEOUT) << "Timeout 0 is 3000 ms";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);

    device.scale.SetSilent(false);
    device.scale.ClearRequests();
    device.line->ClearReceived();
    EXPECT_EQ(co.Call(L"ZeroScale", {}), OPOS_SUCCESS);
    ASSERT_TRUE(device.scale.WaitForRequests(1, 20s));
    EXPECT_EQ(device.line->Received(),
              devsim::wire::ScaleSerialRequest(devsim::wire::ScaleCommand::kZero));

    std::string statistics;
    EXPECT_EQ(co.RetrieveStatistics(statistics), OPOS_SUCCESS);
    EXPECT_NE(statistics.find("<Name>GoodWeightReadCount</Name>"), std::string::npos);
    EXPECT_EQ(co.ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(co.CloseService(), OPOS_SUCCESS);
}

// Asynchronous reads: the weight as SOData's Status; the time-out as SOError
// 112/0/2 while State reads 4, answered with a retry (a new read), then
// cleared; AutoDisable disabling before the weight's event.
TEST_F(ScaleControlObjectTest, AsynchronousWeightsAndErrorEvents) {
    OposControlObject co;
    OpenClaimEnable(co);
    ScaleDevice& device = FreshScale();
    ASSERT_EQ(co.SetNumber(PIDXScal_AsyncMode, 1), OPOS_SUCCESS);
    LONG weight = -1;
    ASSERT_EQ(co.ReadWeight(weight, 5000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 0);
    ASSERT_TRUE(WaitForEvent("SOData"));
    auto fired = events_.Fired();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].numbers, std::vector<int32_t>{1234});
    EXPECT_EQ(fired[0].thread, std::this_thread::get_id());

    device.scale.SetSilent(true);
    std::vector<long> states;
    int errors = 0;
    events_.SetErrorResponse(OPOS_ER_RETRY);
    events_.OnEvent([&](const comtest::DispatchCall& call) {
        states.push_back(co.GetNumber(PIDX_State));
        if (call.method == "SOError" && ++errors == 2) {
            events_.SetErrorResponse(OPOS_ER_CLEAR);
        }
    });
    ASSERT_EQ(co.ReadWeight(weight, 300), OPOS_SUCCESS);
    ASSERT_TRUE(fixtures::PumpUntil([&] { return events_.FiredCount() == 3; }));
    fired = events_.Fired();
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(fired[i].method, "SOError");
        EXPECT_EQ(fired[i].numbers,
                  (std::vector<int32_t>{OPOS_E_TIMEOUT, 0, OPOS_EL_INPUT, OPOS_ER_CLEAR}));
    }
    EXPECT_EQ(states, (std::vector<long>{OPOS_S_ERROR, OPOS_S_ERROR}));
    EXPECT_EQ(co.GetNumber(PIDX_State), OPOS_S_IDLE);
    EXPECT_EQ(device.scale.CountOf(devsim::wire::ScaleCommand::kWeightPounds), 3u)
        << "the first read, the silent one and its retry";
    events_.OnEvent(nullptr);

    // AutoDisable: the device is disabled when the weight's event comes.
    device.scale.SetSilent(false);
    device.scale.SetWeight(777);
    ASSERT_EQ(co.SetNumber(PIDX_AutoDisable, 1), OPOS_SUCCESS);
    ASSERT_EQ(co.SetNumber(PIDX_DataEventEnabled, 1), OPOS_SUCCESS);
    ASSERT_EQ(co.ReadWeight(weight, 5000), OPOS_SUCCESS);
    ASSERT_TRUE(fixtures::PumpUntil([&] { return events_.FiredCount() == 4; }));
    EXPECT_EQ(events_.Fired()[3].numbers, std::vector<int32_t>{777});
    EXPECT_EQ(co.GetNumber(PIDX_DeviceEnabled), 0);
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
