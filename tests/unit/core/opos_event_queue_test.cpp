/*
 * Tests the event queue from both ends: the test thread or its producers put events in, and the
 * queue's own delivery thread hands them to a callback. Two masks steer this: the allowable mask
 * decides what may enter, the enabled mask what may leave, and a kind that is not enabled stays
 * queued. In most tests an Owner records each delivery as text under a lock; the test waits for a
 * number of deliveries and then compares the list. Many tests queue first and enable afterwards,
 * so that the result does not depend on thread timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/opos_event_queue.h"
#include "diag/errors.h"

namespace {

using namespace std::chrono_literals;

COposEvent Data(int32_t status, std::string data) {
    COposEvent event;
    event.SetData(status, std::move(data));
    return event;
}

COposEvent Error(int32_t resultCode, int32_t extended = 0, int32_t locus = 0) {
    COposEvent event;
    event.SetError(resultCode, extended, locus);
    return event;
}

// "Data 0 a", "Error 111", "AutoDisable" ...
std::string Describe(const COposEvent& event) {
    switch (event.Kind()) {
        case eventkind::kAutoDisable:
            return "AutoDisable";
        case eventkind::kData:
            return "Data " + std::to_string(event.GetData().status) + " " + event.GetData().data;
        case eventkind::kError:
            return "Error " + std::to_string(event.GetError().resultCode);
        case eventkind::kDirectIO:
            return "DirectIO " + std::to_string(event.GetDirectIO().eventNumber);
        case eventkind::kOutputComplete:
            return "OutputComplete " + std::to_string(event.GetOutputComplete());
        case eventkind::kStatusUpdate:
            return "StatusUpdate " + std::to_string(event.GetStatusUpdate());
        default:
            return "kind " + std::to_string(event.Kind());
    }
}

// The owner of a queue: records what its callback is handed and on which thread.
class Owner {
  public:
    // Passes this object as the untyped owner pointer, which ProcessEvent casts back.
    explicit Owner(COposEventQueue& queue) { queue.SetCallback(this, &Owner::ProcessEvent); }

    // Runs inside the callback, before the event is recorded.
    std::function<void(const COposEvent&)> during;

    // Waits until at least count events have been recorded since the Owner was made, not since the
    // last call, and returns false when the limit runs out. More than count also satisfies it, so
    // tests compare the whole Delivered list afterwards.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return delivered_.size() >= count; });
    }
    std::vector<std::string> Delivered() {
        std::lock_guard<std::mutex> guard(lock_);
        return delivered_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> guard(lock_);
        return threads_;
    }

  private:
    // Runs on the delivery thread. The hook is called without lock_ held, so it may call the queue
    // or take its time without blocking readers. If the hook throws, the lines after it are
    // skipped and the event is never recorded.
    static void ProcessEvent(void* owner, COposEvent* event) {
        auto* self = static_cast<Owner*>(owner);
        if (self->during) {
            self->during(*event);
        }
        std::lock_guard<std::mutex> guard(self->lock_);
        // The text and the thread id are added under one lock, so entry i of both vectors belongs
        // to the same event.
        self->delivered_.push_back(Describe(*event));
        self->threads_.push_back(std::this_thread::get_id());
        self->changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> delivered_;
    std::vector<std::thread::id> threads_;
};

// Turns a refusal by the queue into text that can be compared. Only OposQueueError is caught;
// another exception type leaves this function and fails the test.
std::string ErrorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const OposQueueError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(OposEventQueue, MaskSettersAcceptZeroToAllAndRejectOthersWithTheirMessage) {
    COposEventQueue queue;
    struct Setter {
        const char* message;
        std::function<void(int32_t)> set;
        std::function<int32_t()> get;
    };
    const Setter setters[] = {
        {"Invalid event type passed to SetAllowableEvents.",
         [&](int32_t m) { queue.SetAllowableEvents(m); },
         [&] { return queue.GetAllowableEvents(); }},
        {"Invalid event type passed to SetEnabledEvents.",
         [&](int32_t m) { queue.SetEnabledEvents(m); }, [&] { return queue.GetEnabledEvents(); }},
    };
    for (const Setter& s : setters) {
        SCOPED_TRACE(s.message);
        // 31 is 1 + 2 + 4 + 8 + 16, all five kinds together, and so the largest mask accepted.
        s.set(31);
        EXPECT_EQ(s.get(), 31);
        s.set(0);
        EXPECT_EQ(s.get(), 0);
        // 32 is the first bit past the five kinds. 33 adds the valid bit 1 to it, which shows that
        // one stray bit rejects the whole mask. -1 has every bit set.
        for (int32_t bad : {32, 33, 1 << 30, -1}) {
            EXPECT_EQ(ErrorText([&] { s.set(bad); }), s.message) << bad;
            EXPECT_EQ(s.get(), 0) << "a rejected mask is not stored";
        }
    }
}

TEST(OposEventQueue, QueueEventAcceptsOnlyAllowableKinds) {
    COposEventQueue queue;  // nothing enabled: events stay queued
    const char* refused = "Unable to queue the specified event type.";
    std::vector<COposEvent> everyKind(5);
    everyKind[0].SetData(0, "d");
    everyKind[1].SetDirectIO(1, 0, "");
    everyKind[2].SetError(111, 0, 0);
    everyKind[3].SetOutputComplete(1);
    everyKind[4].SetStatusUpdate(1);

    // No allowable mask has been set yet, and a new queue allows nothing, so all five are refused.
    for (const COposEvent& event : everyKind) {
        EXPECT_EQ(ErrorText([&] { queue.QueueEvent(event); }), refused) << Describe(event);
    }
    queue.SetAllowableEvents(eventkind::kError);
    EXPECT_EQ(ErrorText([&] { queue.QueueEvent(everyKind[0]); }), refused);
    // This Error stays queued when the mask is widened below. The loop then adds a second one,
    // which is why Error is counted apart from the other kinds and comes to 2.
    queue.QueueEvent(everyKind[2]);

    queue.SetAllowableEvents(eventkind::kAll);
    for (const COposEvent& event : everyKind) {
        queue.QueueEvent(event);
    }
    for (int32_t kind : {1, 2, 8, 16}) {
        EXPECT_EQ(queue.GetEventCount(kind), 1) << kind;
    }
    EXPECT_EQ(queue.GetEventCount(eventkind::kError), 2);

    // Records that are not one of the five kinds never stand in the queue.
    EXPECT_EQ(ErrorText([&] { queue.QueueEvent(COposEvent()); }), refused);
    // Both are refused even though every kind is allowable at this point.
    EXPECT_EQ(ErrorText([&] { queue.QueueEvent(COposEvent::AutoDisableNotice()); }), refused);

    // Narrowing the allowable kinds keeps what is queued.
    queue.SetAllowableEvents(0);
    EXPECT_EQ(queue.GetEventCount(eventkind::kData), 1);
}

TEST(OposEventQueue, GetEventCountRejectsWhatIsNotAKind) {
    COposEventQueue queue;
    // A count is asked for one kind at a time: 3 and 31 are valid as masks but combine several
    // kinds, so they are rejected like 0 and 32.
    for (int32_t kind : {0, -1, 3, 31, 32}) {
        EXPECT_EQ(ErrorText([&] { queue.GetEventCount(kind); }), "Invalid Event Type.") << kind;
    }
}

TEST(OposEventQueue, ErrorOvertakesHeldDataWhichFollowsInOrderOnceEnabled) {
    COposEventQueue queue;
    Owner owner(queue);
    queue.SetAllowableEvents(eventkind::kAll);
    // Data is left out of the mask, so delivery has to pass over the two older Data events to
    // reach the Error.
    queue.SetEnabledEvents(eventkind::kError);

    queue.QueueEvent(Data(0, "first"));
    queue.QueueEvent(Data(0, "second"));
    queue.QueueEvent(Error(111));
    ASSERT_TRUE(owner.WaitForCount(1));
    EXPECT_EQ(owner.Delivered(), std::vector<std::string>{"Error 111"});
    EXPECT_EQ(queue.GetEventCount(eventkind::kData), 2);  // DataCount
    // The count is already 0 when the delivery has been recorded, because an event leaves the
    // queue before the callback gets it.
    EXPECT_EQ(queue.GetEventCount(eventkind::kError), 0);

    queue.QueueEvent(Data(0, "third"));
    // This call replaces the whole mask, so kError has to be named again to stay enabled.
    queue.SetEnabledEvents(eventkind::kError | eventkind::kData);
    ASSERT_TRUE(owner.WaitForCount(4));
    EXPECT_EQ(owner.Delivered(), (std::vector<std::string>{"Error 111", "Data 0 first",
                                                           "Data 0 second", "Data 0 third"}));
    EXPECT_EQ(queue.GetEventCount(eventkind::kData), 0);
    for (std::thread::id thread : owner.Threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_EQ(thread, owner.Threads().front()) << "one delivery thread";
    }
}

TEST(OposEventQueue, OwnerSwitchingDataOffAfterEachEventGetsOneAtATime) {
    COposEventQueue queue;
    Owner owner(queue);
    // What a service object does with each data event it delivers.
    owner.during = [&](const COposEvent& event) {
        // The hook runs before the event is recorded. Data is therefore already switched off when
        // WaitForCount returns, and the removal cannot undo the next AddEnabledEvents in the loop
        // below.
        if (event.Kind() == eventkind::kData) {
            queue.RemoveEnabledEvents(eventkind::kData);
        }
    };
    queue.SetAllowableEvents(eventkind::kAll);
    for (const char* label : {"a", "b", "c"}) {
        queue.QueueEvent(Data(0, label));
    }
    for (std::size_t delivered = 1; delivered <= 3; ++delivered) {
        queue.AddEnabledEvents(eventkind::kData);  // the application sets DataEventEnabled
        ASSERT_TRUE(owner.WaitForCount(delivered));
        // The next one waits until the application enables data events again.
        EXPECT_EQ(queue.GetEventCount(eventkind::kData), static_cast<int32_t>(3 - delivered));
    }
    EXPECT_EQ(owner.Delivered(), (std::vector<std::string>{"Data 0 a", "Data 0 b", "Data 0 c"}));
}

TEST(OposEventQueue, AutoDisableNoticeComesBeforeTheEvent) {
    {
        COposEventQueue queue;
        Owner owner(queue);
        // The owner disables the device on the notice: nothing more may be
        // queued, but what is queued is still delivered.
        owner.during = [&](const COposEvent& event) {
            if (event.Kind() == eventkind::kAutoDisable) {
                // This call comes from inside the callback, so the queue must accept calls made on
                // its own delivery thread.
                queue.SetAllowableEvents(0);
            }
        };
        queue.SetAllowableEvents(eventkind::kAll);
        queue.SetEnabledEvents(eventkind::kData | eventkind::kError);
        queue.SetAutoDisable(true);
        queue.QueueEvent(Data(0, "scan"));
        // One queued event gives two deliveries here, the notice and then the data.
        ASSERT_TRUE(owner.WaitForCount(2));
        EXPECT_EQ(owner.Delivered(), (std::vector<std::string>{"AutoDisable", "Data 0 scan"}));
    }
    {
        // Data not enabled: the notice still comes, the data waits.
        COposEventQueue queue;
        Owner owner(queue);
        queue.SetAllowableEvents(eventkind::kAll);
        // The enabled mask is still empty here, so the notice is not subject to it.
        queue.SetAutoDisable(true);
        queue.QueueEvent(Data(0, "scan"));
        ASSERT_TRUE(owner.WaitForCount(1));
        EXPECT_EQ(owner.Delivered(), std::vector<std::string>{"AutoDisable"});
        // The notice is not counted as Data; the 1 is the scan itself.
        EXPECT_EQ(queue.GetEventCount(eventkind::kData), 1);
        // Errors do not raise the notice.
        queue.SetEnabledEvents(eventkind::kError);
        queue.QueueEvent(Error(111));
        ASSERT_TRUE(owner.WaitForCount(2));
        EXPECT_EQ(owner.Delivered(), (std::vector<std::string>{"AutoDisable", "Error 111"}));
    }
}

TEST(OposEventQueue, RemoveEventsAndClear) {
    COposEventQueue queue;
    Owner owner(queue);
    queue.SetAllowableEvents(eventkind::kAll);
    queue.QueueEvent(Data(0, "a"));
    queue.QueueEvent(Error(111));
    queue.QueueEvent(Data(0, "b"));
    queue.QueueEvent(Error(112));

    // Only the Data events go; the two errors between and after them keep their order.
    queue.RemoveEvents(eventkind::kData);
    EXPECT_EQ(queue.GetEventCount(eventkind::kData), 0);
    EXPECT_EQ(queue.GetEventCount(eventkind::kError), 2);
    queue.SetEnabledEvents(eventkind::kAll);
    ASSERT_TRUE(owner.WaitForCount(2));
    EXPECT_EQ(owner.Delivered(), (std::vector<std::string>{"Error 111", "Error 112"}));

    // With nothing enabled, the next two events stay queued until Clear removes them; otherwise
    // they could be delivered first.
    queue.SetEnabledEvents(0);
    queue.QueueEvent(Data(0, "c"));
    queue.QueueEvent(Error(113));
    queue.Clear();
    for (int32_t kind : {1, 2, 4, 8, 16}) {
        EXPECT_EQ(queue.GetEventCount(kind), 0) << kind;
    }
    queue.SetEnabledEvents(eventkind::kAll);
    queue.QueueEvent(Error(114));  // a marker: everything before it was cleared
    ASSERT_TRUE(owner.WaitForCount(3));
    EXPECT_EQ(owner.Delivered().back(), "Error 114");
    EXPECT_EQ(owner.Delivered().size(), 3u);
}

TEST(OposEventQueue, DestroyedWithEventsQueuedDeliversNothing) {
    // Declared outside the inner block so that it outlives the queue whose callback points to it.
    std::atomic<int> calls{0};
    {
        COposEventQueue queue;
        queue.SetCallback(&calls, [](void* owner, COposEvent*) {
            static_cast<std::atomic<int>*>(owner)->fetch_add(1);
        });
        // No kind is enabled, so all 100 events are still queued when the block ends and the queue
        // is destroyed.
        queue.SetAllowableEvents(eventkind::kAll);
        for (int i = 0; i < 100; ++i) {
            queue.QueueEvent(Data(0, std::string(1000, 'x')));
        }
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST(OposEventQueue, NothingIsDeliveredOnceStopped) {
    COposEventQueue queue;
    Owner owner(queue);
    // The first delivered event stops the queue; the other two stay queued.
    owner.during = [&](const COposEvent&) { queue.Stop(); };
    queue.SetAllowableEvents(eventkind::kAll);
    for (int code : {111, 112, 113}) {
        queue.QueueEvent(Error(code));
    }
    // Enabling comes after all three are queued, so exactly two remain however the threads are
    // scheduled.
    queue.SetEnabledEvents(eventkind::kError);
    ASSERT_TRUE(owner.WaitForCount(1));
    queue.Stop();  // joins the thread
    // The list is read after the join, when no further delivery could still be added to it.
    EXPECT_EQ(owner.Delivered(), std::vector<std::string>{"Error 111"});
    EXPECT_EQ(queue.GetEventCount(eventkind::kError), 2);
}

TEST(OposEventQueue, FailingCallbackDoesNotStopDelivery) {
    COposEventQueue queue;
    Owner owner(queue);
    bool first = true;
    // The exception leaves ProcessEvent before 111 is recorded. The single delivery waited for
    // below is therefore 112, which proves that the delivery thread survived the throw.
    owner.during = [&](const COposEvent&) {
        if (first) {
            first = false;
            throw OposEventError("Error firing Error event.");
        }
    };
    queue.SetAllowableEvents(eventkind::kAll);
    queue.SetEnabledEvents(eventkind::kError);
    queue.QueueEvent(Error(111));
    queue.QueueEvent(Error(112));
    ASSERT_TRUE(owner.WaitForCount(1));
    EXPECT_EQ(owner.Delivered(), std::vector<std::string>{"Error 112"});
}

// Producers on several threads while the enabled mask changes under them:
// every event arrives once, each producer's events in their order, one call
// at a time on the delivery thread.
TEST(OposEventQueue, HeldBackInputIsBoundedKeepsTheOldestAndIsReportedOnce) {
    COposEventQueue queue;
    Owner owner(queue);
    // No lock of its own is needed for the first check: the hook writes before ProcessEvent takes
    // lock_, and the test reads after WaitForCount has held the same lock.
    std::vector<COposEvent::ErrorValues> reports;  // written by the delivery thread
    owner.during = [&](const COposEvent& event) {
        if (event.Kind() == eventkind::kError) {
            reports.push_back(event.GetError());
        }
    };
    queue.SetAllowableEvents(eventkind::kAll);
    queue.SetEnabledEvents(eventkind::kError);  // DataEventEnabled off
    constexpr std::size_t kBound = COposEventQueue::kMaxQueuedEvents;
    std::size_t refused = 0;
    // With Data held back nothing drains, so indices 0 to kBound - 1 are stored and the 500 after
    // them are refused.
    for (std::size_t i = 0; i < kBound + 500; ++i) {
        const std::string text = ErrorText([&] { queue.QueueEvent(Data(0, std::to_string(i))); });
        if (text != "(no error)") {
            EXPECT_EQ(text, "The event queue is full; the event was dropped.");
            ++refused;
        }
    }
    EXPECT_EQ(refused, 500u);
    // The report of the overflow takes no place from the input: the Data count still reaches the
    // full bound.
    EXPECT_EQ(queue.GetEventCount(eventkind::kData), static_cast<int32_t>(kBound));
    // One Error event tells the application, however much was dropped.
    ASSERT_TRUE(owner.WaitForCount(1));
    EXPECT_EQ(owner.Delivered(), std::vector<std::string>{"Error 111"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].resultCodeExtended, COposEventQueue::kInputOverflow);
    EXPECT_EQ(reports[0].errorLocus, OPOS_EL_INPUT_DATA);
    // The oldest input was kept, in order.
    queue.AddEnabledEvents(eventkind::kData);
    ASSERT_TRUE(owner.WaitForCount(1 + kBound));
    const auto delivered = owner.Delivered();
    for (std::size_t i = 0; i < kBound; ++i) {
        // The report sits at index 0, so Data event i is at i + 1. ASSERT stops at the first
        // mismatch instead of printing one for each remaining event.
        ASSERT_EQ(delivered[i + 1], "Data 0 " + std::to_string(i));
    }
    // Once the queue has emptied, a new overflow is reported again.
    queue.RemoveEnabledEvents(eventkind::kData);
    // Data is off again before refilling, or events would drain as they arrive. The bound is
    // filled and one more is refused, a refusal ErrorText absorbs. That raises the second report,
    // hence 2 + kBound deliveries in total.
    for (std::size_t i = 0; i < kBound + 1; ++i) {
        ErrorText([&] { queue.QueueEvent(Data(0, "again")); });
    }
    ASSERT_TRUE(owner.WaitForCount(2 + kBound));
    EXPECT_EQ(owner.Delivered().back(), "Error 111");
}

TEST(OposEventQueue, ConcurrentProducersAndMaskChanges) {
    // Each event carries its producer's number as the status and its sequence number as the text,
    // which lets the callback check the order for each producer separately.
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    COposEventQueue queue;
    std::atomic<bool> inCallback{false};
    std::atomic<int> overlaps{0};
    // Starts at -1 so that sequence 0 is the expected first event.
    std::vector<int> lastSeen(kProducers, -1);
    // This counter and lastSeen are plain variables: only the callback changes them, and the test
    // reads the counter after Stop.
    int outOfOrder = 0;
    std::atomic<int> delivered{0};
    // The callback lambda captures nothing and gets its state through the owner pointer, so
    // pointers to the test's locals are bundled here.
    struct Context {
        std::atomic<bool>* inCallback;
        std::atomic<int>* overlaps;
        std::vector<int>* lastSeen;
        int* outOfOrder;
        std::atomic<int>* delivered;
    } context{&inCallback, &overlaps, &lastSeen, &outOfOrder, &delivered};
    queue.SetCallback(&context, [](void* owner, COposEvent* event) {
        auto* c = static_cast<Context*>(owner);
        if (event->Kind() == eventkind::kError) {
            return;  // the report of a full queue (the producers then try again)
        }
        // The flag is set for the length of a callback. Finding it already true means that another
        // call has not finished, which counts as an overlap.
        if (c->inCallback->exchange(true)) {
            c->overlaps->fetch_add(1);
        }
        const auto values = event->GetData();
        const int sequence = std::stoi(values.data);
        int& last = (*c->lastSeen)[static_cast<std::size_t>(values.status)];
        // After sequence 4 only 5 is accepted, so a lost, repeated or swapped event is counted.
        // Since last then takes the new value, one gap counts once and not for every later event.
        if (sequence != last + 1) {
            ++*c->outOfOrder;
        }
        last = sequence;
        c->inCallback->store(false);
        // Counted last, so that an event included in the total has already been checked.
        c->delivered->fetch_add(1);
    });
    queue.SetAllowableEvents(eventkind::kAll);

    std::atomic<bool> producing{true};
    std::thread toggler([&] {
        // Two bits changed from two threads never undo each other.
        while (producing.load()) {
            queue.AddEnabledEvents(eventkind::kData);
            queue.RemoveEnabledEvents(eventkind::kData);
        }
        // The loop ends with Data removed. Without this call the events still queued would never
        // be delivered.
        queue.AddEnabledEvents(eventkind::kData);
    });
    // Changes a different bit from the toggler at the same time. Both threads finish by adding
    // their bit, so a lost update could show as a missing bit in the final mask.
    std::thread errorBit([&] {
        for (int i = 0; i < 2000; ++i) {
            queue.AddEnabledEvents(eventkind::kError);
            queue.RemoveEnabledEvents(eventkind::kError);
        }
        queue.AddEnabledEvents(eventkind::kError);
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // p is captured by value because the loop goes on changing it while the thread runs.
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // While Data is held back the queue may fill up: try again.
                for (;;) {
                    try {
                        // The next sequence number is not tried until this one is accepted, which
                        // keeps each producer's order. A refused event was not stored, so trying
                        // again cannot duplicate it.
                        queue.QueueEvent(Data(p, std::to_string(i)));
                        break;
                    } catch (const OposQueueError&) {
                        std::this_thread::sleep_for(1ms);
                    }
                }
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // Cleared after the producers finish, so the mask keeps changing during all their work, and
    // before the join, since the toggler loops until it sees false.
    producing.store(false);
    toggler.join();
    errorBit.join();
    EXPECT_EQ(queue.GetEnabledEvents(), eventkind::kData | eventkind::kError);

    // The time limit keeps a lost event from hanging the test; it then shows as a total below 4 *
    // 2000 = 8000.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (delivered.load() < kProducers * kPerProducer &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    queue.Stop();
    EXPECT_EQ(delivered.load(), kProducers * kPerProducer);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(queue.GetEventCount(eventkind::kData), 0);
}

}  // namespace
