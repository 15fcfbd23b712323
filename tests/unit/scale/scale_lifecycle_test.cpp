// The scale's lifecycle methods and properties: the outcomes of OpenService
// (configuration, the status probe and the unit it decides, missing
// hardware), the result code of every failure path, claims between
// applications, the property table, the statistics document, and a weight
// read through a real port. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/named_mutex.h"
#include "tests/unit/scale/scale_harness.h"

namespace {

using namespace scaletest;
using devsim::wire::ScaleCommand;

// The single-cable line with the unit's scale half on it, one for the whole
// program (under Wine each line is a COM port pair): every test starts with
// it plugged in and the scale answering its default reading.
struct Device {
    // Declared before the simulated scale because that one is built from line.line, and members
    // are constructed in this order and destroyed in reverse.
    Line line;
    devsim::SingleCableScale scale{line.line};
};

// The static is built on the first call and shared by the tests that follow, so whatever one test
// changes on the device is still there for the next. Call this before opening the scale, since
// OpenService already asks the device for its status.
Device& FreshDevice() {
    static Device device;
    // ResultCodesOfTheFailurePaths unplugs the line and leaves it so; a later test would find no
    // device without this.
    if (!device.line.line->Plugged()) {
        EXPECT_TRUE(device.line.line->Plug());
    }
    device.scale.SetReading(devsim::wire::ScaleReading{});
    device.scale.SetSilent(false);
    // Forgets the requests of earlier tests, so that a CountOf in the current test starts from
    // zero.
    device.scale.ClearRequests();
    return device;
}

// Three ways for OpenService to fail, each with a harness of its own. Each must leave the state at
// OPOS_S_CLOSED. The missing USB scale and the unopenable port share the code OPOS_E_NOHARDWARE,
// so only the logged text tells which path was taken.
TEST(ScaleOpen, ConfigurationOutcomes) {
    {
        Harness h;  // serial, no "Serial Port"
        h.SetDevice(RegistryValues::ScaleVersion, "0");
        fixtures::LogTail log;
        EXPECT_EQ(h.Open(), OPOS_ORS_CONFIG);
        // The open result is kept as well as returned.
        EXPECT_EQ(h.scale->GetOpenResult(), OPOS_ORS_CONFIG);
        EXPECT_EQ(log.Count("Error: OpenService: Error retrieving "), 1u);
        EXPECT_EQ(h.scale->GetState(), OPOS_S_CLOSED);
    }
    {
        Harness h;  // a full-speed USB scale that is not there
        h.Configure(2, 0);
        h.scale->SetPortNumber(fixtures::ComNumberWithoutDevice());
        fixtures::LogTail log;
        EXPECT_EQ(h.Open(), OPOS_E_NOHARDWARE);
        EXPECT_EQ(h.scale->GetResultCode(), OPOS_E_NOHARDWARE);
        EXPECT_EQ(log.Count("Error: OpenService: No Full Speed USB Scales are connected to the "
                            "system."),
                  1u);
        EXPECT_EQ(h.scale->GetState(), OPOS_S_CLOSED);
    }
    {
        Harness h;  // a serial port that cannot be opened: the probe fails
        h.Configure(0, 126);
        fixtures::LogTail log;
        EXPECT_EQ(h.Open(), OPOS_E_NOHARDWARE);
        EXPECT_EQ(log.Count("Error: OpenService: failed to determine scanner configuration: "), 1u);
        EXPECT_EQ(h.scale->GetState(), OPOS_S_CLOSED);
    }
}

// The unit the device reports at OpenService replaces "WeightUnit"; a device
// that does not answer within 1000 ms leaves the setting in force.
TEST(ScaleOpen, TheDevicesStatusDecidesTheUnit) {
    struct Case {
        const char* what;
        const char* weightUnit;  // null: not configured
        bool deviceKilograms;
        bool silent;
        // Weights have three assumed decimals: 30000 is 30 pounds and 15000 is 15 kilograms, so
        // the limit has to change together with the unit.
        int32_t maximum;
        int32_t unit;
    };
    // In each row the losing source would give the other unit, so the result shows which one won.
    // Row one is set to kilograms but the device answers pounds, giving 30000 and pounds. In the
    // last row the device is set to kilograms but stays silent and nothing is configured, so
    // pounds is the fallback.
    const Case cases[] = {
        {"setting kilograms, device pounds", "1", false, false, 30000, SCAL_WU_POUND},
        {"setting pounds, device kilograms", "0", true, false, 15000, SCAL_WU_KILOGRAM},
        {"setting kilograms, device silent", "1", false, true, 15000, SCAL_WU_KILOGRAM},
        {"no setting, device silent", nullptr, true, true, 30000, SCAL_WU_POUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device& device = FreshDevice();
        // Both switches must be set before Open, which sends the status request and waits for the
        // answer.
        device.scale.SetKilograms(c.deviceKilograms);
        device.scale.SetSilent(c.silent);
        Harness h;
        h.Configure(0, device.line.com);
        if (c.weightUnit != nullptr) {
            h.SetDevice(RegistryValues::WeightUnits, c.weightUnit);
        }
        // This setting is what turns CapDisplay to 1; NumbersAndTheirResultCodes leaves it out and
        // reads 0.
        h.SetDevice(RegistryValues::ScaleDisplay, "1");
        fixtures::LogTail log;
        ASSERT_EQ(h.Open(), OPOS_SUCCESS);
        // Holds for the silent rows too: the request is sent once and not repeated when no answer
        // comes.
        EXPECT_EQ(device.scale.CountOf(ScaleCommand::kStatus), 1u) << "one status request";
        EXPECT_EQ(h.Number(PIDXScal_MaximumWeight), c.maximum);
        EXPECT_EQ(h.Number(PIDXScal_WeightUnit), c.unit);
        EXPECT_EQ(h.Number(PIDXScal_CapDisplay), 1);
        // Only the row without a setting logs the warning, even though a silent device also makes
        // the others depend on the setting.
        EXPECT_EQ(log.Count("Warning: OpenService: Unable to read configuration setting "
                            "RegistryValues::WeightUnits."),
                  c.weightUnit == nullptr ? 1u : 0u);
        EXPECT_EQ(h.scale->GetState(), OPOS_S_IDLE);
        // The name ends in the COM number, so applications using the same port contend for the
        // same mutex. On COM 7 it would be BelvarinOposScale7.
        EXPECT_EQ(h.scale->GetMutexName(), "BelvarinOposScale" + std::to_string(device.line.com));
        EXPECT_EQ(h.Text(PIDX_CheckHealthText), "[Error]");
        EXPECT_EQ(h.Text(PIDX_DeviceName), "Quorvan Scanner/Scale");
        EXPECT_EQ(h.Text(PIDX_DeviceDescription), "Quorvan Talvex/7xxx Single-Cable Scanner/Scale");
        // The next round opens the same port, so the driver must have let go of it before this one
        // ends.
        EXPECT_TRUE(device.line.line->WaitForDriverOpen(false, 10s))
            << "the probe gives the port back";
    }
}

// One scale is taken through closed, open, claimed and unplugged in that order. The expected codes
// depend on the state reached so far, so a call moved to another section may need another result.
TEST(ScaleMethods, ResultCodesOfTheFailurePaths) {
    Harness h;
    // DisplayText is refused whatever the state, even closed.
    EXPECT_EQ(h.scale->DisplayText("12.34"), OPOS_E_ILLEGAL);
    Device& device = FreshDevice();
    h.Configure(0, device.line.com);
    ASSERT_EQ(h.Open(), OPOS_SUCCESS);

    // Before the claim.
    fixtures::LogTail log;
    EXPECT_EQ(h.scale->ReleaseDevice(), OPOS_E_NOTCLAIMED);
    // The setter's outcome is read from GetResultCode right afterwards, before another call
    // replaces it.
    h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_E_NOTCLAIMED);
    EXPECT_EQ(log.Count("Warning: Attempted to enable the device before it is claimed."), 1u);
    // 77 is a marker: a refused ReadWeight must leave the caller's variable alone.
    int32_t weight = 77;
    EXPECT_EQ(h.scale->ReadWeight(weight, 100), OPOS_E_NOTCLAIMED);
    EXPECT_EQ(weight, 77);
    EXPECT_EQ(h.scale->ZeroScale(), OPOS_E_NOTCLAIMED);
    std::string buffer = "keep";
    EXPECT_EQ(h.scale->RetrieveStatistics(buffer), OPOS_E_NOTCLAIMED);

    // Claimed, not enabled.
    EXPECT_EQ(h.scale->ClaimDevice(0), OPOS_SUCCESS);
    // Claiming again succeeds even with a timeout of 0, because the scale holds the claim itself.
    EXPECT_EQ(h.scale->ClaimDevice(0), OPOS_SUCCESS) << "claimed already: at once";
    EXPECT_EQ(h.scale->ReadWeight(weight, 100), OPOS_E_DISABLED);
    EXPECT_EQ(h.scale->ZeroScale(), OPOS_E_DISABLED);
    EXPECT_EQ(h.scale->RetrieveStatistics(buffer), OPOS_E_DISABLED);
    int32_t data = 5;
    std::string text = "ABC";
    // The codes are OPOS_E_ILLEGAL (106) and OPOS_E_DISABLED (105). DirectIO is refused as such,
    // not because the device is disabled, and both in-out arguments keep their values.
    EXPECT_EQ(h.scale->DirectIO(3, data, text), OPOS_E_ILLEGAL) << "106, not 105";
    EXPECT_EQ(data, 5);
    EXPECT_EQ(text, "ABC");
    // The defined levels run from 1 to 3, so 4 is the first invalid one. The refusal also leaves
    // the health text as it was.
    EXPECT_EQ(h.scale->CheckHealth(4), OPOS_E_ILLEGAL);
    EXPECT_EQ(h.Text(PIDX_CheckHealthText), "[Error]");
    // The interactive check needs the claim but not an enabled device.
    EXPECT_EQ(h.scale->CheckHealth(OPOS_CH_INTERACTIVE), OPOS_SUCCESS);
    EXPECT_EQ(h.Text(PIDX_CheckHealthText), "Interactive HCheck: Complete");
    // Resetting and updating are both refused, in line with the CapUpdateStatistics of 0 that the
    // property table expects.
    EXPECT_EQ(h.scale->ResetStatistics(""), OPOS_E_ILLEGAL);
    EXPECT_EQ(h.scale->UpdateStatistics("GoodWeightReadCount=1"), OPOS_E_ILLEGAL);
    EXPECT_EQ(h.scale->GetSalesPrice(), 0);
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(h.scale->GetUnitPrice(), 0);
    h.scale->SetUnitPrice(12345);  // 1.2345
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_E_ILLEGAL);
    EXPECT_EQ(h.scale->GetUnitPrice(), 0) << "nothing changed";

    // The device has gone: enabling fails with 111 and leaves it disabled.
    device.line.line->Unplug();
    h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_E_FAILURE);
    EXPECT_EQ(h.Number(PIDX_DeviceEnabled), 0);
    EXPECT_EQ(h.scale->EventQueue().GetAllowableEvents(), 0);
    // Counted before the second attempt below, which fails in the same way.
    EXPECT_EQ(log.Count("Error: DeviceEnable: "), 1u);

    // ResultCode reports the last result once, then 0.
    h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(h.Number(PIDX_ResultCode), OPOS_E_FAILURE);
    EXPECT_EQ(h.Number(PIDX_ResultCode), OPOS_SUCCESS);

    // Release and close must succeed although the line is still unplugged.
    EXPECT_EQ(h.scale->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(h.scale->CloseService(), OPOS_SUCCESS);
    EXPECT_EQ(h.scale->GetState(), OPOS_S_CLOSED);
}

TEST(ScaleMethods, AClaimHeldElsewhereIs102AfterTheTimeout) {
    Device& device = FreshDevice();
    Harness h;
    h.Configure(0, device.line.com);
    ASSERT_EQ(h.Open(), OPOS_SUCCESS);
    // Another application: a thread of its own holding the named mutex.
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    // The claim has to be held by a different thread: a Windows mutex belongs to a thread, and its
    // owner can take it again without waiting.
    std::thread other([&] {
        auto mutex = platform::NamedMutex::CreateOrOpen(h.scale->GetMutexName());
        ASSERT_TRUE(mutex);
        ASSERT_EQ(mutex->Wait(0), platform::NamedMutex::WaitResult::kAcquired);
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        // The wait gives up the lock while it sleeps, which lets the test thread see held and
        // later set release. The named mutex stays held throughout.
        changed.wait(guard, [&] { return release; });
        // Released on the thread that acquired it, as mutex ownership requires.
        mutex->Release();
    });
    {
        // Without this wait the claim below could run before the other thread has the mutex, and
        // would succeed.
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(h.scale->ClaimDevice(300), OPOS_E_CLAIMED);
    // The bound is 50 ms under the timeout of 300 to allow for coarse timers. A claim that gave up
    // at once would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms) << "it waited for the timeout";
    EXPECT_EQ(h.Number(PIDX_Claimed), 0);
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    // -1 means wait forever. The other thread may release before or after this call begins; either
    // way the claim succeeds.
    EXPECT_EQ(h.scale->ClaimDevice(-1), OPOS_SUCCESS) << "waits until the other lets go";
    // The thread uses locals of this test by reference, so it must end before they go out of
    // scope.
    other.join();
}

TEST(ScaleProperties, NumbersAndTheirResultCodes) {
    Device& device = FreshDevice();
    Harness h;
    h.Configure(0, device.line.com);
    ASSERT_EQ(h.Open(), OPOS_SUCCESS);
    struct Case {
        int32_t index;
        int32_t value;
        int32_t result;
    };
    // The scale is open but not claimed here, hence OPOS_S_IDLE. Version 1008003 reads as 1.8.3:
    // major times 1000000, plus minor times 1000, plus build. OutputID and the unknown index 4711
    // answer 0 too, and only the result code sets them apart from a genuine 0.
    const Case cases[] = {
        {PIDX_Claimed, 0, 0},
        {PIDX_DataEventEnabled, 0, 0},
        {PIDX_DeviceEnabled, 0, 0},  // answered before the claim too
        {PIDX_FreezeEvents, 0, 0},
        {PIDX_OutputID, 0, OPOS_E_ILLEGAL},
        {PIDX_ServiceObjectVersion, 1008003, 0},
        {PIDX_State, OPOS_S_IDLE, 0},
        {PIDX_AutoDisable, 0, 0},
        {PIDX_BinaryConversion, 0, 0},
        {PIDX_DataCount, 0, 0},
        {PIDX_PowerNotify, 0, 0},
        {PIDX_PowerState, OPOS_PS_UNKNOWN, 0},
        {PIDX_CapPowerReporting, OPOS_PR_NONE, 0},
        {PIDX_CapStatisticsReporting, 1, 0},
        {PIDX_CapUpdateStatistics, 0, 0},
        {PIDXScal_MaximumWeight, 30000, 0},
        {PIDXScal_WeightUnit, SCAL_WU_POUND, 0},
        {PIDXScal_AsyncMode, 0, 0},
        {PIDXScal_MaxDisplayTextChars, 0, 0},
        {PIDXScal_TareWeight, 0, 0},
        {PIDXScal_CapDisplay, 0, 0},
        {PIDXScal_CapDisplayText, 0, 0},
        {PIDXScal_CapPriceCalculating, 0, 0},
        {PIDXScal_CapTareWeight, 1, 0},
        {PIDXScal_CapZeroScale, 1, 0},
        {4711, 0, OPOS_E_ILLEGAL},
    };
    for (const Case& c : cases) {
        // The value is read first because this very call sets the result code checked on the next
        // line.
        EXPECT_EQ(h.Number(c.index), c.value) << "index " << c.index;
        EXPECT_EQ(h.scale->GetResultCode(), c.result) << "index " << c.index;
    }

    // Started after the table, so the warnings for its two illegal reads are not counted below.
    fixtures::LogTail log;
    h.scale->SetPropertyNumber(PIDXScal_AsyncMode, 1);
    EXPECT_EQ(h.Number(PIDXScal_AsyncMode), 1);
    h.scale->SetPropertyNumber(PIDX_PowerNotify, 0);
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_SUCCESS);
    // Notification can stay off but not be turned on, which fits a CapPowerReporting of
    // OPOS_PR_NONE.
    h.scale->SetPropertyNumber(PIDX_PowerNotify, 1);
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_E_ILLEGAL);
    h.scale->SetPropertyNumber(PIDXScal_MaximumWeight, 1);
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_E_ILLEGAL);
    h.scale->SetPropertyString(PIDX_DeviceName, "x");
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_E_ILLEGAL);
    EXPECT_EQ(h.Text(4711), "[Error]");
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_E_ILLEGAL);
    // The four are PowerNotify 1, MaximumWeight, DeviceName and the text read of 4711; the two
    // accepted writes log none.
    EXPECT_EQ(log.Count("Warning: Invalid property number specified."), 4u)
        << "the scale's one warning for every accessor";
    EXPECT_EQ(log.Count("    | pNumber: "), 1u);

    // BinaryConversion: an unknown value clears all three, and reads 0.
    h.scale->SetPropertyNumber(PIDX_BinaryConversion, OPOS_BC_DECIMAL);
    EXPECT_EQ(h.Number(PIDX_BinaryConversion), OPOS_BC_DECIMAL);
    // Each character becomes three decimal digits: Q is 081, u is 117, o is 111, and so on to n,
    // 110. Searching backwards from position 0 matches only at the start of the text.
    EXPECT_EQ(h.Text(PIDX_DeviceName).rfind("081117111114118097110", 0), 0u) << "\"Quorvan\"";
    h.scale->SetPropertyNumber(PIDX_BinaryConversion, 5);
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(h.Number(PIDX_BinaryConversion), 0);
    // The flag for no conversion is cleared as well, so the 0 read above does not mean that it is
    // set.
    EXPECT_EQ(h.scale->GetFlags() &
                  (deviceflag::kBinaryConversionNone | deviceflag::kBinaryConversionNibble |
                   deviceflag::kBinaryConversionDecimal),
              0u);

    // GetPropertyNumber(ResultCode) answers the previous call's result and
    // leaves 0 behind.
    h.scale->SetPropertyNumber(4711, 1);
    EXPECT_EQ(h.Number(PIDX_ResultCode), OPOS_E_ILLEGAL);
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_SUCCESS);
}

TEST(ScaleStatistics, AFixedDocumentAtOnce) {
    Device& device = FreshDevice();
    Harness h;
    h.Configure(0, device.line.com);
    h.OpenClaimEnable();
    ASSERT_TRUE(device.line.line->WaitForDriverOpen(true, 10s));
    // A snapshot of the bytes the unit has received; finding it unchanged after the call proves
    // that no request went out.
    const std::string received = device.line.line->Received();

    std::string document;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(h.scale->RetrieveStatistics(document), OPOS_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "no wait for the device";
    for (const char* part :
         {"<Name>HoursPoweredCount</Name><Value>0</Value>",
          "<Name>CommunicationErrorCount</Name><Value>0</Value>",
          "<Name>GoodWeightReadCount</Name><Value>0</Value>", "<ManufacturerSpecific",
          "<DeviceCategory UPOS=\"Scale\" />", "<ModelName>Belvarin Scale</ModelName>",
          "<ManufacturerName>Quorvan Instruments Inc.</ManufacturerName>",
          "<SerialNumber>0000000000</SerialNumber>", "<Interface>RS232</Interface>",
          "<UnifiedPOSVersion>1.8.0</UnifiedPOSVersion>"}) {
        EXPECT_NE(document.find(part), std::string::npos) << part << "\n" << document;
    }
    EXPECT_EQ(device.line.line->Received(), received) << "nothing is asked of the device";

    // The string carries the requested names in and the document out, so each request uses a fresh
    // one.
    std::string scannerName = "GoodScanCount";
    EXPECT_EQ(h.scale->RetrieveStatistics(scannerName), OPOS_E_ILLEGAL)
        << "the scanner's statistic is not the scale's";
    // M_ asks for the manufacturer's statistics alone, so the answer must hold no Parameter
    // element.
    std::string manufacturer = "M_";
    ASSERT_EQ(h.scale->RetrieveStatistics(manufacturer), OPOS_SUCCESS);
    EXPECT_EQ(manufacturer.find("<Parameter>"), std::string::npos);

    // An unasked statistics answer of the unit is taken and not used.
    fixtures::LogTail log;
    ASSERT_TRUE(device.scale.SendStatistics("QS-2300 scale statistics"));
    ASSERT_TRUE(fixtures::PumpUntil([&] { return log.Count(">>> ProcessStatsEvent") == 1; }));
}

// One weight, synchronous and asynchronous, through a real port; then
// CloseService of a claimed, enabled scale gives everything back.
TEST(ScaleWeights, ThroughTheLine) {
    Device& device = FreshDevice();
    device.scale.SetWeight(1234);
    Harness h;
    h.Configure(0, device.line.com);
    h.OpenClaimEnable();
    ASSERT_TRUE(device.line.line->WaitForDriverOpen(true, 10s));

    // Starts at -1 so that the 1234 must come from the call. In the same way, the 0 after the
    // asynchronous read must have been written over that 1234.
    int32_t weight = -1;
    EXPECT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 1234);

    h.scale->SetPropertyNumber(PIDXScal_AsyncMode, 1);
    // A different weight from the first, so the event cannot be passing on the earlier reading.
    device.scale.SetWeight(2500);
    EXPECT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 0) << "asynchronous: the weight comes as an event";
    // The event arrives after ReadWeight has returned; fired[0] exists only once this wait has
    // succeeded.
    ASSERT_TRUE(h.WaitForEvents(1));
    const auto fired = h.controlObject.Fired();
    EXPECT_EQ(fired[0].method, "SOData");
    EXPECT_EQ(fired[0].numbers, std::vector<int32_t>{2500});
    // The event must be delivered on the test's own thread, not on one that reads the port.
    EXPECT_EQ(fired[0].thread, std::this_thread::get_id());

    // Called without disabling or releasing first; the checks below show that closing does both.
    EXPECT_EQ(h.scale->CloseService(), OPOS_SUCCESS);
    EXPECT_EQ(h.scale->GetState(), OPOS_S_CLOSED);
    EXPECT_EQ(h.Number(PIDX_Claimed), 0);
    EXPECT_TRUE(device.line.line->WaitForDriverOpen(false, 10s));
    auto mutex = platform::NamedMutex::CreateOrOpen(h.scale->GetMutexName());
    ASSERT_TRUE(mutex);
    // Tried from another thread because this one made the claim: on Windows it could take its own
    // mutex again, and the check would pass even with the claim still held.
    std::thread other([&] {
        EXPECT_EQ(mutex->Wait(0), platform::NamedMutex::WaitResult::kAcquired)
            << "released by CloseService";
        mutex->Release();
    });
    other.join();
}

}  // namespace
