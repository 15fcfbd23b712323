// The service-object base on its own, under a minimal device class of the
// tests (tests/unit/core/test_device.h): opening from a device entry,
// claiming, enabling, events to the Control Object, the statistics hand-off,
// the exception boundary of methods, events and reader threads, and the
// remote-management hand-over of the device ("c" / "o") with its mends.
//
// "Another application" is this program started again in a helper mode
// ("--try-claim <mutex name>"), which reports whether it could take the
// device's claim at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_arbiter.h"
#include "config/device_entry.h"
#include "config/registry_names.h"
#include "core/opos_numbers.h"
#include "platform/named_mutex.h"
#include "tests/fixtures/claim_probe.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/serial_device.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/core/test_control_object.h"
#include "tests/unit/core/test_device.h"

namespace {

using namespace std::chrono_literals;
using testdevice::CTestDevice;

const std::string kServiceKey =
    std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey;

using fixtures::AnotherProcessClaims;

// The device end of the port the tests' devices use (one for all tests, so
// that the Windows build needs one Wine COM port pair).
fixtures::SerialDevice& TestPort() {
    static fixtures::SerialDevice port;
    return port;
}

// A test device on the test port, created on the test thread.
class ServiceObjectTest : public testing::Test {
  protected:
    ServiceObjectTest() {
        static int next = 0;
        deviceName_ = "QsoServiceObjectTest_" + std::to_string(next++);
        registry_.CreateKey(kServiceKey);
        registry_.SetString(kServiceKey, RegistryValues::LogVerbosity, "5");
        registry_.SaveEntry(DeviceEntry(RegistryKeys::Scanner, deviceName_)
                                .SetNumber(RegistryValues::SerialPort, port_.ComNumber())
                                .Set(RegistryValues::Model, "T-9"));
        device_ = std::make_unique<CTestDevice>();
        device_->CreateHiddenWindow();
    }
    ~ServiceObjectTest() override {
        device_->CloseService();
        device_.reset();
    }

    int32_t Open() {
        return device_->OpenService(RegistryKeys::Scanner, deviceName_, events_.Get());
    }
    void OpenClaimEnable() {
        ASSERT_EQ(Open(), OPOS_SUCCESS);
        ASSERT_EQ(device_->ClaimDevice(1000), OPOS_SUCCESS);
        device_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        ASSERT_EQ(device_->GetResultCode(), OPOS_SUCCESS);
        device_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    }
    int32_t Number(int32_t index) {
        int32_t value = -1;
        device_->GetPropertyNumber(index, value);
        return value;
    }
    std::string Text(int32_t index) {
        std::string value;
        device_->GetPropertyString(index, value);
        return value;
    }
    bool WaitForEvents(std::size_t count) {
        return fixtures::PumpUntil([&] { return events_.FiredCount() >= count; });
    }
    // Vigilix on, with the service channel on a port the system chooses and
    // the report channel aimed where nobody listens (it keeps retrying).
    void TurnVigilixOn() {
        registry_.SetString(kServiceKey, RegistryValues::VGXEnabled, "1");
        registry_.SetString(kServiceKey, RegistryValues::VGXServerIP, "127.0.0.1");
        registry_.SetString(kServiceKey, RegistryValues::VGXServerPort, "0");
        registry_.SetString(kServiceKey, RegistryValues::VGXClientIP, "127.0.0.1");
        registry_.SetString(kServiceKey, RegistryValues::VGXClientPort, "9");
    }
    // A command from the tool, on a thread of its own (as the service
    // channel's thread), while this thread pumps as the application's does.
    void Command(const std::string& command, bool pump = true) {
        std::atomic<bool> done{false};
        std::thread tool([&] {
            device_->OnServerData(command);
            done = true;
        });
        if (pump) {
            EXPECT_TRUE(fixtures::PumpUntil([&] { return done.load(); }, 60s));
        }
        tool.join();
    }

    fixtures::TestRegistry registry_;
    fixtures::SerialDevice& port_ = TestPort();
    fixtures::TestControlObject events_;
    std::string deviceName_;
    std::unique_ptr<CTestDevice> device_;
};

// ---------------------------------------------------------------- the base on its own

TEST_F(ServiceObjectTest, OpenClaimEnableEventsAndClose) {
    EXPECT_EQ(device_->GetState(), OPOS_S_CLOSED);
    ASSERT_EQ(Open(), OPOS_SUCCESS);
    EXPECT_EQ(device_->GetState(), OPOS_S_IDLE);
    EXPECT_EQ(Text(PIDX_DeviceName), "Test T-9");
    EXPECT_EQ(Number(PIDX_ServiceObjectVersion), 1008001);
    EXPECT_EQ(device_->GetMutexName(),
              std::string(testdevice::Traits().mutexPrefix) + std::to_string(port_.ComNumber()));
    EXPECT_EQ(device_->CheckHealth(OPOS_CH_INTERNAL), OPOS_SUCCESS);
    EXPECT_EQ(Text(PIDX_CheckHealthText), "Internal HCheck: Complete");

    int32_t data = 1;
    std::string text = "x";
    EXPECT_EQ(device_->DirectIO(5, data, text), OPOS_E_ILLEGAL) << "not enabled";
    device_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(device_->GetResultCode(), OPOS_E_NOTCLAIMED);

    ASSERT_EQ(device_->ClaimDevice(1000), OPOS_SUCCESS);
    EXPECT_FALSE(AnotherProcessClaims(device_->GetMutexName()));
    device_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(Number(PIDX_DeviceEnabled), 1);
    device_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    EXPECT_EQ(device_->DirectIO(5, data, text), OPOS_SUCCESS);
    EXPECT_EQ(data, 6);
    EXPECT_EQ(text, "echo:x");

    // Two frames: the second waits until DataEventEnabled is set again.
    port_.Write(
        "\x02"
        "first\x03"
        "\x02"
        "second!\x03");
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(events_.Fired()[0].method, "SOData");
    EXPECT_EQ(events_.Fired()[0].numbers, std::vector<int32_t>{7}) << "Status: the frame's length";
    EXPECT_EQ(Text(testdevice::kLastText), "first");
    EXPECT_EQ(Number(PIDX_DataEventEnabled), 0);
    ASSERT_TRUE(fixtures::PumpUntil([&] { return Number(PIDX_DataCount) == 1; }));
    device_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ(Text(testdevice::kLastText), "second!");

    EXPECT_EQ(device_->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_FALSE(g_CommArbiter.HasOpenChannels()) << "releasing disabled the device";
    EXPECT_TRUE(AnotherProcessClaims(device_->GetMutexName()));
    EXPECT_EQ(device_->CloseService(), OPOS_SUCCESS);
    EXPECT_EQ(device_->GetState(), OPOS_S_CLOSED);
}

TEST_F(ServiceObjectTest, TheReconnectionSearchRunsOffTheApplicationsThread) {
    ASSERT_NO_FATAL_FAILURE(OpenClaimEnable());
    fixtures::LogTail log;
    device_->LoseDevice();
    // The device stays away for a few attempts, then comes back.
    ASSERT_TRUE(fixtures::PumpUntil([&] { return device_->SearchThreads().size() >= 2; }));
    device_->back = true;
    ASSERT_TRUE(fixtures::PumpUntil([&] { return Number(PIDX_DeviceEnabled) == 1; }));
    EXPECT_GE(log.Count("    | Unable to find device"), 1u);
    EXPECT_EQ(log.Count("    | Device is re-Enabled"), 1u);
    // The application's thread (this one, pumping) never searched itself: a
    // search that takes seconds must not freeze its window.
    for (const std::thread::id thread : device_->SearchThreads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

// Releasing ends reconnection: a search still running at ReleaseDevice
// finds the device, yet the next claim does not get it enabled unasked.
TEST_F(ServiceObjectTest, ReleaseEndsReconnectionAndForgetsTheWishToBeEnabled) {
    ASSERT_NO_FATAL_FAILURE(OpenClaimEnable());
    fixtures::LogTail log;
    device_->back = true;
    device_->HoldSearches(true);
    device_->LoseDevice();
    ASSERT_TRUE(fixtures::PumpUntil([&] { return device_->SearchThreads().size() == 1; }));
    EXPECT_EQ(Number(PIDX_DeviceEnabled), 0) << "disabled for the search";
    EXPECT_EQ(device_->ReleaseDevice(), OPOS_SUCCESS);
    ASSERT_EQ(device_->ClaimDevice(1000), OPOS_SUCCESS);
    device_->HoldSearches(false);  // the search ends: the device is there

    const std::string notReconnecting =
        "    | Device was disabled by the application; not reconnecting";
    const std::string reEnabled = "    | Device is re-Enabled";
    ASSERT_TRUE(
        fixtures::PumpUntil([&] { return log.Count(notReconnecting) + log.Count(reEnabled) > 0; }));
    EXPECT_EQ(log.Count(notReconnecting), 1u);
    EXPECT_EQ(Number(PIDX_DeviceEnabled), 0) << "the application did not ask";
    EXPECT_FALSE(g_CommArbiter.HasOpenChannels());

    // The application's own enable works as ever.
    device_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    EXPECT_EQ(Number(PIDX_DeviceEnabled), 1);
    EXPECT_TRUE(g_CommArbiter.HasOpenChannels());
}

// Frozen events stay frozen when the device is enabled, by the application
// or by the tool's "o": its scans queue, and come in order once it
// unfreezes.
TEST_F(ServiceObjectTest, EnablingLeavesFrozenEventsFrozen) {
    TurnVigilixOn();
    // The fixed waits for the tool (enabling, "c", "o") are cut short: nobody
    // else is there.
    struct PauseLimit {
        PauseLimit() { COposServiceObject::SetPauseLimitForTests(5); }
        ~PauseLimit() { COposServiceObject::SetPauseLimitForTests(-1); }
    } pauseLimit;
    ASSERT_NO_FATAL_FAILURE(OpenClaimEnable());
    struct Step {
        const char* what;
        std::function<void()> disable, enable;
    };
    const Step steps[] = {
        {"the application disables and enables",
         [&] { device_->SetPropertyNumber(PIDX_DeviceEnabled, 0); },
         [&] { device_->SetPropertyNumber(PIDX_DeviceEnabled, 1); }},
        {"the tool's \"c\" and \"o\"", [&] { Command("c"); }, [&] { Command("o"); }},
    };
    std::size_t fired = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.disable();
        ASSERT_EQ(Number(PIDX_DeviceEnabled), 0);
        device_->SetPropertyNumber(PIDX_FreezeEvents, 1);
        device_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        step.enable();
        ASSERT_EQ(Number(PIDX_DeviceEnabled), 1);
        EXPECT_EQ(device_->EventQueue().GetEnabledEvents(), 0) << "no kind is delivered";
        port_.Write(
            "\x02"
            "one\x03"
            "\x02"
            "two\x03");
        // Both queue; neither is taken for delivery while frozen.
        EXPECT_TRUE(fixtures::PumpUntil([&] { return Number(PIDX_DataCount) == 2; }));
        EXPECT_EQ(events_.FiredCount(), fired);

        device_->SetPropertyNumber(PIDX_FreezeEvents, 0);
        ASSERT_TRUE(WaitForEvents(fired + 1));
        EXPECT_EQ(Text(testdevice::kLastText), "one");
        device_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        ASSERT_TRUE(WaitForEvents(fired + 2));
        EXPECT_EQ(Text(testdevice::kLastText), "two");
        fired += 2;
    }
}

TEST_F(ServiceObjectTest, AMissingDeviceEntryValueIs403) {
    registry_.SaveEntry(DeviceEntry(RegistryKeys::Scanner, "QsoServiceObjectTest_NoPort")
                            .Set(RegistryValues::Model, "T-9"));
    fixtures::LogTail log;
    EXPECT_EQ(
        device_->OpenService(RegistryKeys::Scanner, "QsoServiceObjectTest_NoPort", events_.Get()),
        OPOS_ORS_CONFIG);
    EXPECT_EQ(device_->GetOpenResult(), OPOS_ORS_CONFIG);
    EXPECT_EQ(device_->GetState(), OPOS_S_CLOSED);
    EXPECT_EQ(log.Count("Error: OpenService: Error retrieving "), 1u);
}

TEST_F(ServiceObjectTest, TheStatisticsRequestAndTheAnswerHandedOver) {
    OpenClaimEnable();
    // The device: reads the request, answers with its identification record.
    std::thread answer([&] {
        if (port_.Read(1, 10s) == "?") {
            port_.Write(
                "\x01V1.8.0,Scanner,Quorvan Instruments Inc.,T-9 "
                "Model,TB0823CDEF,,A,2.0.17,RS232,\x03");
        }
    });
    std::string statistics;
    const int32_t rc = device_->RetrieveStatistics(statistics);
    answer.join();
    EXPECT_EQ(rc, OPOS_SUCCESS);
    EXPECT_NE(statistics.find("<ModelName>T-9 Model</ModelName>"), std::string::npos) << statistics;
    EXPECT_NE(statistics.find("<SerialNumber>TB0823CDEF</SerialNumber>"), std::string::npos);
    EXPECT_FALSE(device_->HasFlags(deviceflag::kStatisticsPending));
    EXPECT_EQ(device_->ResetStatistics(""), OPOS_E_ILLEGAL);
    EXPECT_EQ(device_->UpdateStatistics(""), OPOS_E_ILLEGAL);
}

// ---------------------------------------------------------------- the exception boundary

TEST_F(ServiceObjectTest, AnExceptionInsideAMethodIsAFailureAndTraced) {
    ASSERT_EQ(Open(), OPOS_SUCCESS);
    fixtures::LogTail log;
    int32_t data = 0;
    std::string text;
    EXPECT_EQ(device_->DirectIO(99, data, text), OPOS_E_FAILURE);
    EXPECT_EQ(device_->GetResultCode(), OPOS_E_FAILURE);
    EXPECT_EQ(log.Count("Error: DirectIO: DirectIO 99 went wrong"), 1u);
    EXPECT_EQ(device_->DirectIO(98, data, text), OPOS_E_FAILURE) << "not a std::exception";
    EXPECT_EQ(log.Count("Error: DirectIO: an exception of unknown type"), 1u);
    EXPECT_EQ(device_->CheckHealth(OPOS_CH_EXTERNAL), OPOS_SUCCESS) << "the object goes on";
}

TEST_F(ServiceObjectTest, AnSODataThatThrowsIsTracedAndTheNextEventArrives) {
    OpenClaimEnable();
    fixtures::LogTail log;
    events_.OnEvent([&](const fixtures::FiredEvent&) {
        device_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        if (events_.FiredCount() == 1) {
            throw std::runtime_error("the application failed in SOData");
        }
    });
    port_.Write(
        "\x02"
        "one\x03");
    ASSERT_TRUE(WaitForEvents(1));
    ASSERT_TRUE(fixtures::PumpUntil(
        [&] { return log.Count("Error: OnDataEvent: the application failed in SOData") == 1; }));
    port_.Write(
        "\x02"
        "two\x03");
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ(Text(testdevice::kLastText), "two");
}

TEST_F(ServiceObjectTest, AHandlerThatThrowsOnAReaderThreadIsTracedAndReadingGoesOn) {
    OpenClaimEnable();
    fixtures::LogTail log;
    port_.Write("\x02THROW\x03");
    ASSERT_TRUE(fixtures::PumpUntil([&] {
        return log.Count("Error: DataHandler: the handler could not take the frame") == 1;
    }));
    port_.Write(
        "\x02"
        "after\x03");
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(Text(testdevice::kLastText), "after");
    EXPECT_EQ(Number(testdevice::kFrames), 2);
}

// ---------------------------------------------------------------- the remote hand-over

TEST_F(ServiceObjectTest, CloseThenOpenTakesBackExactlyWhatCloseGaveUp) {
    TurnVigilixOn();
    OpenClaimEnable();
    fixtures::LogTail log;

    Command("c");
    EXPECT_TRUE(AnotherProcessClaims(device_->GetMutexName())) << "the claim is given up";
    EXPECT_FALSE(g_CommArbiter.HasOpenChannels());
    EXPECT_EQ(Number(PIDX_DeviceEnabled), 0);

    Command("o");
    EXPECT_FALSE(AnotherProcessClaims(device_->GetMutexName())) << "and taken back";
    EXPECT_TRUE(g_CommArbiter.HasOpenChannels());
    EXPECT_EQ(Number(PIDX_DeviceEnabled), 1);
    port_.Write(
        "\x02"
        "back\x03");
    ASSERT_TRUE(WaitForEvents(1));

    // A second "o" has nothing to take back.
    Command("o");
    EXPECT_EQ(log.Count("Warning: ProcessVGXCommand: no device ports were handed over; nothing "
                        "to take back"),
              1u);
    EXPECT_EQ(log.Count("    | Claimed the mutex that grants exclusive access."), 1u);

    EXPECT_EQ(device_->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_TRUE(AnotherProcessClaims(device_->GetMutexName())) << "released once, free at once";
}

TEST_F(ServiceObjectTest, OpenWithoutCloseChangesNothing) {
    TurnVigilixOn();
    ASSERT_EQ(Open(), OPOS_SUCCESS);
    ASSERT_EQ(device_->ClaimDevice(1000), OPOS_SUCCESS);
    fixtures::LogTail log;

    Command("o");
    EXPECT_EQ(log.Count("Warning: ProcessVGXCommand: no device ports were handed over; nothing "
                        "to take back"),
              1u);
    EXPECT_EQ(log.Count("    | Claimed the mutex that grants exclusive access."), 0u);
    EXPECT_EQ(Number(PIDX_DeviceEnabled), 0) << "device events are not switched on";

    // The application's own enable opens the port.
    device_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    device_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    EXPECT_TRUE(g_CommArbiter.HasOpenChannels());
    port_.Write(
        "\x02"
        "data\x03");
    ASSERT_TRUE(WaitForEvents(1));

    EXPECT_EQ(device_->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_TRUE(AnotherProcessClaims(device_->GetMutexName())) << "released once, free at once";
}

TEST_F(ServiceObjectTest, OpenAfterACloseWhoseMutexStepRanOutKeepsTheClaimSingle) {
    TurnVigilixOn();
    OpenClaimEnable();
    device_->SetRemoteMutexWait(200);
    fixtures::LogTail log;
    // The application's thread does not pump while "c" waits for it.
    Command("c", false);
    EXPECT_EQ(log.Count("Warning: ProcessVGXCommand: the application's thread did not take the "
                        "mutex request in time"),
              1u);
    device_->SetRemoteMutexWait(COposServiceObject::kRemoteMutexWaitMs);
    EXPECT_FALSE(AnotherProcessClaims(device_->GetMutexName())) << "the claim stayed";

    Command("o");
    EXPECT_EQ(log.Count("    | Claimed the mutex that grants exclusive access."), 0u)
        << "not claimed a second time";
    EXPECT_EQ(device_->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_TRUE(AnotherProcessClaims(device_->GetMutexName())) << "released once, free at once";
}

TEST_F(ServiceObjectTest, ReleaseAfterCloseThenClaimAgain) {
    TurnVigilixOn();
    OpenClaimEnable();
    Command("c");
    EXPECT_EQ(device_->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(device_->ClaimDevice(0), OPOS_SUCCESS) << "the mutex is opened again";
    EXPECT_FALSE(AnotherProcessClaims(device_->GetMutexName()));
    EXPECT_EQ(device_->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_TRUE(AnotherProcessClaims(device_->GetMutexName()));
}

TEST_F(ServiceObjectTest, FailedClaimsThenCloseServiceLeaveNoListener) {
    TurnVigilixOn();
    ASSERT_EQ(Open(), OPOS_SUCCESS);
    // Another application holds the device.
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    std::thread live([&] {
        auto mutex = platform::NamedMutex::CreateOrOpen(device_->GetMutexName());
        mutex->Wait(-1);
        held = true;
        while (!release) {
            std::this_thread::sleep_for(5ms);
        }
        mutex->Release();
    });
    ASSERT_TRUE(fixtures::PumpUntil([&] { return held.load(); }));
    EXPECT_EQ(device_->ClaimDevice(0), OPOS_E_CLAIMED);
    EXPECT_EQ(device_->ClaimDevice(0), OPOS_E_CLAIMED);
    EXPECT_EQ(g_CommArbiter.ServiceChannelUsers(), 1) << "one use, however many claims failed";
    EXPECT_TRUE(g_CommArbiter.ServiceChannelOpen());
    EXPECT_EQ(device_->CloseService(), OPOS_SUCCESS);
    EXPECT_EQ(g_CommArbiter.ServiceChannelUsers(), 0);
    EXPECT_EQ(g_CommArbiter.ReportChannelUsers(), 0);
    EXPECT_FALSE(g_CommArbiter.ServiceChannelOpen()) << "no listener left";
    release = true;
    live.join();
}

// ---------------------------------------------------------------- the claim

// A till application that crashed while it held the device left its claim
// abandoned. The restarted application's first claim gets the device (with a
// warning in the trace), and its one release frees it for everyone.
TEST_F(ServiceObjectTest, FirstClaimAfterTheHolderWasKilledGetsTheDevice) {
    ASSERT_EQ(Open(), OPOS_SUCCESS);
    const std::string name = device_->GetMutexName();
    {
        fixtures::ClaimHolder crashed(name);
        ASSERT_TRUE(crashed.Holds());
        EXPECT_EQ(device_->ClaimDevice(0), OPOS_E_CLAIMED) << "held while it runs";
        crashed.Crash();
    }
    fixtures::LogTail log;
    EXPECT_EQ(device_->ClaimDevice(1000), OPOS_SUCCESS);
    EXPECT_EQ(device_->GetResultCode(), OPOS_SUCCESS);
    EXPECT_EQ(Number(PIDX_Claimed), 1);
    EXPECT_EQ(log.Count("Warning: WaitForMutex: the mutex " + name +
                        " was abandoned by its owner; the claim is granted"),
              1u);
    EXPECT_FALSE(AnotherProcessClaims(name)) << "the device is really held";
    EXPECT_EQ(device_->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_TRUE(AnotherProcessClaims(name)) << "one release frees it";
}

// Two service objects of one application on the same device (two windows of
// one POS application, a plug-in): the second is refused as if it belonged to
// another application, also on the thread that holds the first's claim.
TEST_F(ServiceObjectTest, SecondObjectOfTheSameProcessIsRefusedTheClaim) {
    ASSERT_EQ(Open(), OPOS_SUCCESS);
    fixtures::TestControlObject secondEvents;
    CTestDevice second;
    second.CreateHiddenWindow();
    ASSERT_EQ(second.OpenService(RegistryKeys::Scanner, deviceName_, secondEvents.Get()),
              OPOS_SUCCESS);
    const std::string name = device_->GetMutexName();
    ASSERT_EQ(second.GetMutexName(), name);

    ASSERT_EQ(device_->ClaimDevice(0), OPOS_SUCCESS);
    for (const int32_t timeout : {0, 300}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(second.ClaimDevice(timeout), OPOS_E_CLAIMED);
        EXPECT_EQ(second.GetResultCode(), OPOS_E_CLAIMED);
        int32_t claimed = -1;
        second.GetPropertyNumber(PIDX_Claimed, claimed);
        EXPECT_EQ(claimed, 0);
    }
    EXPECT_EQ(device_->ClaimDevice(0), OPOS_SUCCESS) << "the holder's own claim stays";
    EXPECT_EQ(device_->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_TRUE(AnotherProcessClaims(name)) << "the refused claims left nothing held";

    // And the other way round, from the second object.
    EXPECT_EQ(second.ClaimDevice(0), OPOS_SUCCESS);
    EXPECT_EQ(device_->ClaimDevice(0), OPOS_E_CLAIMED);
    EXPECT_EQ(second.ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_TRUE(AnotherProcessClaims(name));
    EXPECT_EQ(second.CloseService(), OPOS_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
    if (fixtures::IsClaimProbe(argc, argv)) {
        return fixtures::RunClaimProbe(argv);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
