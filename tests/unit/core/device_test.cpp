// The device base: initial state, event masks, the exclusive-access mutex,
// the search for a POS-USB scanner's port, the Vigilix settings, and leaving
// the channel arbiter when the object goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_arbiter.h"
#include "config/registry_names.h"
#include "core/device.h"
#include "core/ibm_usb_kinds.h"
#include "platform/serial_port.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/serial_device.h"
#include "tests/fixtures/test_registry.h"
#include "tests/fixtures/wait.h"
#include "tools/hid_sim/simulated_hid.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A named mutex is visible to other processes, so the process id keeps test programs running side
// by side apart, and the counter keeps the tests within one program apart.
std::string UniqueMutexName() {
    static std::atomic<int> next{0};
#if defined(_WIN32)
    const auto pid = GetCurrentProcessId();
#else
    const auto pid = ::getpid();
#endif
    return "QsoDeviceTest" + std::to_string(pid) + "_" + std::to_string(next++);
}

// The device base with the setters the service objects use.
struct TestDevice : CDevice {
    using CDevice::ReplaceFlags;
    using CDevice::SetMutexName;
    using CDevice::SetResultCode;
};

// Runs `body` on a thread of its own and waits for it: mutex ownership is per thread.
template <typename Body>
void OnOtherThread(Body body) {
    // Joining before returning lets the body refer to the caller's locals. It also means the
    // thread has ended when this returns, which the test of the abandoned mutex relies on.
    std::thread thread(body);
    thread.join();
}

// Nothing has been read from the registry yet, so these are the built-in values. GetRegVGXSettings
// falls back to the same addresses and ports when settings are missing.
TEST(Device, StartsClosedWithDefaults) {
    TestDevice device;
    EXPECT_EQ(device.GetState(), OPOS_S_CLOSED);
    EXPECT_EQ(device.GetResultCode(), OPOS_E_CLOSED);
    EXPECT_EQ(device.GetResultCodeExtended(), 0);
    EXPECT_EQ(device.GetFlags(), 0u);
    EXPECT_EQ(device.GetPortNumber(), 0);
    EXPECT_EQ(device.LastOpenResult(), 0);
    EXPECT_EQ(device.GetCommProtocol(), 0);
    EXPECT_EQ(device.GetFirstPosUsbUnit(), 1);
    EXPECT_FALSE(device.HasMutex());
    EXPECT_TRUE(device.GetMutexName().empty());
    EXPECT_EQ(device.EventQueue().GetAllowableEvents(), 0);
    EXPECT_EQ(device.EventQueue().GetEnabledEvents(), 0);
    EXPECT_FALSE(device.IsVGXEnabled());
    EXPECT_FALSE(device.GetDisableOnClose());
    EXPECT_EQ(device.GetVGXServerIP(), "127.0.0.1");
    EXPECT_EQ(device.GetVGXClientIP(), "127.0.0.1");
    EXPECT_EQ(device.GetVGXServerPort(), "10089");
    EXPECT_EQ(device.GetVGXClientPort(), "10088");
}

// FreezeEvents works the mask out from the flags alone. Either freeze flag gives 0; otherwise
// kOpen brings DirectIO and Error, and kDataEventEnabled adds Data, even on a device that is not
// open.
TEST(Device, FreezeEventsMakesTheEnabledMaskAgreeWithTheFlags) {
    struct Case {
        uint32_t flags;
        int32_t enabled;
    };
    using namespace deviceflag;
    const Case cases[] = {
        {0, 0},
        {kDataEventEnabled, eventkind::kData},  // not open: data alone
        {kOpen, eventkind::kDirectIO | eventkind::kError},
        {kOpen | kDataEventEnabled, eventkind::kDirectIO | eventkind::kError | eventkind::kData},
        {kOpen | kDataEventEnabled | kFreezeEvents, 0},
        {kOpen | kDataEventEnabled | kCOFreeze, 0},
        {kOpen | kClaimed | kDeviceEnabled | kAutoDisable, 6},
    };
    // One device serves all the cases, so ReplaceFlags has to set the whole flag word; flags added
    // to those of the case before would give wrong masks.
    TestDevice device;
    for (const Case& c : cases) {
        // Starts with every kind enabled, so the expected masks show that FreezeEvents removes
        // bits and does not merely add them.
        device.EventQueue().SetEnabledEvents(eventkind::kAll);
        device.ReplaceFlags(c.flags);
        device.SetResultCode(106);
        device.FreezeEvents();
        EXPECT_EQ(device.EventQueue().GetEnabledEvents(), c.enabled) << std::hex << c.flags;
        EXPECT_EQ(device.GetResultCode(), 106) << "FreezeEvents leaves ResultCode alone";
    }
}

TEST(Device, DataEventEnableWaitsForTheUnfreezeAndKeepsOtherKinds) {
    TestDevice device;
    device.SetFlags(deviceflag::kOpen);
    // Set by hand to Error alone. DirectIO is missing on purpose: it would appear after
    // DataEventEnable if that recomputed the whole mask as FreezeEvents does, instead of changing
    // the data bit.
    device.EventQueue().SetEnabledEvents(eventkind::kError);
    device.DataEventEnable(true);
    EXPECT_TRUE(device.HasFlags(deviceflag::kDataEventEnabled));
    EXPECT_EQ(device.EventQueue().GetEnabledEvents(), eventkind::kError | eventkind::kData);
    EXPECT_EQ(device.GetResultCode(), OPOS_SUCCESS);

    device.DataEventEnable(false);
    EXPECT_FALSE(device.HasFlags(deviceflag::kDataEventEnabled));
    EXPECT_EQ(device.EventQueue().GetEnabledEvents(), eventkind::kError);

    device.SetFlags(deviceflag::kCOFreeze);
    // Setting the flag does not change the mask; this call applies the freeze, and the mask
    // becomes 0.
    device.FreezeEvents();
    // While frozen, the request is remembered in the flag and the mask is left alone.
    device.DataEventEnable(true);
    EXPECT_TRUE(device.HasFlags(deviceflag::kDataEventEnabled));
    EXPECT_EQ(device.EventQueue().GetEnabledEvents(), 0) << "frozen: the data bit stays off";
    device.ClearFlags(deviceflag::kCOFreeze);
    // The mask is worked out anew from the flags. The data bit comes on now because the flag was
    // kept during the freeze, and DirectIO comes with it because the device is open.
    device.FreezeEvents();
    EXPECT_EQ(device.EventQueue().GetEnabledEvents(),
              eventkind::kDirectIO | eventkind::kError | eventkind::kData);

    device.SetFlags(deviceflag::kFreezeEvents);
    // Puts the data bit into the mask without calling FreezeEvents, a state the freeze itself
    // would not leave, to show that disabling clears the bit in any case.
    device.EventQueue().SetEnabledEvents(eventkind::kData | eventkind::kError);
    device.DataEventEnable(false);  // removes the bit also while frozen
    EXPECT_EQ(device.EventQueue().GetEnabledEvents(), eventkind::kError);
}

// The holder claims on the test's own thread and the other device on a second one, because
// ownership goes by thread and not by device object.
TEST(Device, ClaimMutexWaitsASecondForAnotherHolderAndReleaseGivesItBack) {
    const std::string name = UniqueMutexName();
    TestDevice holder;
    // The name has to be set before the claim; both devices get the same one and so compete for
    // one mutex.
    holder.SetMutexName(name);
    fixtures::LogTail log;
    ASSERT_TRUE(holder.ClaimMutex());
    EXPECT_GE(log.Count("    | Claimed the mutex that grants exclusive access."), 1u);

    TestDevice other;
    other.SetMutexName(name);
    OnOtherThread([&] {
        const auto start = Clock::now();
        EXPECT_FALSE(other.ClaimMutex());
        // The bound is a little under the second the claim waits, so that timer inaccuracy does
        // not fail the test.
        EXPECT_GE(Clock::now() - start, 900ms) << "it waited for the holder";
        // HasMutex tells of an open handle, not of ownership: it is true after a claim that
        // failed. ReleaseMutex closes the handle even when it returns false, so its result says
        // whether this thread owned the mutex.
        EXPECT_TRUE(other.HasMutex()) << "the handle is kept";
        EXPECT_FALSE(other.ReleaseMutex()) << "not owned by this thread";
        EXPECT_FALSE(other.HasMutex()) << "the handle is closed anyway";
    });
    EXPECT_GE(log.Count("Warning: ClaimMutex: The device has already been claimed by another "
                        "application."),
              1u);

    // Has to run on the thread that made the claim, here the test's own.
    EXPECT_TRUE(holder.ReleaseMutex());
    EXPECT_GE(log.Count("    | Released the mutex that grants exclusive access."), 1u);
    EXPECT_FALSE(holder.HasMutex());
    EXPECT_FALSE(holder.ReleaseMutex()) << "no handle any more";
    // The other device lost its handle in the failed release above, so this claim opens the mutex
    // again by its name. Claim and release stay on one thread.
    OnOtherThread([&] {
        EXPECT_TRUE(other.ClaimMutex());
        EXPECT_TRUE(other.ReleaseMutex());
    });
}

// The owner went without releasing (a thread or a process that ended): the
// next claim gets the mutex, with a warning, and holds it like any claim.
TEST(Device, AnAbandonedMutexIsObtainedWithAWarning) {
    const std::string name = UniqueMutexName();
    // Stays in scope until the end of the test. On Windows its open handle keeps the mutex in
    // existence after the owning thread has ended; a mutex created anew would have no former owner
    // to warn about.
    TestDevice gone;
    gone.SetMutexName(name);
    // A thread that ends while owning the mutex abandons it.
    OnOtherThread([&] { ASSERT_TRUE(gone.ClaimMutex()); });

    TestDevice first;
    first.SetMutexName(name);
    // Made after the first claim, so the counts below cover what the new claim traces and not the
    // one that was abandoned.
    fixtures::LogTail log;
    const auto start = Clock::now();
    ASSERT_TRUE(first.ClaimMutex());
    // A refused claim takes about a second, so staying below 900 ms shows that the abandoned mutex
    // was handed over without running into the time limit.
    EXPECT_LT(Clock::now() - start, 900ms) << "no wait for the gone owner";
    EXPECT_EQ(log.Count("Warning: WaitForMutex: the mutex " + name +
                        " was abandoned by its owner; the claim is granted"),
              1u);
    EXPECT_EQ(log.Count("    | Claimed the mutex that grants exclusive access."), 1u);
    // The abandoned case must not also be reported as claimed by another application.
    EXPECT_EQ(log.Count("Warning: ClaimMutex:"), 0u);

    TestDevice next;
    next.SetMutexName(name);
    // The attempt comes from another thread and is refused, which proves that the claim after the
    // abandonment really owns the mutex.
    OnOtherThread([&] { EXPECT_FALSE(next.ClaimMutex()) << "held by the claim that took it"; });
    // One release has to be enough: if the takeover had counted as two acquisitions, the claim
    // below would be refused.
    EXPECT_TRUE(first.ReleaseMutex());
    OnOtherThread([&] {
        EXPECT_TRUE(next.ClaimMutex()) << "free after its one release";
        EXPECT_TRUE(next.ReleaseMutex());
    });
}

// The time limit is in milliseconds: -1 waits without a limit and 0 only asks. Without a handle
// the wait fails at once and does not open the mutex itself; that is the part of OpenNamedMutex.
TEST(Device, WaitForMutexReportsWhatHappened) {
    using Result = platform::NamedMutex::WaitResult;
    TestDevice device;
    EXPECT_EQ(device.WaitForMutex(0), Result::kFailed) << "no handle yet";
    device.SetMutexName(UniqueMutexName());
    ASSERT_TRUE(device.OpenNamedMutex());
    // Opening the mutex did not take it. The name is new, so nobody holds it and the unlimited
    // wait returns immediately.
    EXPECT_EQ(device.WaitForMutex(-1), Result::kAcquired);
    // Asked from another thread, because the thread that owns the mutex would not have to wait for
    // it.
    OnOtherThread([&] { EXPECT_EQ(device.WaitForMutex(0), Result::kTimedOut); });
    EXPECT_TRUE(device.ReleaseMutex());
}

TEST(Device, GetRegVGXSettingsReadsWhatIsThereAndWarnsForTheRest) {
    const std::string key = "SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan";
    struct Setting {
        const char* name;
        const char* value;  // nullptr: absent
    };
    struct Case {
        const char* what;
        std::vector<Setting> stored;
        bool enabled;
        bool disableOnClose;
        const char* serverPort;
        const char* clientPort;
        const char* serverIP;
        const char* clientIP;
        // Expected in this order and with no others between them.
        std::vector<const char*> warnings;
    };
    // The cases keep pointers into these strings, so the strings have to live as long as the
    // table.
    const std::string missingEnabled =
        "Warning: GetRegVGXSettings: missing setting for VGXEnabled; will use default value";
    const std::string disabled =
        "Warning: GetRegVGXSettings: VGX is disabled so will NOT use VGX features";
    const std::string missingPorts =
        "Warning: GetRegVGXSettings: missing settings for VGXClientPort/VGXServerPort; will use "
        "default values";
    const std::string missingAddresses =
        "Warning: GetRegVGXSettings: missing settings for VGXServerIP/VGXClientIP; will use "
        "default values";
    // This one names GetRegSettings instead of GetRegVGXSettings; the filter below looks for
    // "Warning: GetReg" and so catches both.
    const std::string missingDisable =
        "Warning: GetRegSettings: missing setting for DisableOnClose; will use default value";
    // VGXEnabled must be 1; 2 or "yes" leaves it off, and then ports and addresses are not read
    // and bring no warnings, while DisableOnClose still is. In each pair the server's value comes
    // first: with it alone, as "x1", it is used and the client keeps its default; without it the
    // client's stored value, such as port 7, is ignored too. Ports are text and are not checked
    // for being numbers.
    const Case cases[] = {
        {"nothing stored",
         {},
         false,
         false,
         "10089",
         "10088",
         "127.0.0.1",
         "127.0.0.1",
         {missingEnabled.c_str(), disabled.c_str(), missingDisable.c_str()}},
        {"everything stored",
         {{"VGXEnabled", "1"},
          {"VGXServerPort", "20089"},
          {"VGXClientPort", "20088"},
          {"VGXServerIP", "10.1.2.3"},
          {"VGXClientIP", "tool.local"},
          {"DisableOnClose", "1"}},
         true,
         true,
         "20089",
         "20088",
         "10.1.2.3",
         "tool.local",
         {}},
        {"server port only, client address only",
         {{"VGXEnabled", "1"},
          {"VGXServerPort", "x1"},
          {"VGXClientIP", "10.9.9.9"},
          {"DisableOnClose", "0"}},
         true,
         false,
         "x1",
         "10088",
         "127.0.0.1",
         "127.0.0.1",
         {missingPorts.c_str(), missingAddresses.c_str()}},
        {"client port only",
         {{"VGXEnabled", "1"}, {"VGXClientPort", "7"}, {"VGXServerIP", "a"}, {"VGXClientIP", "b"}},
         true,
         false,
         "10089",
         "10088",
         "a",
         "b",
         {missingPorts.c_str(), missingDisable.c_str()}},
        {"VGXEnabled 2 is off; nothing else is read",
         {{"VGXEnabled", "2"}, {"VGXServerPort", "20089"}, {"DisableOnClose", "1"}},
         false,
         true,
         "10089",
         "10088",
         "127.0.0.1",
         "127.0.0.1",
         {disabled.c_str()}},
        {"VGXEnabled not a number",
         {{"VGXEnabled", "yes"}},
         false,
         false,
         "10089",
         "10088",
         "127.0.0.1",
         "127.0.0.1",
         {missingEnabled.c_str(), disabled.c_str(), missingDisable.c_str()}},
    };
    TestDevice device;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case, so the settings stored for the case before do not show up as
        // present.
        fixtures::TestRegistry registry;
        // The key exists in every case, so "nothing stored" means missing values and not a missing
        // key.
        registry.CreateKey(key);
        for (const Setting& s : c.stored) {
            registry.SetString(key, s.name, s.value);
        }
        // Leftovers of the case before must not survive: every call starts
        // from the defaults (the cases run on one device).
        fixtures::LogTail log;
        device.GetRegVGXSettings();
        EXPECT_EQ(device.IsVGXEnabled(), c.enabled);
        EXPECT_EQ(device.GetDisableOnClose(), c.disableOnClose);
        EXPECT_EQ(device.GetVGXServerPort(), c.serverPort);
        EXPECT_EQ(device.GetVGXClientPort(), c.clientPort);
        EXPECT_EQ(device.GetVGXServerIP(), c.serverIP);
        EXPECT_EQ(device.GetVGXClientIP(), c.clientIP);
        const std::vector<std::string> texts = log.Texts();
        std::vector<std::string> warnings;
        // Keeps the warnings in the order they were traced, so the comparison below checks their
        // order and number as well as their texts.
        for (const std::string& text : texts) {
            if (text.rfind("Warning: GetReg", 0) == 0) {
                warnings.push_back(text);
            }
        }
        EXPECT_EQ(warnings, std::vector<std::string>(c.warnings.begin(), c.warnings.end()));
        auto current = std::find(texts.begin(), texts.end(), "    | OPOS Current Settings:");
        ASSERT_NE(current, texts.end());
        // Guards the indexing below: the heading and at least six more lines must be there before
        // current[1] and current[2] are read.
        ASSERT_GE(texts.end() - current, 7);
        EXPECT_EQ(current[1],
                  std::string("    | DisableOnClose: ") + (c.disableOnClose ? "1" : "0"));
        EXPECT_EQ(current[2], std::string("    | VGXEnabled:     ") + (c.enabled ? "1" : "0"));
        // The search ends at the current settings, so finding the heading shows that the defaults
        // were traced before them.
        EXPECT_NE(std::find(texts.begin(), current, "    | OPOS Default Settings:"), current);
    }
}

// ---------------------------------------------------------------- FindPosUsbUnit

// The ports of this test's devices, the only ones the search may open, and
// which of them are USB virtual COM ports.
struct TestPorts {
    // Static, because the port hooks are given plain functions, which have no object to keep the
    // lists in. The fixture fills the lists and must empty them again.
    static std::vector<std::string> ours;
    static std::vector<std::string> usb;
    static bool IsOurs(const std::string& path) {
        return std::find(ours.begin(), ours.end(), path) != ours.end();
    }
    static bool IsUsb(const std::string& path) {
        return std::find(usb.begin(), usb.end(), path) != usb.end();
    }
};
std::vector<std::string> TestPorts::ours;
std::vector<std::string> TestPorts::usb;

class PosUsbSearch : public testing::Test {
  protected:
    // The three devices are members and already exist when this body runs, so their paths can be
    // listed before the search is limited to them.
    PosUsbSearch() {
        for (const auto* device : {&real_, &lowUsb_, &highUsb_}) {
            TestPorts::ours.push_back(device->ComPath());
        }
        // Without the filter the search could open ports that belong to the machine or to another
        // test. The probe replaces the real question whether a port is a USB one with a look at
        // the list.
        platform::SetPortFilterForTests(&TestPorts::IsOurs);
        platform::SetUsbPortProbeForTests(&TestPorts::IsUsb);
    }
    // The hooks are global, so they are taken out again for the tests that follow, and before the
    // lists they read are emptied.
    ~PosUsbSearch() override {
        platform::SetPortFilterForTests(nullptr);
        platform::SetUsbPortProbeForTests(nullptr);
        TestPorts::ours.clear();
        TestPorts::usb.clear();
    }
    // Replaces the earlier marking; a device not named here counts as a real serial port.
    void MarkUsb(std::initializer_list<const fixtures::SerialDevice*> devices) {
        TestPorts::usb.clear();
        for (const auto* device : devices) {
            TestPorts::usb.push_back(device->ComPath());
        }
    }

    // Created in port order: real_ has the lowest number.
    fixtures::SerialDevice real_;
    fixtures::SerialDevice lowUsb_;
    fixtures::SerialDevice highUsb_;
    TestDevice device_;
};

TEST_F(PosUsbSearch, PrefersTheGivenUnitElseTakesTheLowestUsbPort) {
    MarkUsb({&lowUsb_, &highUsb_});
    const int low = lowUsb_.ComNumber();
    const int high = highUsb_.ComNumber();
    // The expected numbers rest on this order of the ports, so the test stops here if it does not
    // hold.
    ASSERT_LT(real_.ComNumber(), low);
    ASSERT_LT(low, high);
    // The preferred port is tried first and taken if it is a USB one. Otherwise the search goes up
    // from COM1: with real_'s number preferred, that port is passed over and the answer is
    // lowUsb_.
    struct Case {
        int32_t preferred;
        int32_t expected;
    };
    const Case cases[] = {
        {high, high},              // a USB port is taken even if a lower one is USB too
        {low, low},                //
        {0, low},                  // no preference: from COM1
        {-5, low},                 // negative counts as none
        {real_.ComNumber(), low},  // a real port is never the answer
        {500, low},                // out of range: skipped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device_.FindPosUsbUnit(c.preferred), c.expected) << "preferred " << c.preferred;
        // The search opens its ports through the arbiter. A channel left behind would stay
        // registered for the next case and keep the port from the device that is to use it.
        EXPECT_FALSE(g_CommArbiter.HasOpenChannels()) << "every probe closes its port";
        EXPECT_TRUE(g_CommArbiter.SerialRegistrations().empty());
    }
}

TEST_F(PosUsbSearch, FindsNothingWithoutAUsbPort) {
    MarkUsb({});
    // The preferred port exists but is not marked as USB, so naming it does not help, and -1
    // reports that no unit was found.
    EXPECT_EQ(device_.FindPosUsbUnit(lowUsb_.ComNumber()), -1);
    EXPECT_FALSE(g_CommArbiter.HasOpenChannels());
}

TEST_F(PosUsbSearch, OpensNoPortThatIsNotAUsbVirtualPort) {
    // Leaves two real ports below the USB one, so a search from COM1 has to pass both of them.
    MarkUsb({&highUsb_});
    fixtures::LogTail log;
    EXPECT_EQ(device_.FindPosUsbUnit(0), highUsb_.ComNumber());
    // Each port the search opens traces its path; only the USB port may be there.
    EXPECT_EQ(log.Count("    | Target: " + real_.ComPath()), 0u) << "a real serial port was opened";
    EXPECT_EQ(log.Count("    | Target: " + lowUsb_.ComPath()), 0u)
        << "a real serial port was opened";
    EXPECT_EQ(log.Count("    | Target: " + highUsb_.ComPath()), 1u);
    // The text without a path matches the trace of any port, so a total of 1 means that highUsb_,
    // counted just above, was the sole port opened. The kind of the others must have been settled
    // by the probe.
    EXPECT_EQ(log.Count("    | Target: "), 1u) << "ports were opened to find out what they are";
}

// ---------------------------------------------------------------- leaving the arbiter

TEST(Device, ADestroyedDeviceLeavesNothingInTheArbiter) {
    auto hid = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use(hid);
    const auto scale = hid->Add(sim::IbmScale(0x6E00, MakerVendorId));
    // Lives outside the device, so the count does not depend on the device still existing.
    std::atomic<int> calls{0};
    struct Counting : CDevice {
        std::atomic<int>* calls = nullptr;
        // Static, as the arbiter gets a plain function and passes the owner back as void*. The
        // pointer is taken as a CDevice* first and only then as the derived type.
        static int32_t Handler(void* owner, std::string, int32_t flag) {
            // The notice that the channel opened is answered but not counted, so the count stands
            // for what arrives afterwards.
            if (flag == kChannelOpened) {
                return 0;
            }
            ++*static_cast<Counting*>(static_cast<CDevice*>(owner))->calls;
            return 0;
        }
        // Done in the derived destructor, while the object is still a Counting: the handler casts
        // to that type, so the arbiter must let go before this part of the object is gone.
        ~Counting() override { ForgetChannelUse(nullptr); }
    };
    auto device = std::make_unique<Counting>();
    device->calls = &calls;
    g_CommArbiter.AddIbmUsbDevice(usbkind::kScale, "scale",
                                  std::make_shared<CIbmUsbRule>("scale", true),
                                  device->ChannelOwner(), &Counting::Handler);
    // The channel is not necessarily open when AddIbmUsbDevice returns. Waiting for the handle
    // makes sure that somebody is reading before the report is sent.
    ASSERT_TRUE(hid->WaitForOpenHandles(scale, 1, 10s));
    // The literal is split because a hex escape takes in all the hex digits that follow; written
    // together, the zeros would become part of \x01.
    hid->PushInput(scale,
                   "\x01"
                   "0001");
    // The report is delivered on another thread, so the test waits for it and then checks that it
    // came exactly once.
    EXPECT_TRUE(fixtures::WaitUntil([&] { return calls.load() != 0; }));
    EXPECT_EQ(calls.load(), 1);
    // Destroys the device while its channel is open and in use. Afterwards the arbiter must hold
    // neither channel nor registration, and the interface no open handle.
    device.reset();
    EXPECT_FALSE(g_CommArbiter.HasOpenChannels());
    EXPECT_TRUE(g_CommArbiter.UsbRegistrations().empty());
    EXPECT_EQ(hid->OpenHandles(scale), 0);
}

}  // namespace
