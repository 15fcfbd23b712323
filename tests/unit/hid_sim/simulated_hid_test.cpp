// The simulated HID devices, reached the way discovery and the USB channel
// reach devices: through the process's current platform::hid backend.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/hid.h"
#include "tools/hid_sim/simulated_hid.h"

using platform::hid::ReadResult;
using platform::hid::ReadStatus;

namespace {

// An upper bound, not a delay: the waits return as soon as their event comes.
constexpr auto kLimit = std::chrono::seconds(10);
constexpr std::uint16_t kVendor = 0x04B3;

// Each test gets its own simulator, installed as the backend for the whole process while the test
// runs.
class SimulatedHidTest : public testing::Test {
  protected:
    // Must be declared before use_, which is initialised from it. Members are destroyed in
    // reverse, so use_ ends first, while this pointer still holds the simulator.
    std::shared_ptr<sim::SimulatedHid> hid_ = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use_{hid_};

    // What discovery would pick: the first interface with one of the usages.
    static std::string FindFirst(std::initializer_list<std::uint16_t> usages) {
        auto backend = platform::hid::CurrentBackend();
        // Enumeration order decides, not the order of the usages: the path loop is the outer one,
        // so the first interface matching any usage wins.
        for (const auto& path : backend->Enumerate().paths) {
            const auto info = backend->Query(path);
            for (const auto usage : usages) {
                // Query may give nothing for a path, so info is tested before it is read.
                if (info && info->vendorId == kVendor && info->usage == usage) {
                    return path;
                }
            }
        }
        return "";
    }
};

TEST_F(SimulatedHidTest, InstalledBackendIsWhatCallersSee) {
    const auto scale = hid_->Add(sim::IbmScale(0x6E01, kVendor));
    // Has the wanted usage but another vendor, and comes before the real match, so
    // FindFirst({0x4B00}) must pass over it and return first.
    const auto other = hid_->Add(sim::IbmScanner(0x4B00, 0x1234));
    const auto first = hid_->Add(sim::IbmScanner(0x4B00, kVendor));
    const auto second = hid_->Add(sim::IbmScanner(0x4B00, kVendor));
    (void)second;

    EXPECT_EQ(platform::hid::CurrentBackend(), hid_);
    EXPECT_EQ(platform::hid::CurrentBackend()->Enumerate().paths.size(), 4u);
    EXPECT_EQ(FindFirst({0x4B00}), hid_->PathOf(first)) << "first matching, in order";
    EXPECT_EQ(FindFirst({0x6E00, 0x6E01, 0x6E02}), hid_->PathOf(scale));
    EXPECT_EQ(FindFirst({0x4A00}), "");
    const auto info = hid_->Query(hid_->PathOf(other));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->vendorId, 0x1234);
    EXPECT_EQ(info->usage, 0x4B00);
    EXPECT_FALSE(hid_->Query("\\\\?\\hid#nothing"));
}

TEST_F(SimulatedHidTest, ScopedBackendPutsThePreviousOneBack) {
    auto inner = std::make_shared<sim::SimulatedHid>();
    {
        platform::hid::ScopedBackend use(inner);
        EXPECT_EQ(platform::hid::CurrentBackend(), inner);
    }
    EXPECT_EQ(platform::hid::CurrentBackend(), hid_);
    // Installing null selects the system backend; it does not leave the process without one.
    platform::hid::InstallBackend(nullptr);
    EXPECT_EQ(platform::hid::CurrentBackend(), platform::hid::SystemBackend());
    // Makes the fixture's simulator current again, so that use_ ends in the state it set up.
    platform::hid::InstallBackend(hid_);
}

TEST_F(SimulatedHidTest, ReportsReachEveryOpenHandleInOrder) {
    const auto scanner = hid_->Add(sim::IbmScanner(0x4B00, kVendor));
    auto backend = platform::hid::CurrentBackend();
    auto a = backend->Open(hid_->PathOf(scanner));
    auto b = backend->Open(hid_->PathOf(scanner));
    ASSERT_TRUE(a.device && b.device);
    EXPECT_EQ(hid_->OpenHandles(scanner), 2);

    // The lengths count the prefix byte: 1 + 7 characters make 8. The 600-byte report is there to
    // be cut to kMaxInputReport.
    const std::string reports[] = {std::string("\x02label-1", 8), std::string("\x02label-2", 8),
                                   std::string(600, 'x')};
    // Everything is pushed before the first read, so the handles must queue reports rather than
    // keep just the latest.
    for (const auto& report : reports) {
        EXPECT_TRUE(hid_->PushInput(scanner, report));
    }
    // The first handle is read to the end before the second one starts. The second still gets all
    // three reports, so reading through one handle takes nothing from the other.
    for (auto* device : {a.device.get(), b.device.get()}) {
        EXPECT_EQ(device->Read().report, reports[0]);
        EXPECT_EQ(device->Read().report, reports[1]);
        EXPECT_EQ(device->Read().report.size(), platform::hid::kMaxInputReport) << "cut";
    }
    // Destroying the device object is what closes the handle; the count falls from 2 to 1.
    b.device.reset();
    EXPECT_EQ(hid_->OpenHandles(scanner), 1);
}

TEST_F(SimulatedHidTest, WritesAreRecordedAndCanBeAnswered) {
    const auto scale = hid_->Add(sim::IbmScale(0x6E00, kVendor));
    // The scale answers a weight request with a weight report.
    hid_->SetOutputHandler(scale, [this](sim::SimulatedHid::DeviceId id, const std::string& out) {
        // Only this exact two-byte request is answered. The reply needs its explicit length
        // because its second byte is 0x00, where a plain literal would end.
        if (out == std::string("\x03\x01", 2)) {
            hid_->PushInput(id, std::string("\x01\x00\x12\x34", 4));
        }
    });
    auto opened = platform::hid::CurrentBackend()->Open(hid_->PathOf(scale));
    ASSERT_TRUE(opened.device);

    // Shows that the reading thread has started, not that it is already blocked in Read. Both
    // orders must pass: an answer that arrives early has to wait in the handle's queue.
    std::promise<void> started;
    auto read = std::async(std::launch::async, [&] {
        started.set_value();
        return opened.device->Read();
    });
    started.get_future().wait();
    // Write returns an error code, so 0 means success.
    EXPECT_EQ(opened.device->Write(std::string("\x03\x01", 2)), 0u);
    ASSERT_EQ(read.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(read.get().report, std::string("\x01\x00\x12\x34", 4));
    // Waits for a count of one write. Written then shows that an output is recorded even when a
    // handler has answered it.
    EXPECT_TRUE(hid_->WaitForWritten(scale, 1, kLimit));
    EXPECT_EQ(hid_->Written(scale), std::vector<std::string>{std::string("\x03\x01", 2)});
}

TEST_F(SimulatedHidTest, UnplugEndsABlockedReadAndPlugBackReenumerates) {
    const auto scanner = hid_->Add(sim::IbmScanner(0x4A00, kVendor));
    const std::string path = hid_->PathOf(scanner);
    auto backend = platform::hid::CurrentBackend();
    auto opened = backend->Open(path);
    ASSERT_TRUE(opened.device);

    std::promise<void> started;
    auto read = std::async(std::launch::async, [&] {
        started.set_value();
        return opened.device->Read();
    });
    started.get_future().wait();
    // May run just before Read blocks or while it is blocked; the result must be kDeviceLost in
    // both cases.
    hid_->Unplug(scanner);
    ASSERT_EQ(read.wait_for(kLimit), std::future_status::ready);
    const ReadResult lost = read.get();
    EXPECT_EQ(lost.status, ReadStatus::kDeviceLost);
    EXPECT_EQ(lost.error, platform::hid::kErrorDeviceGone);

    EXPECT_NE(opened.device->Write("\x04"), 0u);
    // While unplugged, a push reports false, and the device is gone from Enumerate, Query and Open
    // alike.
    EXPECT_FALSE(hid_->PushInput(scanner, "\x02x"));
    EXPECT_TRUE(backend->Enumerate().paths.empty());
    EXPECT_FALSE(backend->Query(path));
    EXPECT_EQ(backend->Open(path).error, platform::hid::kErrorNoSuchDevice);

    hid_->Plug(scanner);
    // The same id and path are valid again after plugging back, so a caller that remembered the
    // path can reopen it.
    EXPECT_EQ(backend->Enumerate().paths, std::vector<std::string>{path});
    EXPECT_EQ(opened.device->Read().status, ReadStatus::kDeviceLost) << "old handles stay dead";
    // Recovery takes a new Open; only the new handle receives the next report.
    auto again = backend->Open(path);
    ASSERT_TRUE(again.device);
    EXPECT_TRUE(hid_->PushInput(scanner, "\x02y"));
    EXPECT_EQ(again.device->Read().report, "\x02y");
}

TEST_F(SimulatedHidTest, TerminateEndsABlockedRead) {
    const auto scanner = hid_->Add(sim::IbmScanner(0x4B00, kVendor));
    auto opened = platform::hid::CurrentBackend()->Open(hid_->PathOf(scanner));
    ASSERT_TRUE(opened.device);
    std::promise<void> started;
    auto read = std::async(std::launch::async, [&] {
        started.set_value();
        return opened.device->Read();
    });
    started.get_future().wait();
    // Called from this thread while the other one is in Read, so a device must allow both at once.
    opened.device->Terminate();
    ASSERT_EQ(read.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(read.get().status, ReadStatus::kTerminated);
    // The push succeeds because the device is still plugged in; only this handle has ended. The
    // next Read must still say kTerminated instead of returning the waiting report.
    EXPECT_TRUE(hid_->PushInput(scanner, "\x02z"));
    EXPECT_EQ(opened.device->Read().status, ReadStatus::kTerminated);
}

}  // namespace
