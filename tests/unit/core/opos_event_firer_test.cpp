/*
 * Runs each firing operation from the shared table against a recording control object and compares
 * the recorded calls with the table, index by index, so both must keep the same order. Other cases
 * check the values written back through reference parameters, and that a failing call or an absent
 * target throws the message belonging to that kind of event.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/opos_event_firer.h"
#include "diag/errors.h"
#include "tests/unit/core/event_firings.h"
#include "tests/unit/core/test_control_object.h"

namespace {

using fixtures::FiredEvent;
using fixtures::TestControlObject;

using firings::AllFirings;
using firings::EventErrorText;
using firings::Firing;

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
    // Entry 1 is the DirectIO firing, whose lambda passes "in"; the numbers compared above do not
    // cover its string.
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
    // The record keeps the text as it was passed in, although the variable now holds the answer.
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
    // Every failing firing still reached the target, so the errors come from failed calls and not
    // from skipped ones.
    EXPECT_EQ(controlObject.FiredCount(), AllFirings().size());
}

TEST(OposEventFirer, WithoutControlObjectNothingIsCalledAndFiringFails) {
    TestControlObject controlObject;
    COposEventFirer firer;
    EXPECT_EQ(firer.Target(), nullptr);
    firer.Attach(controlObject.Get());
    // Attaching null takes the earlier target away again.
    firer.Attach(nullptr);
    EXPECT_EQ(firer.Target(), nullptr);
    for (const Firing& firing : AllFirings()) {
        EXPECT_EQ(EventErrorText([&] { firing.fire(firer); }), firing.failureMessage);
    }
    EXPECT_EQ(controlObject.FiredCount(), 0u);
}

}  // namespace
