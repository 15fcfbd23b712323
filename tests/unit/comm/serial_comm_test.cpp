// The serial channel on a real port: natively a pseudo-terminal, under Wine a
// COM port mapped to one. The test plays the device through
// fixtures::SerialDevice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/com_port.h"
#include "comm/data_parsing.h"
#include "comm/serial_comm.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "platform/late_threads.h"
#include "platform/serial_port.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/serial_device.h"
#include "tests/fixtures/wait.h"

namespace {

using namespace std::chrono_literals;
using fixtures::SerialDevice;

constexpr auto kPatience = 10s;  // generous: the machine may be busy

using fixtures::WaitUntil;

// What reached an owner's handler, and what the router entry was handed.
struct Recorder {
    std::mutex lock;
    std::vector<std::string> frames;
    std::vector<std::string> blocks;
    std::vector<std::pair<std::string, int32_t>> notices;  // (frame, flag) of status calls
    int32_t routerResult = 0;                              // returned by the router entry

    std::vector<std::string> Frames() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    std::string AllBlocks() {
        std::lock_guard<std::mutex> guard(lock);
        std::string all;
        for (const auto& block : blocks) {
            all += block;
        }
        return all;
    }
    std::size_t NoticeCount() {
        std::lock_guard<std::mutex> guard(lock);
        return notices.size();
    }

    static int32_t OnFrame(void* owner, std::string frame, int32_t) {
        auto* self = static_cast<Recorder*>(owner);
        std::lock_guard<std::mutex> guard(self->lock);
        self->frames.push_back(std::move(frame));
        return 0;
    }
    static int32_t OnStatus(void* owner, std::string frame, int32_t flag) {
        auto* self = static_cast<Recorder*>(owner);
        std::lock_guard<std::mutex> guard(self->lock);
        self->notices.emplace_back(std::move(frame), flag);
        return 0;
    }
};

// The router entry the tests give the channel: records each block, routes it.
Recorder* g_BlockRecorder = nullptr;
int32_t RecordingRouterEntry(CDataParsing* router, std::string data) {
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> guard(g_BlockRecorder->lock);
        g_BlockRecorder->blocks.push_back(data);
        result = g_BlockRecorder->routerResult;
    }
    const int32_t routed = DataCallback(router, std::move(data));
    return result != 0 ? result : routed;
}

// Every port counts as a USB virtual COM port while one of these lives.
class AllPortsAreUsb {
  public:
    AllPortsAreUsb() {
        platform::SetUsbPortProbeForTests([](const std::string&) { return true; });
    }
    ~AllPortsAreUsb() { platform::SetUsbPortProbeForTests(nullptr); }
};

class SerialChannel : public ::testing::Test {
  protected:
    SerialChannel() {
        g_Log.SetVerbosity(5);
        g_BlockRecorder = &recorder;
        router.AddDevice(0x02, 0x03, &recorder, &Recorder::OnFrame);
    }
    ~SerialChannel() override { g_BlockRecorder = nullptr; }

    std::unique_ptr<CSerialComm> Open(const SerialDevice& device) {
        return std::make_unique<CSerialComm>(device.ComPath(), &recorder, &Recorder::OnStatus,
                                             &router, &RecordingRouterEntry);
    }

    Recorder recorder;
    CDataParsing router;
};

TEST_F(SerialChannel, RealPortRunsAt9600EightNoneOneRawAndWritesNothingAtOpen) {
    SerialDevice device;
    fixtures::LogTail log;
    auto channel = Open(device);

    EXPECT_FALSE(channel->IsUsbPort());
    const fixtures::LineSettings settings = device.ChannelSideSettings();
    EXPECT_EQ(settings.baud, 9600u);
    EXPECT_EQ(settings.dataBits, 8);
    EXPECT_FALSE(settings.parity);
    EXPECT_EQ(settings.stopBits, 1);
    EXPECT_FALSE(settings.hardwareFlowControl);
    EXPECT_FALSE(settings.softwareFlowControl);
#if !defined(_WIN32)
    EXPECT_TRUE(settings.raw);  // a Windows port has no line discipline to switch off
#endif

    // The first byte the device sees is the one written now, not a 0x80 from the open.
    channel->WriteString("Z");
    EXPECT_EQ(device.Read(1, kPatience), "Z");

    const auto texts = log.Texts();
    const std::vector<std::string> openTrace = {
        ">>> CSerialComm()",
        ">>> OpenComPort",
        "    | Target: " + device.ComPath(),
        "    | Opened COM Port",
        "    | Retrieved COM Port settings",
        "    | Updated COM Port settings",
        "    | USBPort is False",
        "    | Set COM Port timeouts",
        "<<< OpenComPort",
        "<<< CSerialComm()",
    };
    auto at = texts.begin();
    for (const std::string& expected : openTrace) {
        at = std::find(at, texts.end(), expected);
        EXPECT_NE(at, texts.end()) << "missing or out of order: " << expected;
    }
}

TEST_F(SerialChannel, CarriesBytesBothWaysAndFramesReachTheHandler) {
    SerialDevice device;
    fixtures::LogTail log;
    auto channel = Open(device);

    // A write while the reader waits for data goes out at once.
    channel->WriteString(std::string("\x06\x06", 2));
    EXPECT_EQ(device.Read(2, kPatience), "\x06\x06");

    // A frame split over two device writes reaches the handler once, whole.
    device.Write(
        "noise\x02"
        "12");
    ASSERT_TRUE(WaitUntil([&] {
        return recorder.AllBlocks() ==
               "noise\x02"
               "12";
    }));
    EXPECT_TRUE(recorder.Frames().empty());
    device.Write("34\x03");
    ASSERT_TRUE(WaitUntil([&] { return recorder.Frames().size() == 1; }));
    EXPECT_EQ(recorder.Frames()[0],
              "\x02"
              "1234\x03");
    EXPECT_EQ(recorder.AllBlocks(),
              "noise\x02"
              "1234\x03");

    // All 256 byte values pass unchanged (no translation, no flow control).
    std::string every;
    for (int b = 0; b < 256; ++b) {
        every += static_cast<char>(b);
    }
    const std::size_t before = recorder.AllBlocks().size();
    device.Write(every);
    ASSERT_TRUE(WaitUntil([&] { return recorder.AllBlocks().size() == before + 256; }));
    EXPECT_EQ(recorder.AllBlocks().substr(before), every);
    channel->WriteString(every);
    EXPECT_EQ(device.Read(256, kPatience), every);

    const std::string shortName = "COM" + std::to_string(device.ComNumber());
    // One trace line per block read; where the blocks end depends on when
    // the bytes arrived, so the lines are checked together.
    const std::string readLine = "    - Port[" + shortName + "]Read: ";
    std::string traced;
    for (const std::string& text : log.Texts()) {
        if (text.compare(0, readLine.size(), readLine) == 0) {
            traced += text.substr(readLine.size());
        }
    }
    const std::string firstBytes = "noise<STX>1234<ETX>";
    EXPECT_EQ(traced.substr(0, firstBytes.size()), firstBytes);
    EXPECT_GE(log.Count("    | Write:  <ACK><ACK> Length: 2"), 1u);
    EXPECT_GE(log.Count("    | WrittenBytes: 2"), 1u);
}

TEST_F(SerialChannel, RouterResultOneStopsTheReader) {
    SerialDevice device;
    auto channel = Open(device);
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        recorder.routerResult = kStopReading;
    }
    device.Write("A");
    ASSERT_TRUE(WaitUntil([&] { return channel->ReaderExitCode().has_value(); }));
    EXPECT_EQ(*channel->ReaderExitCode(), 0);
    EXPECT_EQ(recorder.AllBlocks(), "A");
}

TEST_F(SerialChannel, UsbPortGetsOneByte0x80AtOpenAndOneReconnectNotice) {
    AllPortsAreUsb usb;
    SerialDevice device;
    fixtures::LogTail log;
    auto channel = Open(device);
    EXPECT_TRUE(channel->IsUsbPort());
    EXPECT_EQ(device.Read(1, kPatience), "\x80");

    device.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return recorder.NoticeCount() == 1; }));
    channel.reset();  // the reader has ended when this returns

    ASSERT_EQ(recorder.NoticeCount(), 1u);
    EXPECT_EQ(recorder.notices[0].first, "");
    EXPECT_EQ(recorder.notices[0].second, kDeviceLost);
    EXPECT_EQ(log.Count("    | USBPort is True"), 1u);
    EXPECT_EQ(log.Count("Error: RunReadThread: failed while"), 1u);
    EXPECT_EQ(log.Count("Error: RunReadThread: Error"), 0u);
}

TEST_F(SerialChannel, ReadErrorOnARealPortEndsTheReaderWithALevelZeroTrace) {
    SerialDevice device;
    fixtures::LogTail log;
    auto channel = Open(device);
    device.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return channel->ReaderExitCode().has_value(); }));
    EXPECT_EQ(*channel->ReaderExitCode(), -1);
    EXPECT_EQ(recorder.NoticeCount(), 0u);

    // Linux sees the hang-up when it reads (EIO); Windows when the pending
    // read completes, with the code the system gives. Under Wine that depends
    // on how the pseudo-terminal ends when its other side goes: end of file
    // (ERROR_BROKEN_PIPE) or an I/O error (ERROR_NOT_READY); which one comes
    // first is a matter of timing.
#if defined(_WIN32)
    const std::vector<std::string> accepted = {
        "Error: RunReadThread: Error while waiting for data (Code:109)",
        "Error: RunReadThread: Error while waiting for data (Code:21)"};
#else
    const std::vector<std::string> accepted = {
        "Error: RunReadThread: Error while reading data (Code:5)"};
#endif
    EXPECT_EQ(log.Count("Error: RunReadThread:"), 1u);
    g_Log.WaitUntilWritten();
    const std::string trace = fixtures::ReadFileBytes(platform::DefaultLogPath());
    std::size_t found = 0;
    for (const std::string& text : accepted) {
        if (log.Count(text) == 1u &&
            trace.find("  0   CSerialComm     " + text) != std::string::npos) {
            ++found;
        }
    }
    EXPECT_EQ(found, 1u) << "one level-0 line with the system's code";
}

TEST_F(SerialChannel, DestroyingTheChannelEndsAWaitingReader) {
    SerialDevice device;
    fixtures::LogTail log;
    auto channel = Open(device);
    device.Write("A");  // once this is routed, the reader goes back to waiting
    ASSERT_TRUE(WaitUntil([&] { return recorder.AllBlocks() == "A"; }));
    channel.reset();
    // A reader the termination did not wake would still run after the
    // destructor's 100 ms and be reported.
    EXPECT_EQ(log.Count("Warning: ~CSerialComm"), 0u);
    EXPECT_LE(log.Count("    | Signaled termination of RunReadThread loop"), 1u);
    EXPECT_EQ(log.Count("<<< ~CSerialComm()"), 1u);
    // The port is closed: the device end sees no reader any more, and a new
    // channel can open the same port.
    auto again = Open(device);
    again->WriteString("x");
    EXPECT_EQ(device.Read(1, kPatience), "x");
}

// A handler blocked on a lock that the destroying thread holds (a service
// object disabling its device from inside its own event code): the destructor
// must come back, and the reader, once the handler returns, must end without
// touching the destroyed channel (ASan/TSan builds check that).
TEST_F(SerialChannel, DestructionWhileAHandlerWaitsForTheDestroyersLock) {
    struct Blocking {
        std::mutex ownerLock;
        std::atomic<bool> entered{false};
        std::atomic<bool> left{false};
        static int32_t Handle(void* owner, std::string, int32_t) {
            auto* self = static_cast<Blocking*>(owner);
            self->entered = true;
            std::lock_guard<std::mutex> guard(self->ownerLock);
            self->left = true;
            return 0;
        }
    } blocking;
    router.AddDevice(0x01, 0x03, &blocking, &Blocking::Handle);

    SerialDevice device;
    fixtures::LogTail log;
    auto channel = Open(device);
    {
        std::unique_lock<std::mutex> held(blocking.ownerLock);
        device.Write("\x01stats\x03");
        ASSERT_TRUE(WaitUntil([&] { return blocking.entered.load(); }));
        channel.reset();  // returns although the reader is stuck in the handler
        EXPECT_FALSE(blocking.left.load());
        device.Write("\x02late\x03");  // must not be read: the port is closed
    }
    ASSERT_TRUE(WaitUntil([&] { return blocking.left.load(); }));
    EXPECT_TRUE(platform::late_threads::WaitForAll(kPatience));
    EXPECT_TRUE(recorder.Frames().empty());
    EXPECT_EQ(log.Count("Warning: ~CSerialComm: the reader is still busy"), 1u);
}

// Ports opened while one of these lives read with the channel's former
// Windows time-outs (see platform::SetFormerReadTimingForTests).
class FormerReadTiming {
  public:
    explicit FormerReadTiming(bool on) : available_(platform::SetFormerReadTimingForTests(on)) {}
    ~FormerReadTiming() { platform::SetFormerReadTimingForTests(false); }
    bool Available() const { return available_; }

  private:
    bool available_;
};

// Bytes trickling in one at a time, with pauses of 0 to 30 ms between them
// (around and beyond the former 25 ms read interval), are cut into blocks
// wherever the reads happen to end; each frame still reaches its handler
// once, whole and in order. Both read forms the port has on this platform.
TEST_F(SerialChannel, FramesArrivingByteByByteWithPausesAreDeliveredOnceWholeInOrder) {
    const std::vector<std::string> frames = {
        "\x02"
        "c012345678905\x03",
        "\x02"
        "A12345670\x03",
        "\x02"
        "F4006381333931\x03",
    };
    std::string stream = "noise";
    for (const std::string& frame : frames) {
        stream += frame + "\r\n";
    }
    const int pausesMs[] = {0, 1, 3, 0, 7, 12, 0, 18, 24, 26, 0, 30, 2, 0, 15};

    for (const bool former : {false, true}) {
        const FormerReadTiming timing(former);
        if (!timing.Available()) {
            continue;  // this platform has one read form only
        }
        SCOPED_TRACE(former ? "former time-outs" : "reads as bytes arrive");
        {
            std::lock_guard<std::mutex> guard(recorder.lock);
            recorder.frames.clear();
            recorder.blocks.clear();
        }
        SerialDevice device;
        auto channel = Open(device);
        for (std::size_t i = 0; i < stream.size(); ++i) {
            device.Write(stream.substr(i, 1));
            std::this_thread::sleep_for(
                std::chrono::milliseconds(pausesMs[i % std::size(pausesMs)]));
        }
        // A last frame marks the end: once it is there, everything before it
        // has been routed, so a duplicate would show now.
        const std::string end = std::string("\x02") + "end\x03";
        device.Write(end);
        ASSERT_TRUE(WaitUntil([&] { return recorder.Frames().size() >= frames.size() + 1; }));
        std::vector<std::string> expected = frames;
        expected.push_back(end);
        EXPECT_EQ(recorder.Frames(), expected);
        EXPECT_EQ(recorder.AllBlocks(), stream + end);
    }
}

// A burst of 1,000 scan frames written as fast as the port takes them, in
// pieces of changing size, arrives complete and in order.
TEST_F(SerialChannel, ThousandFrameBurstArrivesCompleteAndInOrder) {
    constexpr int kFrames = 1000;
    std::vector<std::string> expected;
    std::string stream;
    for (int i = 0; i < kFrames; ++i) {
        const std::string digits = std::to_string(100000000000 + i);
        expected.push_back(std::string("\x02") + "c" + digits + "\x03");
        stream += expected.back();
    }
    SerialDevice device;
    auto channel = Open(device);
    const std::size_t pieces[] = {1, 15, 64, 7, 300, 2, 33, 1024, 15, 5};
    std::size_t at = 0;
    for (std::size_t n = 0; at < stream.size(); ++n) {
        const std::size_t piece = pieces[n % std::size(pieces)];
        device.Write(stream.substr(at, piece));
        at += piece;
    }
    ASSERT_TRUE(WaitUntil([&] { return recorder.Frames().size() >= kFrames; }))
        << recorder.Frames().size() << " of " << kFrames << " frames arrived";
    EXPECT_EQ(recorder.Frames(), expected);
}

TEST(SerialChannelOpen, RefusesPortsItCannotOpenOrNumbersOutOfRange) {
    CDataParsing router;
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"\\\\.\\COM128", "COM port number out of range (0 to 127): 128"},
        {"\\\\.\\COM4294967297", "COM port number out of range (0 to 127): 4294967297"},
        {"\\\\.\\COM0", "Unable to open COM port (Code:2)."},
    };
    for (const Case& c : cases) {
        try {
            CSerialComm channel(c.path, nullptr, nullptr, &router, &DataCallback);
            ADD_FAILURE() << c.path << " opened";
        } catch (const SerialCommError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.path;
        }
    }
    EXPECT_EQ(ComPortPath(0), "\\\\.\\COM0");
    EXPECT_EQ(ComPortPath(127), "\\\\.\\COM127");
    EXPECT_THROW(ComPortPath(128), SerialCommError);
    EXPECT_THROW(ComPortPath(-1), SerialCommError);
}

}  // namespace
