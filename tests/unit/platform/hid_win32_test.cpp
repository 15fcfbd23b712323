// The Windows HID backend on the system it runs on. Under Wine the system has
// Wine's own virtual HID mouse and keyboard (vendor 0x845E): enumeration must
// find and query them, and filtering by the IBM OEM usages must find nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "platform/hid.h"

namespace {

// Wine's ntdll exports wine_get_version and the one in Windows does not. The module handle is not
// counted as a reference, so nothing is released.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Looks at the usage alone, not the usage page, so it is stricter than needed when used to show
// that no such device is present.
bool IsIbmOemUsage(std::uint16_t usage) {
    return usage == 0x4A00 || usage == 0x4B00 || (usage >= 0x6E00 && usage <= 0x6E02);
}

TEST(HidWin32, EnumeratesAndQueriesTheSystemsInterfaces) {
    auto backend = platform::hid::SystemBackend();
    const auto found = backend->Enumerate();
    ASSERT_EQ(found.error, 0u);
    int queried = 0;
    bool wineMouse = false;
    bool wineKeyboard = false;
    // An interface that cannot be queried is printed and left out of the count, but does not fail
    // the test. The two flags stay set once a match is seen.
    for (const auto& path : found.paths) {
        const auto info = backend->Query(path);
        std::printf("%s: %s", path.c_str(), info ? "" : "not queried\n");
        if (info) {
            ++queried;
            std::printf("vendor %04X product %04X usage page %04X usage %04X\n", info->vendorId,
                        info->productId, info->usagePage, info->usage);
            EXPECT_FALSE(IsIbmOemUsage(info->usage)) << "no IBM OEM device here";
            const bool wine = info->vendorId == 0x845E && info->usagePage == 0x0001;
            wineMouse = wineMouse || (wine && info->usage == 0x0002);
            wineKeyboard = wineKeyboard || (wine && info->usage == 0x0006);
        }
    }
    // Only Wine promises a known set of devices; on Windows the hardware decides, and there may be
    // none.
    if (UnderWine()) {
        EXPECT_GE(queried, 2);
        EXPECT_TRUE(wineMouse) << "Generic Desktop / Mouse";
        EXPECT_TRUE(wineKeyboard) << "Generic Desktop / Keyboard";
    }
    // Vendor and product in the path text are not enough: a path with no interface behind it must
    // fail in Query and in Open.
    EXPECT_FALSE(backend->Query("\\\\?\\hid#vid_04b3&pid_4b00#nothing"));
    EXPECT_NE(backend->Open("\\\\?\\hid#vid_04b3&pid_4b00#nothing").error, 0u);
}

TEST(HidWin32, TerminateEndsAPendingRead) {
    auto backend = platform::hid::SystemBackend();
    std::unique_ptr<platform::hid::Device> device;
    // Tries each interface in turn, since some, such as those the system holds for itself, may
    // refuse to open.
    for (const auto& path : backend->Enumerate().paths) {
        auto opened = backend->Open(path);
        if (opened.device) {
            device = std::move(opened.device);
            break;
        }
    }
    if (!device) {
        GTEST_SKIP() << "no HID interface can be opened for reading here";
    }
    std::promise<void> started;
    // Uses device by reference. The future is declared after device and so destroyed first, and
    // its destructor waits for the thread, so device outlives the read.
    auto read = std::async(std::launch::async, [&] {
        started.set_value();
        return device->Read();
    });
    started.get_future().wait();
    // May come before the read is pending; kTerminated is expected either way, and again for a
    // later Read.
    device->Terminate();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(read.get().status, platform::hid::ReadStatus::kTerminated);
    EXPECT_EQ(device->Read().status, platform::hid::ReadStatus::kTerminated);
}

}  // namespace
