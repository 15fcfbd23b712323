// The channel arbiter with simulated devices: serial devices on real ports
// (natively pseudo-terminals, under Wine COM ports mapped to them), IBM USB
// devices from the simulated HID backend, and the Vigilix simulator on
// loopback TCP. Each test builds an arbiter of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_arbiter.h"
#include "comm/usb_device_info.h"
#include "core/ibm_usb_kinds.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "platform/late_threads.h"
#include "platform/serial_port.h"
#include "platform/socket_api.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/serial_device.h"
#include "tests/fixtures/wait.h"
#include "tools/hid_sim/simulated_hid.h"
#include "tools/vigilix/tool.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The rule a service object configured with `model` hands the arbiter (the
// library's kinds, vendor enforcement on).
std::shared_ptr<const CUsbDeviceRule> RuleFor(const std::string& model) {
    return std::make_shared<CIbmUsbRule>(model, true);
}

using namespace std::chrono_literals;
using fixtures::SerialDevice;

constexpr auto kPatience = 15s;  // generous: the machine may be busy
const std::string kLoopback = "127.0.0.1";

using fixtures::WaitUntil;

// A service object as the arbiter sees it: an owner pointer, a handler, and a
// socket sink. Records what reaches it.
struct Owner : CSocketData {
    explicit Owner(std::string ownerName) : name(std::move(ownerName)) {}

    std::string name;
    std::mutex lock;
    std::vector<std::string> frames;
    std::vector<std::string> notices;  // frames of flag-1 calls
    std::vector<std::string> serverData;
    std::vector<std::string> clientData;
    std::function<void(const std::string&)> onFrame;  // runs outside `lock`

    static int32_t Handler(void* owner, std::string frame, int32_t flag) {
        auto* self = static_cast<Owner*>(owner);
        if (flag == kChannelOpened) {
            return 0;  // a USB channel's opening notice: the channel suite tests it
        }
        {
            std::lock_guard<std::mutex> guard(self->lock);
            (flag == kDeviceLost ? self->notices : self->frames).push_back(frame);
        }
        if (self->onFrame) {
            self->onFrame(frame);
        }
        return 0;
    }
    void OnServerData(const std::string& data) override {
        std::lock_guard<std::mutex> guard(lock);
        serverData.push_back(data);
    }
    void OnClientData(const std::string& data) override {
        std::lock_guard<std::mutex> guard(lock);
        clientData.push_back(data);
    }
    std::vector<std::string> Frames() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    std::vector<std::string> Notices() {
        std::lock_guard<std::mutex> guard(lock);
        return notices;
    }
    std::vector<std::string> ServerData() {
        std::lock_guard<std::mutex> guard(lock);
        return serverData;
    }
    bool HasFrame(const std::string& frame) {
        const auto all = Frames();
        return std::find(all.begin(), all.end(), frame) != all.end();
    }
};

// Counts the opens of each port (the serial platform asks its USB probe once
// per open) and says which ports are USB virtual COM ports.
struct PortProbe {
    static std::mutex lock;
    static std::map<std::string, int> opens;
    static bool allUsb;

    PortProbe(bool usb) {
        std::lock_guard<std::mutex> guard(lock);
        opens.clear();
        allUsb = usb;
        platform::SetUsbPortProbeForTests(&Probe);
    }
    ~PortProbe() { platform::SetUsbPortProbeForTests(nullptr); }
    static bool Probe(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock);
        ++opens[path];
        return allUsb;
    }
    static int Opens(const std::string& path) {
        std::lock_guard<std::mutex> guard(lock);
        return opens[path];
    }
};
std::mutex PortProbe::lock;
std::map<std::string, int> PortProbe::opens;
bool PortProbe::allUsb = false;

std::string Frame(char start, const std::string& body, char stop) {
    return std::string(1, start) + body + std::string(1, stop);
}

bool SameRecords(const std::vector<CCommArbiter::SerialRegistration>& a,
                 const std::vector<CCommArbiter::SerialRegistration>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.deviceType == y.deviceType && x.comPort == y.comPort &&
               x.startChar == y.startChar && x.stopChar == y.stopChar && x.owner == y.owner &&
               x.handler == y.handler;
    });
}

class Arbiter : public testing::Test {
  protected:
    Arbiter() { g_Log.SetVerbosity(5); }

    // The arbiter is large; tests keep theirs on the heap.
    std::unique_ptr<CCommArbiter> arbiter_ = std::make_unique<CCommArbiter>();
};

TEST_F(Arbiter, SharedPortOpensOnceAndClosesWithItsLastRegistration) {
    PortProbe probe(false);
    SerialDevice device;
    const int n = device.ComNumber();
    Owner scanner("scanner");
    Owner scale("scale");
    arbiter_->AddSerialDevice(0, n, 0xF3, 0xF1, &scanner, &Owner::Handler);
    arbiter_->AddSerialDevice(0, n, 0x01, 0x03, &scanner, &Owner::Handler);
    arbiter_->AddSerialDevice(1, n, 0xF8, 0xF1, &scale, &Owner::Handler);
    arbiter_->AddSerialDevice(1, n, 0x01, 0x03, &scale, &Owner::Handler);
    EXPECT_EQ(PortProbe::Opens(device.ComPath()), 1) << "one channel for both owners";
    EXPECT_EQ(arbiter_->IsUsbComPort(n), 0);
    EXPECT_EQ(arbiter_->SerialRegistrations().size(), 4u);

    device.Write(Frame('\xF3', "123", '\xF1') + Frame('\xF8', "0004", '\xF1') +
                 Frame('\x01', "vgx1", '\x03'));
    ASSERT_TRUE(
        WaitUntil([&] { return scale.Frames().size() == 1 && scanner.Frames().size() == 2; }));
    EXPECT_TRUE(scanner.HasFrame(Frame('\x01', "vgx1", '\x03')))
        << "a shared pair goes to its first registrant";

    // The scanner leaves: the port stays open for the scale, and the shared
    // pair now reaches the scale.
    arbiter_->RemoveSerialDevice(0, n, 0xF3, 0xF1);
    arbiter_->RemoveSerialDevice(0, n, 0x01, 0x03);
    EXPECT_EQ(arbiter_->IsUsbComPort(n), 0);
    device.Write(Frame('\xF3', "lost", '\xF1') + Frame('\x01', "vgx2", '\x03'));
    ASSERT_TRUE(WaitUntil([&] { return scale.HasFrame(Frame('\x01', "vgx2", '\x03')); }));
    EXPECT_EQ(scanner.Frames().size(), 2u);

    arbiter_->RemoveSerialDevice(1, n, 0x01, 0x03);
    EXPECT_TRUE(arbiter_->HasOpenChannels());
    arbiter_->RemoveSerialDevice(1, n, 0xF8, 0xF1);
    EXPECT_EQ(arbiter_->IsUsbComPort(n), -1) << "the last removal closes the port";
    EXPECT_FALSE(arbiter_->HasOpenChannels());
    EXPECT_TRUE(arbiter_->SerialRegistrations().empty());
    EXPECT_EQ(PortProbe::Opens(device.ComPath()), 1);
}

TEST_F(Arbiter, WritesGoToTheOpenChannelAndNowhereElse) {
    PortProbe probe(false);
    SerialDevice device;
    const int n = device.ComNumber();
    Owner owner("owner");
    arbiter_->WriteData(n, "nobody hears this");  // no channel: nothing happens
    arbiter_->AddSerialDevice(0, n, 0x02, 0x03, &owner, &Owner::Handler);
    arbiter_->WriteData(n, "\x06\x06");
    EXPECT_EQ(device.Read(2, kPatience), "\x06\x06");
    arbiter_->RemoveSerialDevice(0, n, 0x02, 0x03);
    arbiter_->WriteData(n, "gone");
    EXPECT_EQ(device.Read(1, 200ms), "");
}

TEST_F(Arbiter, ReconnectNoticesGoToTheFirstRegistrantWhileItIsThere) {
    PortProbe probe(true);  // every port is a USB virtual COM port
    Owner first("first");
    Owner second("second");
    {
        SerialDevice device;
        const int n = device.ComNumber();
        arbiter_->AddSerialDevice(0, n, 0x02, 0x03, &first, &Owner::Handler);
        arbiter_->AddSerialDevice(1, n, 0x18, 0x03, &second, &Owner::Handler);
        EXPECT_EQ(arbiter_->IsUsbComPort(n), 1);
        EXPECT_EQ(device.Read(1, kPatience), "\x80") << "a USB port gets 0x80 when opened";
        device.Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return first.Notices().size() == 1; }));
        EXPECT_TRUE(second.Notices().empty());
        arbiter_->RemoveSerialDevice(0, n, 0x02, 0x03);
        arbiter_->RemoveSerialDevice(1, n, 0x18, 0x03);
    }
    {
        // The first registrant leaves (and is forgotten) while the second
        // keeps the port open: the notice goes to the second, never to it.
        SerialDevice device;
        const int n = device.ComNumber();
        arbiter_->AddSerialDevice(0, n, 0x02, 0x03, &first, &Owner::Handler);
        arbiter_->AddSerialDevice(1, n, 0x18, 0x03, &second, &Owner::Handler);
        arbiter_->ForgetOwner(&first);
        EXPECT_EQ(arbiter_->IsUsbComPort(n), 1) << "still open for the second";
        device.Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return second.Notices().size() == 1; }));
        EXPECT_EQ(first.Notices().size(), 1u) << "only the notice of the first port";
        arbiter_->RemoveSerialDevice(1, n, 0x18, 0x03);
    }
}

TEST_F(Arbiter, ClosingAllAndReopeningRestoresEveryRegistration) {
    PortProbe probe(false);
    auto hid = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use(hid);
    const auto scanner = hid->Add(sim::IbmScanner(0x4B00, MakerVendorId));
    SerialDevice one;
    SerialDevice two;
    Owner a("a");
    Owner b("b");
    arbiter_->AddSerialDevice(0, one.ComNumber(), 0x02, 0x03, &a, &Owner::Handler);
    arbiter_->AddSerialDevice(0, one.ComNumber(), 0x01, 0x03, &a, &Owner::Handler);
    arbiter_->AddSerialDevice(1, one.ComNumber(), 0xF8, 0xF1, &b, &Owner::Handler);
    arbiter_->AddSerialDevice(1, two.ComNumber(), 0x18, 0x03, &b, &Owner::Handler);
    arbiter_->AddIbmUsbDevice(3, "Vendo/100", RuleFor("Vendo/100"), &a, &Owner::Handler);
    const auto serialBefore = arbiter_->SerialRegistrations();
    const auto usbBefore = arbiter_->UsbRegistrations();
    ASSERT_EQ(serialBefore.size(), 4u);
    ASSERT_EQ(usbBefore.size(), 1u);

    fixtures::LogTail log;
    arbiter_->EnableDevicesComm(false);
    EXPECT_FALSE(arbiter_->HasOpenChannels());
    EXPECT_EQ(arbiter_->IsUsbComPort(one.ComNumber()), -1);
    EXPECT_EQ(arbiter_->IsUsbComPort(two.ComNumber()), -1);
    EXPECT_EQ(hid->OpenHandles(scanner), 0);
    EXPECT_TRUE(SameRecords(arbiter_->SerialRegistrations(), serialBefore)) << "records are kept";
    EXPECT_EQ(arbiter_->UsbRegistrations().size(), 1u);
    arbiter_->EnableDevicesComm(false);
    EXPECT_GE(log.Count("    | Not found Comm Devices or they are already closed"), 1u);

    arbiter_->EnableDevicesComm(true);
    EXPECT_EQ(PortProbe::Opens(one.ComPath()), 2);
    EXPECT_EQ(PortProbe::Opens(two.ComPath()), 2);
    EXPECT_TRUE(SameRecords(arbiter_->SerialRegistrations(), serialBefore))
        << "reopening does not record again";
    const auto usbAfter = arbiter_->UsbRegistrations();
    ASSERT_EQ(usbAfter.size(), 1u);
    EXPECT_EQ(usbAfter[0].kind, 3);
    EXPECT_EQ(usbAfter[0].modelNumber, "Vendo/100");
    EXPECT_EQ(usbAfter[0].owner, &a);

    // The same pairs reach the same owners.
    one.Write(Frame('\x02', "scan", '\x03') + Frame('\xF8', "weight", '\xF1') +
              Frame('\x01', "stats", '\x03'));
    two.Write(Frame('\x18', "scale stats", '\x03'));
    ASSERT_TRUE(hid->WaitForOpenHandles(scanner, 1, kPatience));
    hid->PushInput(scanner, "\x02usb");
    ASSERT_TRUE(WaitUntil([&] { return a.Frames().size() == 3 && b.Frames().size() == 2; }));
    EXPECT_TRUE(a.HasFrame(Frame('\x02', "scan", '\x03')));
    EXPECT_TRUE(a.HasFrame(Frame('\x01', "stats", '\x03')));
    EXPECT_TRUE(a.HasFrame("\x02usb"));
    EXPECT_TRUE(b.HasFrame(Frame('\xF8', "weight", '\xF1')));
    EXPECT_TRUE(b.HasFrame(Frame('\x18', "scale stats", '\x03')));

    // Enabling while anything is open does nothing.
    arbiter_->EnableDevicesComm(true);
    EXPECT_GE(log.Count("    | Not found Comm Devices or they are already open"), 1u);
    EXPECT_EQ(PortProbe::Opens(one.ComPath()), 2);
}

TEST_F(Arbiter, AReopenedPortStartsWithoutTheBytesOfAFrameCutOffByTheClose) {
    PortProbe probe(false);
    SerialDevice device;
    const int n = device.ComNumber();
    Owner owner("owner");
    const struct {
        const char* how;
        std::function<void()> closeAndReopen;
    } ways[] = {
        {"disable, enable",
         [&] {
             arbiter_->RemoveSerialDevice(0, n, 0x02, 0x03);
             arbiter_->AddSerialDevice(0, n, 0x02, 0x03, &owner, &Owner::Handler);
         }},
        {"remote close, remote open",
         [&] {
             arbiter_->EnableDevicesComm(false);
             arbiter_->EnableDevicesComm(true);
         }},
    };
    arbiter_->AddSerialDevice(0, n, 0x02, 0x03, &owner, &Owner::Handler);
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        {
            std::lock_guard<std::mutex> guard(owner.lock);
            owner.frames.clear();
        }
        // The device is cut off in the middle of a label...
        device.Write(
            "\x02"
            "A0123");
        ASSERT_TRUE(WaitUntil([&] { return arbiter_->Router(n).BufferedBytes() == 6; }));
        way.closeAndReopen();
        // ...and the rest of it arrives on the new channel, then a whole label.
        device.Write(
            "4567890\x03"
            "\x02"
            "B9\x03");
        ASSERT_TRUE(WaitUntil([&] {
            return owner.HasFrame(
                "\x02"
                "B9\x03");
        }));
        EXPECT_EQ(owner.Frames(), std::vector<std::string>{"\x02"
                                                           "B9\x03"})
            << "no frame joins bytes from before the close with bytes from after it";
    }
    arbiter_->RemoveSerialDevice(0, n, 0x02, 0x03);
}

// Holds the opening of one port inside the serial platform (its USB probe,
// asked once per open) until released, as a device that does not answer would;
// other ports' opens pass. Counts the opens of the held port.
struct StalledOpen {
    static std::mutex lock;
    static std::condition_variable changed;
    static std::string path;  // the port to hold
    static bool held;         // an open of it is being held
    static bool released;
    static int opens;

    explicit StalledOpen(std::string port) {
        std::lock_guard<std::mutex> guard(lock);
        path = std::move(port);
        held = false;
        released = false;
        opens = 0;
        platform::SetUsbPortProbeForTests(&Probe);
    }
    ~StalledOpen() {
        Release();
        platform::SetUsbPortProbeForTests(nullptr);
    }
    static bool Probe(const std::string& opened) {
        std::unique_lock<std::mutex> guard(lock);
        if (opened == path) {
            ++opens;
            held = true;
            changed.notify_all();
            changed.wait(guard, [] { return released; });
        }
        return false;
    }
    static bool Held() {
        std::lock_guard<std::mutex> guard(lock);
        return held;
    }
    static int Opens() {
        std::lock_guard<std::mutex> guard(lock);
        return opens;
    }
    static void Release() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
};
std::mutex StalledOpen::lock;
std::condition_variable StalledOpen::changed;
std::string StalledOpen::path;
bool StalledOpen::held = false;
bool StalledOpen::released = false;
int StalledOpen::opens = 0;

// A port that takes long to open holds up no other port's writes, opens and
// closes, nor the questions about channels; a second registration on the port
// being opened waits for it and shares its one channel.
TEST_F(Arbiter, APortThatTakesLongToOpenHoldsUpNoOtherPort) {
    SerialDevice slow;
    SerialDevice other;
    Owner owner("owner");
    StalledOpen stall(slow.ComPath());
    arbiter_->AddSerialDevice(0, other.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);

    std::thread opener([&] {
        arbiter_->AddSerialDevice(0, slow.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);
    });
    ASSERT_TRUE(WaitUntil([] { return StalledOpen::Held(); }));
    std::thread second([&] {
        arbiter_->AddSerialDevice(1, slow.ComNumber(), 0x01, 0x03, &owner, &Owner::Handler);
    });

    std::atomic<bool> othersDone{false};
    std::thread others([&] {
        arbiter_->WriteData(other.ComNumber(), "\x06");
        arbiter_->RemoveSerialDevice(0, other.ComNumber(), 0x02, 0x03);
        arbiter_->AddSerialDevice(0, other.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);
        arbiter_->IsUsbComPort(other.ComNumber());
        arbiter_->HasOpenChannels();
        othersDone = true;
    });
    const bool othersWentOn = WaitUntil([&] { return othersDone.load(); });
    StalledOpen::Release();
    opener.join();
    second.join();
    others.join();
    EXPECT_TRUE(othersWentOn) << "the opening of one port held up the others";
    EXPECT_EQ(other.Read(1, kPatience), "\x06");

    EXPECT_EQ(StalledOpen::Opens(), 1) << "one channel for both registrations";
    EXPECT_EQ(arbiter_->IsUsbComPort(slow.ComNumber()), 0);
    EXPECT_EQ(arbiter_->SerialRegistrations().size(), 3u);
    slow.Write(Frame('\x01', "second", '\x03'));
    EXPECT_TRUE(WaitUntil([&] { return owner.HasFrame(Frame('\x01', "second", '\x03')); }));
}

// The remote tool's "c" while a port is being opened: the port is closed
// with the rest once it is open, and its registration is kept for "o".
TEST_F(Arbiter, CloseAllWaitsForAPortBeingOpenedAndClosesIt) {
    SerialDevice slow;
    Owner owner("owner");
    StalledOpen stall(slow.ComPath());
    std::thread opener([&] {
        arbiter_->AddSerialDevice(0, slow.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);
    });
    ASSERT_TRUE(WaitUntil([] { return StalledOpen::Held(); }));
    fixtures::LogTail log;
    std::thread closer([&] { arbiter_->EnableDevicesComm(false); });
    ASSERT_TRUE(WaitUntil([&] { return log.Count(">>> EnableDevicesComm") >= 1; }));
    StalledOpen::Release();
    opener.join();
    closer.join();
    EXPECT_FALSE(arbiter_->HasOpenChannels()) << "the port opened during \"c\" stayed open";
    EXPECT_EQ(arbiter_->SerialRegistrations().size(), 1u);
    arbiter_->EnableDevicesComm(true);
    EXPECT_EQ(arbiter_->IsUsbComPort(slow.ComNumber()), 0) << "and \"o\" opens it again";
}

// "o" reopening a port whose registration is removed while the port opens:
// the registration is not revived and the port is closed again.
TEST_F(Arbiter, ARegistrationRemovedWhileItsPortReopensIsNotRevived) {
    SerialDevice device;
    Owner owner("owner");
    arbiter_->AddSerialDevice(0, device.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);
    arbiter_->EnableDevicesComm(false);
    StalledOpen stall(device.ComPath());
    std::thread reopener([&] { arbiter_->EnableDevicesComm(true); });
    ASSERT_TRUE(WaitUntil([] { return StalledOpen::Held(); }));
    arbiter_->RemoveSerialDevice(0, device.ComNumber(), 0x02, 0x03);
    StalledOpen::Release();
    reopener.join();
    EXPECT_TRUE(arbiter_->SerialRegistrations().empty());
    EXPECT_FALSE(arbiter_->HasOpenChannels()) << "the port opened for it stayed open";
}

#if !defined(_WIN32)
// Fills the output of a port's line until it takes no more: nobody reads the
// device end, as with an unread line or a wedged adapter. False when the test
// may not open the port beside the channel (it is opened exclusively; only a
// privileged process gets a second descriptor).
bool FillLine(const SerialDevice& device) {
    const std::string path =
        std::string(std::getenv("QUORVAN_PORT_DIR")) + "/COM" + std::to_string(device.ComNumber());
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The terminal layer moves bytes between its buffers a moment after a
    // write: fill again after a pause until nothing more goes in.
    const std::string block(4096, 'F');
    for (bool wrote = true; wrote;) {
        wrote = false;
        for (std::size_t size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.data(), size) > 0) {
                wrote = true;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    ::close(fd);
    return true;
}

TEST_F(Arbiter, AWriteThatCannotFinishHoldsUpNoOtherPortAndEndsAsAWriteError) {
    PortProbe probe(false);
    SerialDevice wedged;
    SerialDevice other;
    Owner owner("owner");
    arbiter_->AddSerialDevice(0, wedged.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);
    arbiter_->AddSerialDevice(0, other.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);
    if (!FillLine(wedged)) {
        GTEST_SKIP() << "needs a second descriptor of an exclusive port (root)";
    }
    fixtures::LogTail log;
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        arbiter_->WriteData(wedged.ComNumber(), "\x06\x06");
        ended = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return log.Count(">>> WriteString") >= 1; }));

    // Other ports are written, opened and closed meanwhile.
    std::atomic<bool> othersDone{false};
    std::thread others([&] {
        arbiter_->WriteData(other.ComNumber(), "\x06");
        arbiter_->RemoveSerialDevice(0, other.ComNumber(), 0x02, 0x03);
        arbiter_->AddSerialDevice(0, other.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);
        othersDone = true;
    });
    const bool othersWentOn = WaitUntil([&] { return othersDone.load(); });
    // The write that cannot go out ends within its time limit, as a write error.
    const bool writeEnded = WaitUntil([&] { return ended.load(); });
    if (!writeEnded) {
        wedged.Read(1 << 20, 2s);  // the line drains: the write can finish
    }
    writer.join();
    others.join();
    EXPECT_TRUE(othersWentOn) << "a write to one port held up the others";
    EXPECT_EQ(other.Read(1, kPatience), "\x06");
    EXPECT_TRUE(writeEnded) << "the write never gave up";
    EXPECT_EQ(
        log.Count("Error: WriteDataError writing data (Code:" + std::to_string(ETIMEDOUT) + ")."),
        1u);
    arbiter_->RemoveSerialDevice(0, wedged.ComNumber(), 0x02, 0x03);
    arbiter_->RemoveSerialDevice(0, other.ComNumber(), 0x02, 0x03);
}
#endif

TEST_F(Arbiter, WhileClosedOwnersCanStillLeaveAndAreNotRevived) {
    PortProbe probe(false);
    SerialDevice one;
    SerialDevice two;
    Owner a("a");
    Owner b("b");
    arbiter_->AddSerialDevice(0, one.ComNumber(), 0x02, 0x03, &a, &Owner::Handler);
    arbiter_->AddSerialDevice(1, two.ComNumber(), 0xF8, 0xF1, &b, &Owner::Handler);
    arbiter_->EnableDevicesComm(false);
    arbiter_->ForgetOwner(&b);  // b is destroyed while the tool holds the devices
    EXPECT_EQ(arbiter_->SerialRegistrations().size(), 1u);
    arbiter_->EnableDevicesComm(true);
    EXPECT_EQ(arbiter_->IsUsbComPort(one.ComNumber()), 0);
    EXPECT_EQ(arbiter_->IsUsbComPort(two.ComNumber()), -1) << "b's port is not reopened";

    arbiter_->EnableDevicesComm(false);
    arbiter_->RemoveSerialDevice(0, one.ComNumber(), 0x02, 0x03);  // a disables meanwhile
    arbiter_->EnableDevicesComm(true);
    EXPECT_FALSE(arbiter_->HasOpenChannels());
}

TEST_F(Arbiter, AFailedOpenRecordsNothingAndEndsTheReopening) {
    PortProbe probe(false);
    SerialDevice device;
    static int blocked = -1;
    platform::SetPortFilterForTests(
        [](const std::string& path) { return path != "\\\\.\\COM" + std::to_string(blocked); });
    struct Unfilter {
        ~Unfilter() { platform::SetPortFilterForTests(nullptr); }
    } unfilter;
    Owner owner("owner");
    blocked = device.ComNumber();
    try {
        arbiter_->AddSerialDevice(0, device.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);
        FAIL() << "the port cannot be opened";
    } catch (const BelvaError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Unable to open COM port (Code:", 0), 0u)
            << error.what();
    }
    EXPECT_TRUE(arbiter_->SerialRegistrations().empty());
    EXPECT_FALSE(arbiter_->HasOpenChannels());

    // Recorded while open, the port vanishes while closed: reopening traces it.
    blocked = -1;
    arbiter_->AddSerialDevice(0, device.ComNumber(), 0x02, 0x03, &owner, &Owner::Handler);
    arbiter_->EnableDevicesComm(false);
    blocked = device.ComNumber();
    fixtures::LogTail log;
    arbiter_->EnableDevicesComm(true);
    EXPECT_GE(log.Count("Error: EnableDevicesComm: Unable to open COM port (Code:"), 1u);
    EXPECT_EQ(arbiter_->SerialRegistrations().size(), 1u) << "the record stays for a later try";
    blocked = -1;
    arbiter_->EnableDevicesComm(true);
    EXPECT_EQ(arbiter_->IsUsbComPort(device.ComNumber()), 0);
}

TEST_F(Arbiter, UsbKindsAreOpenedOnceAndTalkedTo) {
    auto hid = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use(hid);
    const auto scanner = hid->Add(sim::IbmScanner(0x4B00, MakerVendorId));
    Owner a("a");
    Owner b("b");

    try {
        arbiter_->AddIbmUsbDevice(2, "scale", RuleFor("scale"), &a, &Owner::Handler);
        FAIL() << "no scale is present";
    } catch (const BelvaError& error) {
        EXPECT_STREQ(error.what(), "Specified device type is not connected to the system.");
    }
    EXPECT_TRUE(arbiter_->UsbRegistrations().empty());

    arbiter_->AddIbmUsbDevice(3, "Vendo/100", RuleFor("Vendo/100"), &a, &Owner::Handler);
    try {
        arbiter_->AddIbmUsbDevice(3, "Vendo/100", RuleFor("Vendo/100"), &b, &Owner::Handler);
        FAIL() << "kind 3 is open";
    } catch (const CommArbiterError& error) {
        EXPECT_STREQ(error.what(), "Device already in use.");
    }
    ASSERT_TRUE(hid->WaitForOpenHandles(scanner, 1, kPatience));
    EXPECT_EQ(hid->OpenHandles(scanner), 1) << "the second request opened nothing";
    hid->PushInput(scanner, "\x02label");
    ASSERT_TRUE(WaitUntil([&] { return a.Frames().size() == 1; }));
    EXPECT_TRUE(b.Frames().empty());

    arbiter_->WriteUsbData(3, "\x04\x01");
    arbiter_->WriteUsbData(2, "no scale open");
    EXPECT_EQ(hid->Written(scanner), std::vector<std::string>{"\x04\x01"});

    hid->Unplug(scanner);
    ASSERT_TRUE(WaitUntil([&] { return a.Notices().size() == 1; }));
    fixtures::LogTail log;
    arbiter_->WriteUsbData(3, "\x04\x02");  // the device refuses it: traced, not thrown
    EXPECT_GE(log.Count("Error: WriteUsbDataError writing data (Code:"), 1u);

    arbiter_->RemoveIbmUsbDevice(3);
    EXPECT_FALSE(arbiter_->HasOpenChannels());
    EXPECT_TRUE(arbiter_->UsbRegistrations().empty());
    arbiter_->RemoveIbmUsbDevice(3);  // again: nothing to do
}

TEST_F(Arbiter, PortsAndKindsOutOfRangeAreRefusedOrIgnored) {
    Owner owner("owner");
    struct Port {
        int32_t number;
        const char* message;
    };
    for (const Port p : {Port{128, "COM port number out of range (0 to 127): 128"},
                         Port{-1, "COM port number out of range (0 to 127): -1"}}) {
        try {
            arbiter_->AddSerialDevice(0, p.number, 0x02, 0x03, &owner, &Owner::Handler);
            FAIL() << "port " << p.number;
        } catch (const SerialCommError& error) {
            EXPECT_STREQ(error.what(), p.message);
        }
        EXPECT_EQ(arbiter_->IsUsbComPort(p.number), -1);
    }
    for (const int32_t kind : {16, -1, 1000}) {
        try {
            arbiter_->AddIbmUsbDevice(kind, "Vendo/100", RuleFor("Vendo/100"), &owner,
                                      &Owner::Handler);
            FAIL() << "kind " << kind;
        } catch (const CommArbiterError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "USB device kind out of range (0 to 15): " + std::to_string(kind));
        }
    }
    fixtures::LogTail log;
    arbiter_->RemoveSerialDevice(0, 4000, 0x02, 0x03);
    arbiter_->WriteData(-7, "x");
    arbiter_->RemoveIbmUsbDevice(99);
    arbiter_->WriteUsbData(-2, "x");
    EXPECT_GE(
        log.Count("Warning: RemoveSerialDevice: COM port number out of range (0 to 127): 4000"),
        1u);
    EXPECT_GE(log.Count("Warning: WriteData: COM port number out of range (0 to 127): -7"), 1u);
    EXPECT_GE(log.Count("Warning: RemoveIbmUsbDevice: USB device kind out of range (0 to 15): 99"),
              1u);
    EXPECT_GE(log.Count("Warning: WriteUsbData: USB device kind out of range (0 to 15): -2"), 1u);
    EXPECT_TRUE(arbiter_->SerialRegistrations().empty());
    EXPECT_TRUE(arbiter_->UsbRegistrations().empty());
    EXPECT_EQ(arbiter_->GetMaxPortNumber(3), 127);
    EXPECT_EQ(arbiter_->GetMaxPortNumber(0), 128);
    EXPECT_EQ(arbiter_->GetMaxPortNumber(4), -1);
}

using fixtures::FreePort;

class ArbiterVigilix : public Arbiter {
  protected:
    ~ArbiterVigilix() override {
        arbiter_.reset();  // closes what a failed test left open, before the tool goes
    }
    vigilix::Tool tool_;  // also starts the socket library for FreePort
};

TEST_F(ArbiterVigilix, ReportChannelIsSharedAndClosedByItsLastUser) {
    const uint16_t port = tool_.ListenReport(kLoopback, 0);
    ASSERT_NE(port, 0);
    Owner scanner("scanner");
    Owner scale("scale");
    arbiter_->OpenVGXReportChannel(kLoopback, std::to_string(port), &scanner);
    arbiter_->OpenVGXReportChannel(kLoopback, std::to_string(port), &scale);
    EXPECT_EQ(arbiter_->ReportChannelUsers(), 2);
    // The client greets the tool once it counts itself connected.
    ASSERT_TRUE(tool_.WaitFor(
        vigilix::Channel::kReport,
        [](const vigilix::ChannelState& s) { return !s.received.empty(); }, kPatience));
    arbiter_->SendVGXReportChannel("\x05Release Interface\x05");
    EXPECT_TRUE(tool_.WaitFor(
        vigilix::Channel::kReport,
        [](const vigilix::ChannelState& s) {
            return s.received.find("\x05Release Interface\x05") != std::string::npos;
        },
        kPatience));

    fixtures::LogTail log;
    arbiter_->CloseVGXReportChannel(&scanner);
    EXPECT_TRUE(arbiter_->ReportChannelOpen());
    EXPECT_GE(log.Count("    | Cannot close Socket Client while it is used by another device"), 1u);
    EXPECT_EQ(tool_.State(vigilix::Channel::kReport).connections, 1) << "one client for both";

    arbiter_->CloseVGXReportChannel(&scale);
    EXPECT_FALSE(arbiter_->ReportChannelOpen());
    EXPECT_EQ(arbiter_->ReportChannelUsers(), 0);
    EXPECT_GE(log.Count("    | Closing Socket Client..."), 1u);
    EXPECT_TRUE(tool_.WaitFor(
        vigilix::Channel::kReport, [](const vigilix::ChannelState& s) { return !s.connected; },
        kPatience));
    arbiter_->CloseVGXReportChannel(&scale);  // one close too many: nothing below zero
    EXPECT_EQ(arbiter_->ReportChannelUsers(), 0);
}

TEST_F(ArbiterVigilix, ServiceChannelHandsCommandsToItsFirstRemainingUser) {
    const std::string port = std::to_string(FreePort());
    Owner scanner("scanner");
    Owner scale("scale");
    arbiter_->OpenVGXServiceChannel(kLoopback, port, &scanner);
    arbiter_->OpenVGXServiceChannel(kLoopback, port, &scale);
    ASSERT_TRUE(WaitUntil([&] { return tool_.ConnectService(kLoopback, std::stoi(port)); }));
    ASSERT_TRUE(tool_.Send(vigilix::Channel::kService, "c"));
    ASSERT_TRUE(WaitUntil([&] { return scanner.ServerData().size() == 1; }));
    EXPECT_TRUE(scale.ServerData().empty());

    arbiter_->SendVGXServiceChannel(" Vigilix is closing device ports...\n\r");
    EXPECT_TRUE(tool_.WaitFor(
        vigilix::Channel::kService,
        [](const vigilix::ChannelState& s) {
            return s.received.find(" Vigilix is closing device ports...\n\r") != std::string::npos;
        },
        kPatience));

    // The scanner leaves (and goes away): the scale gets the next command.
    arbiter_->CloseVGXServiceChannel(&scanner);
    arbiter_->ForgetOwner(&scanner, &scanner);
    ASSERT_TRUE(tool_.Send(vigilix::Channel::kService, "o"));
    ASSERT_TRUE(WaitUntil([&] { return scale.ServerData().size() == 1; }));
    EXPECT_EQ(scale.ServerData()[0], "o");
    EXPECT_EQ(scanner.ServerData().size(), 1u);

    // A user that is destroyed without closing gives up its use.
    arbiter_->ForgetOwner(&scale, &scale);
    EXPECT_EQ(arbiter_->ServiceChannelUsers(), 0);
    EXPECT_FALSE(arbiter_->ServiceChannelOpen());
}

TEST_F(ArbiterVigilix, SendingWithoutAToolTracesTwoWarnings) {
    Owner owner("owner");
    fixtures::LogTail log;
    arbiter_->SendVGXServiceChannel(
        "\n\r Vigilix detected request for closing communications...\n\r");
    arbiter_->OpenVGXServiceChannel(kLoopback, std::to_string(FreePort()), &owner);
    arbiter_->SendVGXServiceChannel("abc");  // open, but no tool connected
    arbiter_->SendVGXReportChannel(
        "\x05"
        "Destroy Interface\x05");
    EXPECT_GE(log.Count("Warning: VGXServiceChannel is disconnected"), 2u);
    EXPECT_GE(log.Count("Warning: VGXServiceChannel cannot send data: abc"), 1u);
    EXPECT_GE(log.Count("Warning: VGXReportChannel is disconnected"), 1u);
    EXPECT_GE(log.Count("Warning: VGXReportChannel cannot send data: <ENQ>Destroy Interface<ENQ>"),
              1u);
    arbiter_->CloseVGXServiceChannel(&owner);
}

// Frames flow and their handlers answer the device through the arbiter while
// registrations come and go and an owner is forgotten: nothing deadlocks, no
// call reaches the forgotten owner after ForgetOwner, and (under
// ThreadSanitizer) nothing races.
TEST_F(Arbiter, OwnersCanLeaveWhileTheirHandlersRunAndWrite) {
    PortProbe probe(false);
    SerialDevice device;
    const int n = device.ComNumber();
    Owner leaving("leaving");
    Owner staying("staying");
    std::atomic<bool> forgotten{false};
    std::atomic<int> callsAfterForget{0};
    CCommArbiter* arbiter = arbiter_.get();
    leaving.onFrame = [&](const std::string&) {
        if (forgotten.load()) {
            ++callsAfterForget;
        }
        arbiter->WriteData(n, "\x06");  // answers the device from the reader thread
        std::this_thread::sleep_for(1ms);
    };
    staying.onFrame = [&](const std::string&) { arbiter->WriteData(n, "\x15"); };
    arbiter_->AddSerialDevice(1, n, 0xF8, 0xF1, &staying, &Owner::Handler);
    arbiter_->AddSerialDevice(0, n, 0x02, 0x03, &leaving, &Owner::Handler);

    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding.load()) {
            device.Write(Frame('\x02', "scan", '\x03') + Frame('\xF8', "w", '\xF1'));
            device.Read(64, 1ms);  // drain what the handlers answer
        }
    });
    std::thread churn([&] {  // a third pair comes and goes on the same port
        for (int i = 0; i < 50; ++i) {
            arbiter->AddSerialDevice(1, n, 0x18, 0x03, &staying, &Owner::Handler);
            arbiter->RemoveSerialDevice(1, n, 0x18, 0x03);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return leaving.Frames().size() >= 5; }));
    arbiter_->RemoveSerialDevice(0, n, 0x02, 0x03);
    arbiter_->ForgetOwner(&leaving);
    forgotten = true;  // from here on, `leaving` counts as destroyed
    const std::size_t before = staying.Frames().size();
    EXPECT_TRUE(WaitUntil([&] { return staying.Frames().size() >= before + 5; }));
    churn.join();
    feeding = false;
    feeder.join();
    EXPECT_EQ(callsAfterForget.load(), 0);
    EXPECT_EQ(arbiter_->IsUsbComPort(n), 0) << "the staying owner keeps the port";
    arbiter_->ForgetOwner(&staying);
    EXPECT_FALSE(arbiter_->HasOpenChannels());
}

// A handler that waits for a lock held by the thread closing its port: the
// close does not wait for it, and ForgetOwner then waits until it is done.
TEST_F(Arbiter, ClosingAPortDoesNotWaitForAHandlerThatWaitsForTheCloser) {
    PortProbe probe(false);
    SerialDevice device;
    const int n = device.ComNumber();
    Owner owner("owner");
    std::mutex held;
    std::atomic<bool> entered{false};
    std::atomic<bool> done{false};
    CCommArbiter* arbiter = arbiter_.get();
    owner.onFrame = [&](const std::string&) {
        entered = true;
        std::lock_guard<std::mutex> wait(held);
        arbiter->WriteData(n, "\x06");  // the port is gone by now: nothing is written
        done = true;
    };
    arbiter_->AddSerialDevice(0, n, 0x02, 0x03, &owner, &Owner::Handler);
    std::thread forget;
    {
        std::lock_guard<std::mutex> hold(held);
        device.Write(Frame('\x02', "x", '\x03'));
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
        arbiter_->RemoveSerialDevice(0, n, 0x02, 0x03);  // returns: the reader is left to end
        EXPECT_FALSE(arbiter_->HasOpenChannels());
        EXPECT_FALSE(done.load());
        forget = std::thread([&] { arbiter->ForgetOwner(&owner); });
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(done.load());
    }
    forget.join();  // returned only once the handler had finished
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(platform::late_threads::WaitForAll(kPatience));
}

TEST_F(Arbiter, AForgottenUsbOwnerHearsNothingMore) {
    auto hid = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use(hid);
    const auto scale = hid->Add(sim::IbmScale(0x6E00, MakerVendorId));
    Owner owner("owner");
    std::atomic<bool> forgotten{false};
    std::atomic<int> callsAfterForget{0};
    owner.onFrame = [&](const std::string&) {
        if (forgotten.load()) {
            ++callsAfterForget;
        }
    };
    arbiter_->AddIbmUsbDevice(2, "scale", RuleFor("scale"), &owner, &Owner::Handler);
    ASSERT_TRUE(hid->WaitForOpenHandles(scale, 1, kPatience));
    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
        while (pushing.load()) {
            hid->PushInput(scale, "\x01weight");
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return owner.Frames().size() >= 3; }));
    arbiter_->ForgetOwner(&owner);
    forgotten = true;
    EXPECT_FALSE(arbiter_->HasOpenChannels());
    EXPECT_TRUE(arbiter_->UsbRegistrations().empty());
    std::this_thread::sleep_for(20ms);
    pushing = false;
    pusher.join();
    EXPECT_EQ(callsAfterForget.load(), 0);
}

}  // namespace
