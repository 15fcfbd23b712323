// The hidraw backend on a fixture tree (sysfs class devices + pseudo-terminal
// nodes): enumeration order, queries, reports in the Windows form, writes,
// termination and unplugging.
#include <gtest/gtest.h>

#include <errno.h>

#include <future>
#include <thread>

#include "platform/posix/hid_id.h"
#include "platform/posix/hidraw_backend.h"
#include "tests/fixtures/hid_descriptors.h"
#include "tests/fixtures/hidraw_tree.h"

using platform::hid::ReadResult;
using platform::hid::ReadStatus;
using platform::posix::HidrawBackend;

namespace {

// An upper bound for waits on the reading thread and for output at the node, so something that
// never comes fails a check instead of being waited for without end.
constexpr auto kLimit = std::chrono::seconds(10);

// Starts a Read on another thread; `started` is set just before it blocks.
std::future<ReadResult> ReadAsync(platform::hid::Device& device, std::promise<void>& started) {
    // Both captures are references, so the device and the promise must outlive the returned
    // future. The async policy is needed: a deferred task would not run until get(), so nobody
    // would set `started` and the tests would wait for it forever.
    return std::async(std::launch::async, [&device, &started] {
        started.set_value();
        return device.Read();
    });
}

TEST(HidId, OnlyTheKernelsFormatIsRead) {
    // Two HID_ID lines give the values of the first. The value 00015153 has eight digits but is
    // 0x15153, so the line is refused; cutting it to 16 bits would report vendor 0x5153, a device
    // that is not there.
    const struct {
        const char* uevent;
        bool read;
        uint16_t vendor;
        uint16_t product;
    } cases[] = {
        {"DRIVER=hid-generic\nHID_ID=0003:00005153:00004B00\nHID_NAME=x\n", true, 0x5153, 0x4B00},
        {"HID_ID=3:5153:4b00", true, 0x5153, 0x4B00},  // short fields, lower case, no line end
        {"HID_ID=0003:00005153:00004B00\nHID_ID=0003:00000001:00000002\n", true, 0x5153, 0x4B00},
        {"X_HID_ID=0003:00005153:00004B00\n", false, 0, 0},  // not at a line's start
        {"HID_ID=zz:00005153:00004B00\n", false, 0, 0},      // the bus too is hexadecimal
        {"HID_ID=0003: 5153:4B00\n", false, 0, 0},           // no blanks
        {"HID_ID=0003:+5153:4B00\n", false, 0, 0},           // no signs
        {"HID_ID=0003:0x5153:4B00\n", false, 0, 0},          // no prefixes
        {"HID_ID=0003:00015153:00004B00\n", false, 0, 0},    // wider than 16 bits: not cut
        {"HID_ID=0003:000005153:4B00\n", false, 0, 0},       // more than 8 digits
        {"HID_ID=0003:5153:4B00:1\n", false, 0, 0},          // a fourth field
        {"HID_ID=0003:5153\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        uint16_t vendor = 0;
        uint16_t product = 0;
        EXPECT_EQ(platform::posix::ParseHidId(c.uevent, vendor, product), c.read) << c.uevent;
        // The outputs are compared for accepted text only; what they hold after a refusal is not
        // fixed by this test.
        if (c.read) {
            EXPECT_EQ(vendor, c.vendor) << c.uevent;
            EXPECT_EQ(product, c.product) << c.uevent;
        }
    }
}

TEST(HidrawBackend, EnumeratesClassDevicesInNumberOrder) {
    fixtures::HidrawTree tree;
    HidrawBackend backend(tree.SysfsRoot(), tree.DevRoot());
    // A tree without devices is an ordinary empty result, with error 0.
    EXPECT_TRUE(backend.Enumerate().paths.empty());
    EXPECT_EQ(backend.Enumerate().error, 0u);

    // Added from high to low, and with a two-digit number, so that neither creation order nor a
    // text sort, which puts 10 before 2, gives the expected 0, 2, 10.
    for (const int n : {10, 2, 0}) {
        tree.AddClassDevice(n, tree.Uevent(0x04B3, 0x4B00),
                            fixtures::AsBytes(fixtures::kBootMouse));
    }
    // Neither name is "hidraw" followed by a number, so both entries must be passed over without
    // an error.
    std::filesystem::create_directories(tree.SysfsRoot() + "/class/hidraw/hidrawX");
    std::filesystem::create_directories(tree.SysfsRoot() + "/class/hidraw/event3");
    const auto found = backend.Enumerate();
    EXPECT_EQ(found.error, 0u);
    EXPECT_EQ(found.paths,
              (std::vector<std::string>{tree.NodePath(0), tree.NodePath(2), tree.NodePath(10)}));

    HidrawBackend noSysfs(tree.SysfsRoot() + "/missing", tree.DevRoot());
    EXPECT_TRUE(noSysfs.Enumerate().paths.empty());
}

TEST(HidrawBackend, QueriesIdsAndTopLevelUsageAndFiltersLikeDiscovery) {
    fixtures::HidrawTree tree;
    tree.AddClassDevice(0, tree.Uevent(0x046D, 0xC31C), fixtures::AsBytes(fixtures::kBootKeyboard));
    tree.AddClassDevice(1, tree.Uevent(0x04B3, 0x0A01),
                        fixtures::AsBytes(fixtures::kIbmScanner4B00));
    tree.AddClassDevice(2, tree.Uevent(0x04B3, 0x0A02), fixtures::IbmScale(1));
    tree.AddClassDevice(3, tree.Uevent(0x1234, 0x0001),
                        fixtures::AsBytes(fixtures::kIbmScanner4A00Extended));
    tree.AddClassDevice(4, "DRIVER=hid-generic\nHID_NAME=no id\n",
                        fixtures::AsBytes(fixtures::kIbmScanner4B00));
    // The ids are readable here, yet the whole query must fail: a result without a usage is not
    // handed out.
    tree.AddClassDevice(5, tree.Uevent(0x04B3, 0x0A03), "");  // no usable descriptor
    HidrawBackend backend(tree.SysfsRoot(), tree.DevRoot());

    // `node` is the number given to AddClassDevice. The last four values count only where
    // `queried` is true.
    struct Expected {
        int node;
        bool queried;
        std::uint16_t vendor, product, page, usage;
    };
    const Expected expected[] = {
        {0, true, 0x046D, 0xC31C, 0x0001, 0x0006},
        {1, true, 0x04B3, 0x0A01, 0xFF45, 0x4B00},
        {2, true, 0x04B3, 0x0A02, 0xFF45, 0x6E01},
        {3, true, 0x1234, 0x0001, 0xFF45, 0x4A00},
        {4, false, 0, 0, 0, 0},
        {5, false, 0, 0, 0, 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.node);
        const auto info = backend.Query(tree.NodePath(e.node));
        // Stops the test on a mismatch; the trace above names the node, since the assertion alone
        // would not.
        ASSERT_EQ(info.has_value(), e.queried);
        if (info) {
            EXPECT_EQ(info->vendorId, e.vendor);
            EXPECT_EQ(info->productId, e.product);
            EXPECT_EQ(info->usagePage, e.page);
            EXPECT_EQ(info->usage, e.usage);
        }
    }
    EXPECT_FALSE(backend.Query(tree.NodePath(9)));
    EXPECT_FALSE(backend.Query("/dev/hidraw1")) << "outside the backend's device root";
    // A detour that leads back to node 1, which does exist under the root. It is refused all the
    // same, so a path has to name its node directly.
    EXPECT_FALSE(backend.Query(tree.DevRoot() + "/hidraw1/../hidraw1"));

    // What discovery does with it: the IBM usages of the maker's vendor.
    std::vector<std::string> ibm;
    // Node 0 drops out by its vendor and nodes 4 and 5 because their queries fail. Node 3 has a
    // wanted usage, 0x4A00, but vendor 0x1234, so the usage alone is not enough. Node 1 passes
    // with 0x4B00 and node 2 with 0x6E01.
    for (const auto& path : backend.Enumerate().paths) {
        const auto info = backend.Query(path);
        if (info && info->vendorId == 0x04B3 &&
            (info->usage == 0x4B00 || info->usage == 0x4A00 ||
             (info->usage >= 0x6E00 && info->usage <= 0x6E02))) {
            ibm.push_back(path);
        }
    }
    EXPECT_EQ(ibm, (std::vector<std::string>{tree.NodePath(1), tree.NodePath(2)}));
}

TEST(HidrawBackend, ReadsReportsReportIdFirstAndWritesOutputReports) {
    fixtures::HidrawTree tree;
    tree.AddClassDevice(0, tree.Uevent(0x04B3, 0x0A01),
                        fixtures::AsBytes(fixtures::kIbmScanner4B00));
    tree.AddClassDevice(1, tree.Uevent(0x046D, 0xC31C), fixtures::AsBytes(fixtures::kBootKeyboard));
    // Open needs a device node besides the class device; the queries above managed without one.
    tree.AddNode(0);
    tree.AddNode(1);
    HidrawBackend backend(tree.SysfsRoot(), tree.DevRoot());

    auto scanner = backend.Open(tree.NodePath(0));
    ASSERT_TRUE(scanner.device) << scanner.error;
    // The literal is in two parts because a hex escape takes in every hex digit after it, so
    // "\x020123" would not be the byte 2 followed by text. The length 14 is one ID byte and 13
    // digits.
    const std::string label(
        "\x02"
        "0123456789012",
        14);
    tree.Send(0, label);
    ReadResult read = scanner.device->Read();
    ASSERT_EQ(read.status, ReadStatus::kReport);
    EXPECT_EQ(read.report, label) << "numbered reports arrive as they are";

    // The first byte is the report ID. It must reach the node with the rest, unchanged and with
    // nothing added.
    const std::string command("\x04\x01\x02\x03", 4);
    EXPECT_EQ(scanner.device->Write(command), 0u);
    EXPECT_EQ(tree.Receive(0, command.size(), kLimit), command);

    // A device without report IDs: hidraw leaves the ID out, callers get a 0.
    auto keyboard = backend.Open(tree.NodePath(1));
    ASSERT_TRUE(keyboard.device) << keyboard.error;
    // The explicit length is essential: built from the pointer alone, the string would end at the
    // first zero byte and be empty.
    tree.Send(1, std::string("\x00\x00\x04\x00\x00\x00\x00\x00", 8));
    read = keyboard.device->Read();
    ASSERT_EQ(read.status, ReadStatus::kReport);
    // Eight bytes went in and nine come out. The added 0 moves the byte 0x04 from index 2 to index
    // 3.
    EXPECT_EQ(read.report, std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9));

    EXPECT_EQ(backend.Open(tree.NodePath(7)).error, static_cast<std::uint32_t>(ENOENT));
}

TEST(HidrawBackend, TerminateEndsABlockedReadAndEveryLaterOne) {
    fixtures::HidrawTree tree;
    tree.AddClassDevice(0, tree.Uevent(0x04B3, 0x0A01),
                        fixtures::AsBytes(fixtures::kIbmScanner4B00));
    tree.AddNode(0);
    HidrawBackend backend(tree.SysfsRoot(), tree.DevRoot());
    auto opened = backend.Open(tree.NodePath(0));
    ASSERT_TRUE(opened.device);

    std::promise<void> started;
    auto read = ReadAsync(*opened.device, started);
    // The promise is set before Read is entered, so Terminate may run slightly ahead of the block.
    // The read must end as terminated in either order.
    started.get_future().wait();
    opened.device->Terminate();
    ASSERT_EQ(read.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(read.get().status, ReadStatus::kTerminated);

    // Termination is lasting and comes before data: the report sent here must not be delivered.
    tree.Send(0, "\x02xyz");  // even with input waiting
    EXPECT_EQ(opened.device->Read().status, ReadStatus::kTerminated);
}

TEST(HidrawBackend, UnplugEndsABlockedReadAsDeviceLost) {
    fixtures::HidrawTree tree;
    tree.AddClassDevice(0, tree.Uevent(0x04B3, 0x0A01),
                        fixtures::AsBytes(fixtures::kIbmScanner4B00));
    tree.AddNode(0);
    HidrawBackend backend(tree.SysfsRoot(), tree.DevRoot());
    auto opened = backend.Open(tree.NodePath(0));
    ASSERT_TRUE(opened.device);

    std::promise<void> started;
    auto read = ReadAsync(*opened.device, started);
    started.get_future().wait();
    tree.Unplug(0);
    ASSERT_EQ(read.wait_for(kLimit), std::future_status::ready);
    // get() may be called once only, so the result is kept for the two checks.
    const ReadResult lost = read.get();
    EXPECT_EQ(lost.status, ReadStatus::kDeviceLost);
    EXPECT_NE(lost.error, 0u);

    // The loss is lasting too. Later reads report it again, writes return an error, and the device
    // is gone from the enumeration and cannot be reopened.
    EXPECT_EQ(opened.device->Read().status, ReadStatus::kDeviceLost);
    EXPECT_NE(opened.device->Write("\x04\x01"), 0u);
    EXPECT_TRUE(backend.Enumerate().paths.empty());
    EXPECT_FALSE(backend.Open(tree.NodePath(0)).device);
}

}  // namespace
