/*
 * Checks the event record as a plain value, with no device or Control Object involved. A setter
 * fixes the record's kind and values, and the getter of that kind reads them back. A getter called
 * on a record of another kind throws OposEventError, whose text names the kind asked for. The
 * tests share no state, since each builds its own records.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/opos_event.h"
#include "diag/errors.h"

namespace {

TEST(OposEvent, DefaultRecordHoldsNoEvent) {
    const COposEvent event;
    EXPECT_EQ(event.Kind(), eventkind::kNone);
    EXPECT_THROW(event.GetData(), OposEventError);
    EXPECT_EQ(COposEvent::AutoDisableNotice().Kind(), eventkind::kAutoDisable);
}

TEST(OposEvent, EachSetterMakesItsKindAndItsGetterReturnsTheValues) {
    COposEvent event;
    // The explicit length 5 (two digits, the NUL, two digits) keeps the text from ending at the
    // NUL. The literal is split because "\034" would be read as one octal character.
    event.SetData(2, std::string("12\0"
                                 "34",
                                 5));
    EXPECT_EQ(event.Kind(), eventkind::kData);
    EXPECT_EQ(event.GetData().status, 2);
    EXPECT_EQ(event.GetData().data, std::string("12\0"
                                                "34",
                                                5));

    // A record reused for another kind forgets what the first kind carried.
    event.SetDirectIO(7, -3, "text");
    EXPECT_EQ(event.Kind(), eventkind::kDirectIO);
    EXPECT_EQ(event.GetDirectIO().eventNumber, 7);
    EXPECT_EQ(event.GetDirectIO().data, -3);
    EXPECT_EQ(event.GetDirectIO().text, "text");

    // Three different numbers, so that arguments stored in the wrong order would show.
    event.SetError(111, 4, 2);
    EXPECT_EQ(event.Kind(), eventkind::kError);
    EXPECT_EQ(event.GetError().resultCode, 111);
    EXPECT_EQ(event.GetError().resultCodeExtended, 4);
    EXPECT_EQ(event.GetError().errorLocus, 2);

    event.SetOutputComplete(42);
    EXPECT_EQ(event.Kind(), eventkind::kOutputComplete);
    EXPECT_EQ(event.GetOutputComplete(), 42);

    event.SetStatusUpdate(2001);
    EXPECT_EQ(event.Kind(), eventkind::kStatusUpdate);
    EXPECT_EQ(event.GetStatusUpdate(), 2001);

    // The empty text must replace the "x" set two calls earlier, not leave it readable.
    event.SetData(0, "x");
    event.SetError(1, 2, 3);
    event.SetDirectIO(1, 2, "");
    EXPECT_EQ(event.GetDirectIO().text, "");
}

TEST(OposEvent, GetterOfAnotherKindThrowsItsOwnMessage) {
    struct Case {
        const char* expected;
        std::function<void(const COposEvent&)> get;
    };
    const Case cases[] = {
        {"Invalid Data Event", [](const COposEvent& e) { e.GetData(); }},
        {"Invalid DirectIO Event", [](const COposEvent& e) { e.GetDirectIO(); }},
        {"Invalid Error Event", [](const COposEvent& e) { e.GetError(); }},
        {"Invalid OutputComplete Event", [](const COposEvent& e) { e.GetOutputComplete(); }},
        {"Invalid StatusUpdate Event", [](const COposEvent& e) { e.GetStatusUpdate(); }},
    };
    COposEvent data;
    data.SetData(0, "a");
    COposEvent status;
    status.SetStatusUpdate(1);
    for (const Case& c : cases) {
        // Every getter fails on some other kind; the two records cover all five.
        const COposEvent& other = std::string(c.expected) == "Invalid Data Event" ? status : data;
        try {
            c.get(other);
            // Reached only when the getter returned normally; the failure is recorded and the loop
            // goes on to the next case.
            ADD_FAILURE() << c.expected << ": no error";
        } catch (const OposEventError& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

}  // namespace
