/*
 * Feeds raw byte blocks to a CDataParsing router through DataCallback and checks which frames
 * reach the registered handlers, what stays buffered and what value comes back. Handlers are
 * registered as a start character, a stop character, an untyped owner pointer and a static
 * function that casts the pointer back. Recorder keeps the delivered frames as hex text for the
 * single-threaded tests. Gate holds a delivery open at a known point, so the threaded tests can
 * remove a registration or wait while a handler is still running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/data_parsing.h"
#include "diag/text.h"

namespace {

// Takes ints so that characters and values above 0x7F can be mixed in one braced list, such as
// {0xF3, '1'}. Each value is narrowed to one char explicitly, because braces would reject 0xF3
// where char is signed.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

// An owner that records the frames it is handed.
struct Recorder {
    explicit Recorder(std::string n, int32_t r = 0) : name(std::move(n)), result(r) {}
    std::string name;
    // Returned from each delivery, so a test can choose what the router sees from this owner.
    int32_t result;
    std::vector<std::string> frames;

    static int32_t Handle(void* owner, std::string frame, int32_t flag) {
        auto* self = static_cast<Recorder*>(owner);
        // A wrong flag fails the test but does not stop the handler, so the frame is still
        // recorded.
        EXPECT_EQ(flag, kDeviceData);
        // The owner's name goes in front of the hex, so a frame delivered to the wrong owner fails
        // the comparison. For example, owner "o" given 02 6B 03 stores "o:02 6B 03".
        self->frames.push_back(self->name + ":" + DataToHex(frame));
        return self->result;
    }
};

struct Registration {
    uint8_t start;
    uint8_t stop;
};

TEST(DataParsing, FramingRules) {
    struct Case {
        const char* what;
        // Each pair gets its own owner at the same index, even when two pairs share a start or
        // stop character.
        std::vector<Registration> pairs;
        std::vector<std::string> blocks;
        std::vector<std::string> expectedFrames;  // "start-stop:hex"
        // Bytes still held after the last block. In the trailing noise case, 02 78 03 is delivered
        // and 'z', 0x02 and 'y' remain, which gives 3.
        std::size_t expectedLeftOver;
    };
    const Case cases[] = {
        {"frame split over two blocks is delivered after the second",
         {{0xF3, 0xF1}},
         {Bytes({0xF3, '1', '2', '3', '4'}), Bytes({'5', 0xF1})},
         {"F3F1:F3 31 32 33 34 35 F1"},
         0},
        {"bytes before a start go with the frame",
         {{0xF3, 0xF1}},
         {Bytes({'A', 'B', 0xF3, '9', 0xF1})},
         {"F3F1:F3 39 F1"},
         0},
        {"bytes without a start stay buffered", {{0xF3, 0xF1}}, {"AB"}, {}, 2},
        {"two frames in one block, in order",
         {{0x02, 0x03}},
         {Bytes({0x02, 'a', 0x03, 0x02, 'b', 0x03})},
         {"0203:02 61 03", "0203:02 62 03"},
         0},
        {"a start character inside a frame is data",
         {{0x02, 0x03}, {0x01, 0x03}},
         {Bytes({0x02, 'A', 0x01, 'B', 0x03})},
         {"0203:02 41 01 42 03"},
         0},
        {"only the frame's own stop characters end it",
         {{0xF3, 0xF1}, {0x01, 0x03}},
         {Bytes({0xF3, 0x03, 0xF1, 0x01, 0xF1, 0x03})},
         {"F3F1:F3 03 F1", "0103:01 F1 03"},
         0},
        {"incomplete frame waits, trailing noise kept",
         {{0x02, 0x03}},
         {Bytes({0x02, 'x', 0x03, 'z', 0x02, 'y'})},
         {"0203:02 78 03"},
         3},
        {"one start with two stop characters",
         {{0x01, 0x03}, {0x01, 0x05}},
         {Bytes({0x01, 'p', 0x05, 0x01, 'q', 0x03})},
         {"0105:01 70 05", "0103:01 71 03"},
         0},
        {"frame completed byte by byte",
         {{0x02, 0x03}},
         {Bytes({0x02}), "1", "2", Bytes({0x03})},
         {"0203:02 31 32 03"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh router for each case keeps leftover bytes and registrations from reaching the
        // next one.
        CDataParsing router;
        std::vector<Recorder> owners;
        owners.reserve(c.pairs.size());
        for (const Registration& pair : c.pairs) {
            // The name is built from the pair itself, so 0x02 and 0x03 give "0203", the prefix
            // used in expectedFrames.
            owners.emplace_back(DataToHex(Bytes({pair.start})) + DataToHex(Bytes({pair.stop})));
        }
        // Registration waits until the vector has its final size, because the router is handed
        // pointers to its elements and growth could move them.
        for (std::size_t i = 0; i < c.pairs.size(); ++i) {
            router.AddDevice(c.pairs[i].start, c.pairs[i].stop, &owners[i], &Recorder::Handle);
        }
        for (const std::string& block : c.blocks) {
            DataCallback(&router, block);
        }
        std::vector<std::string> frames;
        for (const Recorder& owner : owners) {
            frames.insert(frames.end(), owner.frames.begin(), owner.frames.end());
        }
        // Frames of different owners are compared as a set in registration order;
        // the cases above put each owner's frames in delivery order.
        std::vector<std::string> expected = c.expectedFrames;
        std::sort(frames.begin(), frames.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(frames, expected);
        EXPECT_EQ(router.BufferedBytes(), c.expectedLeftOver);
    }
}

TEST(DataParsing, ResultIsThatOfTheLastHandlerCalled) {
    CDataParsing router;
    Recorder stx("stx", 0);
    Recorder soh("soh", 1);
    router.AddDevice(0x02, 0x03, &stx, &Recorder::Handle);
    router.AddDevice(0x01, 0x03, &soh, &Recorder::Handle);
    // No frame is completed, so no handler runs and the result is 0.
    EXPECT_EQ(DataCallback(&router, "noise"), 0);
    // soh returns 1 first and stx returns 0 after it, so the earlier 1 is lost. The next call
    // swaps the two frames and ends with soh's 1.
    EXPECT_EQ(DataCallback(&router, Bytes({0x01, 'a', 0x03, 0x02, 'b', 0x03})), 0);
    EXPECT_EQ(DataCallback(&router, Bytes({0x02, 'b', 0x03, 0x01, 'a', 0x03})), kStopReading);
}

TEST(DataParsing, RegistrationLifecycle) {
    CDataParsing router;
    Recorder owner("o");
    Recorder later("later");
    EXPECT_TRUE(router.RemoveDevice(0x02, 0x03));  // never added: nothing changes

    router.AddDevice(0x02, 0x03, &owner, &Recorder::Handle);
    router.AddDevice(0x01, 0x03, &owner, &Recorder::Handle);
    router.AddDevice(0x02, 0x03, &later, &Recorder::Handle);  // same pair: first keeps it
    DataCallback(&router, Bytes({0x02, '1', 0x03}));
    EXPECT_EQ(owner.frames.size(), 1u);
    EXPECT_TRUE(later.frames.empty());

    // The result is false while another pair is still registered, here 0x01/0x03, and true once
    // none is left.
    EXPECT_FALSE(router.RemoveDevice(0x02, 0x03));
    EXPECT_FALSE(router.RemoveDevice(0x02, 0x03));    // second listing of the stop character
    DataCallback(&router, Bytes({0x02, '2', 0x03}));  // 0x02 is no start character any more
    EXPECT_EQ(owner.frames.size(), 1u);

    router.AddDevice(0x02, 0x03, &owner, &Recorder::Handle);  // restores delivery
    // The frame begins with 0x02 and '2' from the earlier block, so bytes that arrived while the
    // pair was unregistered must have stayed in the buffer.
    DataCallback(&router, Bytes({0x03}));                     // completes the buffered frame
    ASSERT_EQ(owner.frames.size(), 2u);
    EXPECT_EQ(owner.frames[1], "o:02 32 03");

    EXPECT_FALSE(router.RemoveDevice(0x02, 0x03));
    EXPECT_TRUE(router.RemoveDevice(0x01, 0x03));  // the last pair
}

TEST(DataParsing, FrameOfARemovedSharedPairIsDroppedAndDoesNotBlockThePort) {
    // Scanner and scale both register 0x01/0x03 on one port; the first owns
    // the entry. When one of them removes the pair, its stop character stays
    // listed once while the entry is gone.
    CDataParsing router;
    Recorder scanner("scanner");
    Recorder scale("scale");
    router.AddDevice(0x01, 0x03, &scanner, &Recorder::Handle);
    router.AddDevice(0xF8, 0xF1, &scale, &Recorder::Handle);
    // This pair is already taken, so scanner keeps the entry and only the stop character is listed
    // a second time.
    router.AddDevice(0x01, 0x03, &scale, &Recorder::Handle);
    router.RemoveDevice(0x01, 0x03);

    // The first three bytes form a frame with no entry to receive it. They must be discarded for
    // the F8 frame behind them to be delivered and the buffer to end up empty.
    DataCallback(&router, Bytes({0x01, 'v', 0x03, 0xF8, '5', 0xF1}));
    EXPECT_TRUE(scanner.frames.empty());
    EXPECT_EQ(scale.frames, std::vector<std::string>{"scale:F8 35 F1"});
    EXPECT_EQ(router.BufferedBytes(), 0u);
}

TEST(DataParsing, NoiseIsBoundedAndFramesStillFlow) {
    CDataParsing router;
    Recorder owner("o");
    router.AddDevice(0x02, 0x03, &owner, &Recorder::Handle);
    const std::string noise(1000, 'n');
    for (int i = 0; i < 200; ++i) {
        // In total 200,000 bytes arrive with no start character, so the buffer has to settle at
        // its limit instead of growing.
        DataCallback(&router, noise);
    }
    EXPECT_EQ(router.BufferedBytes(), CDataParsing::kMaxBufferedBytes);
    // A start whose stop never comes is dropped too once it is the oldest.
    DataCallback(&router, Bytes({0x02}) + std::string(CDataParsing::kMaxBufferedBytes, 'x'));
    EXPECT_EQ(router.BufferedBytes(), CDataParsing::kMaxBufferedBytes);
    // The new frame takes the noise before it out of the buffer, which is why nothing is left
    // afterwards.
    DataCallback(&router, Bytes({0x02, 'k', 0x03}));
    EXPECT_EQ(owner.frames, std::vector<std::string>{"o:02 6B 03"});
    EXPECT_EQ(router.BufferedBytes(), 0u);
}

// A handler that blocks until the test lets it go, remembering it was entered.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    // Optional second lock, taken by the handler after the gate opens; null means the handler just
    // returns.
    std::mutex* heldByRemover = nullptr;

    static int32_t Handle(void* owner, std::string, int32_t) {
        auto* self = static_cast<Gate*>(owner);
        {
            std::unique_lock<std::mutex> guard(self->lock);
            self->entered = true;
            self->changed.notify_all();
            // The predicate covers spurious wakeups and a gate that was opened before the wait
            // began. The guard's scope ends before the arbiter is locked, so the two locks are
            // never held together.
            self->changed.wait(guard, [self] { return self->open; });
        }
        if (self->heldByRemover != nullptr) {
            // Like a frame handler answering the device through the arbiter.
            std::lock_guard<std::mutex> arbiter(*self->heldByRemover);
        }
        return 0;
    }
    // Returns once a handler is inside the gate, which guarantees that a delivery is in progress.
    void WaitEntered() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

TEST(DataParsing, RemovingUnderALockTheHandlerWantsDoesNotDeadlock) {
    // The reader delivers a frame whose handler needs the "arbiter" lock, while
    // another thread holds that lock and removes a registration on the port.
    CDataParsing router;
    std::mutex arbiter;
    Gate gate;
    gate.heldByRemover = &arbiter;
    router.AddDevice(0x02, 0x03, &gate, &Gate::Handle);
    router.AddDevice(0x01, 0x03, &gate, &Gate::Handle);

    std::thread reader([&] { DataCallback(&router, Bytes({0x02, 'x', 0x03})); });
    gate.WaitEntered();
    {
        // Taken before the gate opens, so the handler cannot get past the arbiter while the
        // removal runs. If RemoveDevice waited for the delivery, each thread would wait for the
        // other and the test would hang.
        std::lock_guard<std::mutex> held(arbiter);
        gate.Open();  // the handler now waits for `arbiter`
        EXPECT_FALSE(router.RemoveDevice(0x02, 0x03));
    }
    // The join comes after the arbiter is released, since the reader cannot finish its handler
    // without that lock.
    reader.join();
    router.WaitForDelivery();
}

TEST(DataParsing, WaitForDeliveryWaitsForARunningHandler) {
    CDataParsing router;
    Gate gate;
    router.AddDevice(0x02, 0x03, &gate, &Gate::Handle);
    std::atomic<bool> delivered{false};
    std::thread reader([&] {
        DataCallback(&router, Bytes({0x02, 'x', 0x03}));
        delivered = true;
    });
    gate.WaitEntered();
    // Removes the pair whose handler is blocked. The call has to return with the gate still
    // closed, because the thread that opens it is started afterwards.
    router.RemoveDevice(0x02, 0x03);
    // A separate thread opens the gate because this one is about to block in WaitForDelivery. The
    // yield only makes it likelier that the wait has begun by then.
    std::thread opener([&] {
        std::this_thread::yield();
        gate.Open();
    });
    router.WaitForDelivery();
    EXPECT_TRUE(gate.open);
    opener.join();
    reader.join();
    // Checked after the join, since WaitForDelivery may return before the reader has stored the
    // flag.
    EXPECT_TRUE(delivered);
}

TEST(DataParsing, WaitForDeliveryFromInsideAHandlerReturnsAtOnce) {
    CDataParsing router;
    struct SelfWaiter {
        CDataParsing* router;
        bool returned = false;
        static int32_t Handle(void* owner, std::string, int32_t) {
            auto* self = static_cast<SelfWaiter*>(owner);
            // The delivery being waited for is the one running this handler, so a real wait would
            // never end and the test would hang here.
            self->router->WaitForDelivery();
            self->returned = true;
            return 0;
        }
    } waiter{&router};
    router.AddDevice(0x02, 0x03, &waiter, &SelfWaiter::Handle);
    DataCallback(&router, Bytes({0x02, 'x', 0x03}));
    EXPECT_TRUE(waiter.returned);
}

}  // namespace
