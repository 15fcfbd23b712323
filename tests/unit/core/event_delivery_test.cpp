// The road of an event from a producer thread to the Control Object, through
// a service object built the way the scanner and the scale are: the queue's
// callback runs on the delivery thread and sends a message to the object's
// hidden window; the window's handler, on the object's thread, fires the
// event.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/hidden_window.h"
#include "core/opos_event_firer.h"
#include "core/opos_event_queue.h"
#include "diag/errors.h"
#include "tests/fixtures/pump.h"
#include "tests/unit/core/test_control_object.h"

namespace {

using fixtures::PumpUntil;
using fixtures::TestControlObject;

class TestServiceObject : public CHiddenWindow {
  public:
    TestServiceObject() { EventQueue.SetCallback(this, &TestServiceObject::ProcessEvent); }
    ~TestServiceObject() override {
        DestroyHiddenWindow();
        EventQueue.Stop();
    }

    void Open(IOposEventTarget* controlObject) {
        EventFirer.Attach(controlObject);
        EventQueue.SetAllowableEvents(eventkind::kAll);
        EventQueue.SetEnabledEvents(eventkind::kError);
    }
    void DataEventEnable(bool enable) {
        if (enable) {
            EventQueue.AddEnabledEvents(eventkind::kData);
        } else {
            EventQueue.RemoveEnabledEvents(eventkind::kData);
        }
    }
    std::string ScanData() {
        std::lock_guard<std::mutex> guard(m_DataLock);
        return m_ScanData;
    }

    COposEventFirer EventFirer;
    COposEventQueue EventQueue;
    std::atomic<int> sendsStarted{0};
    std::atomic<int> fireErrors{0};
    std::atomic<int32_t> lastErrorResponse{0};

  private:
    static void ProcessEvent(void* owner, COposEvent* event) {
        auto* self = static_cast<TestServiceObject*>(owner);
        if (event->Kind() == eventkind::kData) {
            self->HandleDataEvent(*event);
        } else if (event->Kind() == eventkind::kError) {
            self->sendsStarted.fetch_add(1);
            self->SendToHiddenWindow(platform::kErrorEventMessage, 0,
                                     reinterpret_cast<intptr_t>(event));
        }
    }

    void HandleDataEvent(const COposEvent& event) {
        const COposEvent::DataValues values = event.GetData();
        {
            std::lock_guard<std::mutex> guard(m_DataLock);
            m_ScanData = values.data;
        }
        DataEventEnable(false);
        sendsStarted.fetch_add(1);
        SendToHiddenWindow(platform::kDataEventMessage, static_cast<uintptr_t>(values.status), 0);
    }

    intptr_t OnDataEventMessage(uintptr_t wParam, intptr_t /*lParam*/) override {
        try {
            EventFirer.FireDataEvent(static_cast<int32_t>(wParam));
        } catch (const BelvaError&) {
            fireErrors.fetch_add(1);
        }
        return 0;  // the application may have destroyed this object meanwhile
    }

    intptr_t OnErrorEventMessage(uintptr_t /*wParam*/, intptr_t lParam) override {
        const auto* event = reinterpret_cast<const COposEvent*>(lParam);
        const COposEvent::ErrorValues values = event->GetError();
        int32_t response = 12;  // clear
        try {
            EventFirer.FireErrorEvent(values.resultCode, values.resultCodeExtended,
                                      values.errorLocus, response);
            lastErrorResponse.store(response);
        } catch (const BelvaError&) {
            fireErrors.fetch_add(1);
        }
        return 0;
    }

    std::mutex m_DataLock;
    std::string m_ScanData;
};

COposEvent Data(std::string data) {
    COposEvent event;
    event.SetData(0, std::move(data));
    return event;
}

COposEvent Error(int32_t resultCode) {
    COposEvent event;
    event.SetError(resultCode, 0, 2);
    return event;
}

TEST(EventDelivery, DataEventsReachSODataOnTheObjectsThreadOneAtATimeInOrder) {
    constexpr int kEvents = 20;
    TestControlObject controlObject;
    TestServiceObject serviceObject;
    serviceObject.CreateHiddenWindow();
    serviceObject.Open(controlObject.Get());
    std::vector<std::string> scanDataSeen;
    controlObject.OnEvent([&](const fixtures::FiredEvent&) {
        // The application reads ScanData inside its data event.
        scanDataSeen.push_back(serviceObject.ScanData());
    });

    std::thread producer([&] {
        for (int i = 0; i < kEvents; ++i) {
            serviceObject.EventQueue.QueueEvent(Data("scan " + std::to_string(i)));
        }
    });
    producer.join();

    for (int delivered = 1; delivered <= kEvents; ++delivered) {
        serviceObject.DataEventEnable(true);  // the application sets DataEventEnabled
        ASSERT_TRUE(
            PumpUntil([&] { return controlObject.FiredCount() >= std::size_t(delivered); }));
        // The next one waits in the queue until data events are enabled again.
        EXPECT_EQ(serviceObject.EventQueue.GetEventCount(eventkind::kData), kEvents - delivered);
        EXPECT_EQ(serviceObject.EventQueue.GetEnabledEvents(), eventkind::kError);
    }
    const auto fired = controlObject.Fired();
    ASSERT_EQ(fired.size(), std::size_t(kEvents));
    for (int i = 0; i < kEvents; ++i) {
        EXPECT_EQ(fired[i].method, "SOData");
        EXPECT_EQ(fired[i].numbers, std::vector<int32_t>{0});
        EXPECT_EQ(fired[i].thread, std::this_thread::get_id());
        EXPECT_EQ(scanDataSeen[i], "scan " + std::to_string(i));
    }
}

TEST(EventDelivery, ErrorOvertakesHeldDataAndTheApplicationsResponseIsReadBack) {
    TestControlObject controlObject;
    controlObject.SetErrorResponse(11);  // retry
    TestServiceObject serviceObject;
    serviceObject.CreateHiddenWindow();
    serviceObject.Open(controlObject.Get());

    serviceObject.EventQueue.QueueEvent(Data("held"));
    serviceObject.EventQueue.QueueEvent(Error(111));
    ASSERT_TRUE(PumpUntil([&] { return controlObject.FiredCount() >= 1; }));
    EXPECT_EQ(controlObject.Fired()[0].method, "SOError");
    EXPECT_EQ(controlObject.Fired()[0].numbers, (std::vector<int32_t>{111, 0, 2, 12}));
    ASSERT_TRUE(PumpUntil([&] { return serviceObject.lastErrorResponse.load() == 11; }));
    EXPECT_EQ(serviceObject.EventQueue.GetEventCount(eventkind::kData), 1);

    serviceObject.DataEventEnable(true);
    ASSERT_TRUE(PumpUntil([&] { return controlObject.FiredCount() >= 2; }));
    EXPECT_EQ(controlObject.Fired()[1].method, "SOData");
    EXPECT_EQ(serviceObject.ScanData(), "held");
}

// The object is destroyed on its own thread, which is not pumping, while its
// delivery thread is on its way into (or blocked in) the send to the window.
// Destruction must finish, fire nothing and leave no thread behind.
TEST(EventDelivery, DestroyedWhileTheDeliveryThreadWaitsForTheWindow) {
    TestControlObject controlObject;
    for (int round = 0; round < 200; ++round) {
        auto serviceObject = std::make_unique<TestServiceObject>();
        serviceObject->CreateHiddenWindow();
        serviceObject->Open(controlObject.Get());
        serviceObject->DataEventEnable(true);
        serviceObject->EventQueue.QueueEvent(Data("a"));
        serviceObject->EventQueue.QueueEvent(Error(111));
        serviceObject->EventQueue.QueueEvent(Data("b"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (serviceObject->sendsStarted.load() == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_GT(serviceObject->sendsStarted.load(), 0) << "round " << round;
        serviceObject.reset();
        platform::PumpFor(std::chrono::milliseconds(0));  // nothing stale may fire either
    }
    EXPECT_EQ(controlObject.FiredCount(), 0u);
}

// The application destroys the service object inside its SOData handler —
// on the window's thread, while the delivery thread waits for that very
// handler.
TEST(EventDelivery, DestroyedByTheApplicationInsideItsDataEvent) {
    TestControlObject controlObject;
    for (int round = 0; round < 20; ++round) {
        auto serviceObject = std::make_unique<TestServiceObject>();
        serviceObject->CreateHiddenWindow();
        serviceObject->Open(controlObject.Get());
        controlObject.OnEvent([&](const fixtures::FiredEvent&) { serviceObject.reset(); });
        serviceObject->DataEventEnable(true);
        serviceObject->EventQueue.QueueEvent(Data("last"));
        serviceObject->EventQueue.QueueEvent(Error(111));  // never fired: the object is gone
        ASSERT_TRUE(PumpUntil([&] { return serviceObject == nullptr; })) << "round " << round;
        controlObject.OnEvent(nullptr);
    }
    platform::PumpFor(std::chrono::milliseconds(20));
    const auto fired = controlObject.Fired();
    ASSERT_EQ(fired.size(), 20u);
    for (const auto& event : fired) {
        EXPECT_EQ(event.method, "SOData");
    }
}

}  // namespace
