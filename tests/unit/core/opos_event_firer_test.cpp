#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/opos_event_firer.h"
#include "diag/errors.h"
#include "tests/unit/core/test_control_object.h"

namespace {

using fixtures::FiredEvent;
using fixtures::TestControlObject;

// One firing operation with the call the Control Object should see.
struct Firing {
    const char* failureMessage;
    std::function<void(COposEventFirer&)> fire;
    std::string method;
    std::vector<int32_t> numbers;
};

std::vector<Firing> AllFirings() {
    return {
        {"Error firing Data event.", [](COposEventFirer& f) { f.FireDataEvent(3); }, "SOData", {3}},
        {"Error firing DirectIO event.",
         [](COposEventFirer& f) {
             int32_t data = 5;
             std::string text = "in";
             f.FireDirectIOEvent(40, data, text);
         },
         "SODirectIO",
         {40, 5}},
        {"Error firing Error event.",
         [](COposEventFirer& f) {
             int32_t response = 12;
             f.FireErrorEvent(111, 201, 2, response);
         },
         "SOError",
         {111, 201, 2, 12}},
        {"Error firing StatusUpdate event.",
         [](COposEventFirer& f) { f.FireStatusUpdateEvent(2001); },
         "SOStatusUpdate",
         {2001}},
        {"Error firing OutputComplete event.",
         [](COposEventFirer& f) { f.FireOutputCompleteEvent(17); },
         "SOOutputComplete",
         {17}},
    };
}

std::string EventErrorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const OposEventError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(OposEventFirer, EachFiringCallsItsMethodWithItsValues) {
    TestControlObject controlObject;
    COposEventFirer firer;
    firer.Attach(controlObject.Get());
    EXPECT_EQ(firer.Target(), controlObject.Get());
    for (const Firing& firing : AllFirings()) {
        firing.fire(firer);
    }
    const std::vector<FiredEvent> fired = controlObject.Fired();
    ASSERT_EQ(fired.size(), AllFirings().size());
    for (std::size_t i = 0; i < fired.size(); ++i) {
        EXPECT_EQ(fired[i].method, AllFirings()[i].method);
        EXPECT_EQ(fired[i].numbers, AllFirings()[i].numbers) << fired[i].method;
    }
    EXPECT_EQ(fired[1].text, "in");
}

TEST(OposEventFirer, ApplicationAnswersComeBackThroughTheReferences) {
    TestControlObject controlObject;
    COposEventFirer firer;
    firer.Attach(controlObject.Get());

    controlObject.SetErrorResponse(11);  // retry
    int32_t response = 12;
    firer.FireErrorEvent(111, 0, 2, response);
    EXPECT_EQ(response, 11);

    controlObject.SetDirectIOAnswer(-9, "answer text");
    int32_t data = 5;
    std::string text = "question";
    firer.FireDirectIOEvent(1, data, text);
    EXPECT_EQ(data, -9);
    EXPECT_EQ(text, "answer text");
    EXPECT_EQ(controlObject.Fired().back().text, "question");
}

TEST(OposEventFirer, FailedCallThrowsTheKindsMessage) {
    TestControlObject controlObject;
    controlObject.FailEveryCall(true);
    COposEventFirer firer;
    firer.Attach(controlObject.Get());
    for (const Firing& firing : AllFirings()) {
        EXPECT_EQ(EventErrorText([&] { firing.fire(firer); }), firing.failureMessage);
    }
    EXPECT_EQ(controlObject.FiredCount(), AllFirings().size());
}

TEST(OposEventFirer, WithoutControlObjectNothingIsCalledAndFiringFails) {
    TestControlObject controlObject;
    COposEventFirer firer;
    EXPECT_EQ(firer.Target(), nullptr);
    firer.Attach(controlObject.Get());
    firer.Attach(nullptr);
    EXPECT_EQ(firer.Target(), nullptr);
    for (const Firing& firing : AllFirings()) {
        EXPECT_EQ(EventErrorText([&] { firing.fire(firer); }), firing.failureMessage);
    }
    EXPECT_EQ(controlObject.FiredCount(), 0u);
}

}  // namespace
