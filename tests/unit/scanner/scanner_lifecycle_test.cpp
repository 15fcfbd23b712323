// The scanner's lifecycle methods and properties: configuration outcomes of
// OpenService, the result code of every failure path, claims between
// threads, properties and BinaryConversion, CheckHealth, statistics methods
// that are refused.
#include <gtest/gtest.h>

#include <thread>

#include "platform/named_mutex.h"
#include "platform/serial_port.h"
#include "tests/unit/scanner/scanner_harness.h"
#include "tools/devsim/stx_scanner.h"

namespace {

using namespace scannertest;

// Each row runs the whole path: its values are stored, the device is opened, and one expected code
// is compared with the return value, ResultCode and OpenResult, which have to agree. The checks
// then split, since a failed open must leave the object closed and a successful one must have
// filled in the port, the names and the protocol.
TEST(ScannerOpen, ConfigurationOutcomes) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;
        int32_t result;
        int32_t protocol;  // checked on success
    };
    // Two rows pin how the protocol is chosen. Without a Scanner Version the object reports 1,
    // while the value 9, which has no row of its own kind, is kept and reported as 9 instead of
    // being turned into 1.
    const Case cases[] = {
        {"no Model", {{"Serial Port", "4"}}, OPOS_ORS_CONFIG, 0},
        {"no Scanner Version: plain serial", {{"Model", "QS-2300"}, {"Serial Port", "4"}}, 0, 1},
        {"no Scanner Version and no Serial Port", {{"Model", "QS-2300"}}, OPOS_ORS_CONFIG, 0},
        {"Scanner Version not a number",
         {{"Model", "QS-2300"}, {"Scanner Version", "usb"}, {"Serial Port", "4"}},
         OPOS_ORS_CONFIG,
         0},
        {"Serial Port not a number",
         {{"Model", "QS-2300"}, {"Scanner Version", "1"}, {"Serial Port", "COM4"}},
         OPOS_ORS_CONFIG,
         0},
        {"single cable",
         {{"Model", "Talvex/7020"}, {"Scanner Version", "0"}, {"Serial Port", "4"}},
         0,
         0},
        {"other value is plain serial",
         {{"Model", "QS-2300"}, {"Scanner Version", "9"}, {"Serial Port", "4"}},
         0,
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Several rows depend on a value being absent, so each row needs a harness that has not
        // been given the values of the row before.
        Harness h;
        for (const auto& [name, value] : c.values) {
            h.SetDevice(name, value);
        }
        // Created just before the open, so that the counts below are about this row.
        fixtures::LogTail log;
        EXPECT_EQ(h.Open(), c.result);
        EXPECT_EQ(h.scanner->GetResultCode(), c.result);
        EXPECT_EQ(h.scanner->GetOpenResult(), c.result);
        if (c.result == OPOS_SUCCESS) {
            EXPECT_EQ(h.scanner->GetState(), OPOS_S_IDLE);
            EXPECT_EQ(h.scanner->GetCommProtocol(), c.protocol);
            // The port is fixed here and in the mutex name, so a row that succeeds must store "4"
            // as its Serial Port.
            EXPECT_EQ(h.scanner->GetPortNumber(), 4);
            EXPECT_EQ(h.scanner->GetMutexName(), "QuorvanOposScanner4");
            // The first pair of a successful row must be the Model, because the expected names are
            // built from it: "Talvex/7020" gives "Quorvan Talvex/7020".
            EXPECT_EQ(h.Text(PIDX_DeviceName), "Quorvan " + c.values[0].second);
            EXPECT_EQ(h.Text(PIDX_DeviceDescription),
                      "Quorvan " + c.values[0].second + " bar code scanner.");
            // A second open in a row succeeds too.
            EXPECT_EQ(h.Open(), OPOS_SUCCESS);
        } else {
            // A failed open must not leave the open flag behind, and it traces one error line
            // whatever the reason was.
            EXPECT_EQ(h.scanner->GetState(), OPOS_S_CLOSED);
            EXPECT_EQ(h.scanner->GetFlags() & deviceflag::kOpen, 0u);
            EXPECT_EQ(log.Count("Error: OpenService: "), 1u);
        }
        // At least one rather than exactly one: a row that succeeds has opened twice by now.
        EXPECT_GE(log.Count("    | pRC: " + std::to_string(c.result)), 1u);
    }
}

TEST(ScannerOpen, TheTraceFileSizeLimitComesFromTheServiceSettings) {
    // (Limits of 10 MB and more only: on Windows every test process shares
    // the service-wide settings and the trace file, which a small limit would
    // roll over under the others' feet. diag_log_test checks the smallest.)
    const struct {
        const char* stored;  // nullptr: absent
        // The limit is in bytes but the stored text is in kilobytes: "20480" becomes 20480 * 1024
        // = 20971520.
        uint64_t limit;
    } cases[] = {
        {nullptr, 10240u * 1024},  // the default: 10 MB
        {"20480", 20480u * 1024},
        {"many", 10240u * 1024},  // not a number: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        Harness h;
        h.Configure("QS-2300", 1, 4);
        if (c.stored != nullptr) {
            h.SetService(RegistryValues::LogFileSizeLimit, c.stored);
        }
        // A limit that no row expects. Without it, the rows that end at the default would also
        // pass if OpenService never touched the limit.
        g_Log.SetSizeLimit(12345 * 1024);
        EXPECT_EQ(h.Open(), OPOS_SUCCESS);
        EXPECT_EQ(g_Log.SizeLimit(), c.limit);
    }
    // The log object is shared by the whole process, so the limit set by the last open is replaced
    // before other tests run.
    g_Log.SetSizeLimit(CFileLog::kDefaultSizeLimit);
}

// Neither block stores a Serial Port, yet the result is a hardware error and not the configuration
// error that plain serial gives: with these two protocols the device is looked for among those
// connected.
TEST(ScannerOpen, MissingHardwareIs107) {
    {
        Harness h;  // IBM USB: no such HID device (the system's backend has none of ours)
        h.SetDevice("Model", "QS-6000-NOT-PRESENT");
        h.SetDevice("Scanner Version", "2");
        fixtures::LogTail log;
        EXPECT_EQ(h.Open(), OPOS_E_NOHARDWARE);
        EXPECT_EQ(h.scanner->GetOpenResult(), OPOS_E_NOHARDWARE);
        EXPECT_EQ(log.Count("Error: OpenService: No Full Speed USB Scanners are connected to the "
                            "system."),
                  1u);
    }
    {
        Harness h;  // POS-USB: no port of ours is a USB virtual COM port
        h.SetDevice("Model", "QS-2300");
        h.SetDevice("Scanner Version", "3");
        // Refusing every port keeps the result independent of what is plugged into the machine
        // running the test.
        platform::SetPortFilterForTests([](const std::string&) { return false; });
        fixtures::LogTail log;
        EXPECT_EQ(h.Open(), OPOS_E_NOHARDWARE);
        // The filter is process-wide and must be removed. The check before it is an EXPECT, which
        // carries on after a failure, so this line is still reached.
        platform::SetPortFilterForTests(nullptr);
        EXPECT_EQ(log.Count("Error: OpenService: No POS USB Scanners are connected to the system."),
                  1u);
        EXPECT_EQ(h.scanner->GetState(), OPOS_S_CLOSED);
    }
}

// One object is walked through its states in order: open, claimed, enabling failed, released,
// closed. The expected codes depend on the state reached so far, so moving a call changes its
// result.
TEST(ScannerMethods, ResultCodesOfTheFailurePaths) {
    Harness h;
    // Opening succeeds although the port is missing, so the failure only shows when the device is
    // enabled.
    h.Configure("QS-2300", 1, 126);  // no such port in the test's port directory
    ASSERT_EQ(h.Open(), OPOS_SUCCESS);

    // Before the claim.
    EXPECT_EQ(h.scanner->ReleaseDevice(), OPOS_E_NOTCLAIMED);
    h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_E_NOTCLAIMED);
    // A marker value: a refused read must leave the caller's variable alone. The refusal also has
    // a different code from the refused write above, ILLEGAL instead of NOTCLAIMED.
    int32_t number = 77;
    h.scanner->GetPropertyNumber(PIDX_DeviceEnabled, number);
    EXPECT_EQ(number, 77) << "not written before the claim";
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_E_ILLEGAL);
    std::string buffer = "keep";
    EXPECT_EQ(h.scanner->RetrieveStatistics(buffer), OPOS_E_NOTCLAIMED);
    EXPECT_EQ(buffer, "keep");

    // Claimed, enabling a port that does not exist.
    EXPECT_EQ(h.scanner->ClaimDevice(0), OPOS_SUCCESS);
    EXPECT_EQ(h.scanner->ClaimDevice(0), OPOS_SUCCESS) << "claimed already: no wait";
    // The same call gave NOTCLAIMED before the claim. Now the claim is there and the missing
    // enable is what is reported.
    EXPECT_EQ(h.scanner->RetrieveStatistics(buffer), OPOS_E_DISABLED);
    fixtures::LogTail log;
    h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_E_FAILURE);
    // After a failed enable the property must read 0 and the queue must allow no events, or the
    // application would take the device for a working one.
    EXPECT_EQ(h.Number(PIDX_DeviceEnabled), 0);
    EXPECT_EQ(h.scanner->EventQueue().GetAllowableEvents(), 0);
    EXPECT_EQ(log.Count("Error: DeviceCommEnable "), 1u);

    // ResultCode reports the last failure once, then 0.
    h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    // The enable is repeated just above because reading a property sets the result code too, so
    // the read of DeviceEnabled has already replaced the first failure.
    EXPECT_EQ(h.Number(PIDX_ResultCode), OPOS_E_FAILURE);
    EXPECT_EQ(h.Number(PIDX_ResultCode), OPOS_SUCCESS);

    // The health text follows the outcome of the latest call, and level 2 completes even though
    // the device is claimed but not enabled.
    EXPECT_EQ(h.scanner->CheckHealth(4), OPOS_E_ILLEGAL);
    EXPECT_EQ(h.Text(PIDX_CheckHealthText), "[Error]");
    EXPECT_EQ(h.scanner->CheckHealth(2), OPOS_SUCCESS);
    EXPECT_EQ(h.Text(PIDX_CheckHealthText), "External HCheck: Complete");
    EXPECT_EQ(h.scanner->ResetStatistics(""), OPOS_E_ILLEGAL);
    EXPECT_EQ(h.scanner->UpdateStatistics("GoodScanCount=1"), OPOS_E_ILLEGAL);
    // DirectIO takes both by reference, so a refused call has to hand them back unchanged.
    int32_t data = 5;
    std::string text = "ABC";
    EXPECT_EQ(h.scanner->DirectIO(3, data, text), OPOS_E_ILLEGAL) << "disabled";
    EXPECT_EQ(data, 5);
    EXPECT_EQ(text, "ABC");

    EXPECT_EQ(h.scanner->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(h.scanner->CloseService(), OPOS_SUCCESS);
    EXPECT_EQ(h.scanner->GetState(), OPOS_S_CLOSED);
    EXPECT_EQ(h.scanner->CloseService(), OPOS_SUCCESS) << "not open: nothing changes";
}

// Two flags under one lock fix the order of the threads: the claim is tried only after the other
// thread owns the mutex, and that thread lets go only when told to.
TEST(ScannerMethods, AClaimHeldElsewhereIs102UntilReleased) {
    Harness h;
    h.Configure("QS-2300", 1, fixtures::ComNumberWithoutDevice());
    ASSERT_EQ(h.Open(), OPOS_SUCCESS);
    // Another application: a thread of its own holding the named mutex.
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    std::thread other([&] {
        auto mutex = platform::NamedMutex::CreateOrOpen(h.scanner->GetMutexName());
        ASSERT_TRUE(mutex);
        ASSERT_EQ(mutex->Wait(0), platform::NamedMutex::WaitResult::kAcquired);
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        // Waiting gives up the lock, which lets the test thread see that the mutex is held and
        // later set the release flag.
        changed.wait(guard, [&] { return release; });
        mutex->Release();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    fixtures::LogTail log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(h.scanner->ClaimDevice(0), OPOS_E_CLAIMED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms) << "timeout 0 does not wait";
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_E_CLAIMED);
    EXPECT_EQ(log.Count("Warning: ClaimDevice: The device has already been claimed by another "
                        "application."),
              1u);
    // The failed attempt must not leave the object believing that it has the claim.
    EXPECT_EQ(h.Number(PIDX_Claimed), 0);
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    // The other thread may not have released the mutex yet when this call starts, so a timeout of
    // 0 could fail here. With -1 the order does not matter.
    EXPECT_EQ(h.scanner->ClaimDevice(-1), OPOS_SUCCESS) << "waits until the other lets go";
    other.join();
    EXPECT_EQ(h.Number(PIDX_Claimed), 1);
}

// The table is read on an object that is open but neither claimed nor enabled, so it also pins the
// values an application finds right after opening.
TEST(ScannerProperties, NumbersAndTheirResultCodes) {
    Harness h;
    h.Configure("QS-2300", 1, fixtures::ComNumberWithoutDevice());
    ASSERT_EQ(h.Open(), OPOS_SUCCESS);
    struct Case {
        int32_t index;
        int32_t value;
        int32_t result;
    };
    const Case cases[] = {
        {PIDX_Claimed, 0, 0},
        {PIDX_DataEventEnabled, 0, 0},
        {PIDX_FreezeEvents, 0, 0},
        {PIDX_OutputID, 0, OPOS_E_ILLEGAL},
        {PIDX_ServiceObjectVersion, 1008008, 0},
        {PIDX_State, OPOS_S_IDLE, 0},
        {PIDX_AutoDisable, 0, 0},
        {PIDX_BinaryConversion, 0, 0},
        {PIDX_DataCount, 0, 0},
        {PIDX_PowerNotify, 0, 0},
        {PIDX_PowerState, OPOS_PS_UNKNOWN, 0},
        {PIDX_CapPowerReporting, OPOS_PR_NONE, 0},
        {PIDX_CapStatisticsReporting, 1, 0},
        {PIDX_CapUpdateStatistics, 0, 0},
        {PIDXScan_DecodeData, 0, 0},
        {PIDXScan_ScanDataType, 0, 0},
        {4711, 0, OPOS_E_ILLEGAL},
    };
    // An unreadable index also yields 0, as OutputID and 4711 show, so only the result code tells
    // it from a real 0. The code must be checked before the next read replaces it.
    for (const Case& c : cases) {
        EXPECT_EQ(h.Number(c.index), c.value) << "index " << c.index;
        EXPECT_EQ(h.scanner->GetResultCode(), c.result) << "index " << c.index;
    }

    h.scanner->SetPropertyNumber(PIDX_PowerNotify, 0);
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_SUCCESS);
    // Only 0 is accepted, in line with the capability in the table, which reports no power
    // reporting.
    h.scanner->SetPropertyNumber(PIDX_PowerNotify, 1);
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_E_ILLEGAL);
    h.scanner->SetPropertyNumber(PIDX_State, 1);
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_E_ILLEGAL);
    h.scanner->SetPropertyString(PIDXScan_ScanData, "x");
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_E_ILLEGAL);
    EXPECT_EQ(h.Text(4711), "[Error]");
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_E_ILLEGAL);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(h.Text(PIDX_ServiceObjectDescription).rfind("Quorvan OPOS Service Object, ", 0), 0u);

    // FreezeEvents reports the property's own flag, not the Control Object's.
    EXPECT_EQ(h.scanner->COFreezeEvents(true), OPOS_SUCCESS);
    // Two separate flags can stop events. The Control Object's empties the enabled set while the
    // property still reads 0.
    EXPECT_EQ(h.Number(PIDX_FreezeEvents), 0);
    EXPECT_EQ(h.scanner->EventQueue().GetEnabledEvents(), 0);
    h.scanner->COFreezeEvents(false);
    h.scanner->SetPropertyNumber(PIDX_FreezeEvents, 1);
    EXPECT_EQ(h.Number(PIDX_FreezeEvents), 1);
    h.scanner->SetPropertyNumber(PIDX_FreezeEvents, 0);
    // With both freezes lifted, error and DirectIO events are enabled again. Data events are not
    // among them, as DataEventEnabled is still 0.
    EXPECT_EQ(h.scanner->EventQueue().GetEnabledEvents(), eventkind::kDirectIO | eventkind::kError);

    h.scanner->SetPropertyNumber(PIDX_AutoDisable, 1);
    EXPECT_EQ(h.Number(PIDX_AutoDisable), 1);
    h.scanner->SetPropertyNumber(PIDXScan_DecodeData, 1);
    EXPECT_EQ(h.Number(PIDXScan_DecodeData), 1);
}

// One scan is read four times under different settings, which shows that the conversion is applied
// when the property is read and that the stored data stays as it was scanned.
TEST(ScannerProperties, BinaryConversionOfTheScanData) {
    // Declared first and so destroyed last, after the simulated device and the harness that use
    // it.
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    h.OpenClaimEnable();
    ASSERT_TRUE(device.ScanWithIdentifier("AB", 'j'));
    ASSERT_TRUE(h.WaitForEvents(1));
    struct Case {
        int32_t conversion;
        int32_t reported;
        std::string text;
    };
    // "AB" is the bytes 0x41 and 0x42, or 65 and 66. The nibble form writes two digits a byte,
    // giving "41" and "42", and the decimal form three, giving "065" and "066". The row for 7
    // follows the one without conversion, so its decimal text cannot be left over from the decimal
    // row.
    const Case cases[] = {
        {OPOS_BC_NIBBLE, 1, "4142"},
        {OPOS_BC_DECIMAL, 2, "065066"},
        {OPOS_BC_NONE, 0, "AB"},
        {7, 0, "065066"},  // accepted; no bit set: decimal form
    };
    for (const Case& c : cases) {
        h.scanner->SetPropertyNumber(PIDX_BinaryConversion, c.conversion);
        EXPECT_EQ(h.scanner->GetResultCode(), OPOS_SUCCESS);
        // What is read back can differ from what was set: 7 reads as 0 although the text is
        // converted.
        EXPECT_EQ(h.Number(PIDX_BinaryConversion), c.reported);
        EXPECT_EQ(h.Text(PIDXScan_ScanData), c.text) << c.conversion;
        EXPECT_EQ(h.Text(PIDXScan_ScanDataLabel), c.text) << c.conversion;
    }
}

}  // namespace
