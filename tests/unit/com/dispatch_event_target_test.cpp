// The Control Object's IDispatch as the service object's event target
// (com/dispatch_event_target.h), through the firer: the five names looked up
// one by one in order, each event one Invoke with the expected VARIANT types,
// answers read back, an unknown name invoking DISPID 0.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "com/dispatch_event_target.h"
#include "core/opos_event_firer.h"
#include "diag/errors.h"
#include "tests/unit/com/dispatch_control_object.h"
#include "tests/unit/core/event_firings.h"

namespace {

using com::CDispatchEventTarget;
using comtest::DispatchCall;
using comtest::DispatchControlObject;

// The order is part of the check: the lookup test pairs entry i here with entry i of its list of
// names, so a reordered row would compare the wrong DISPID.
constexpr CDispatchEventTarget::Method kAllMethods[] = {
    CDispatchEventTarget::kData, CDispatchEventTarget::kDirectIO, CDispatchEventTarget::kError,
    CDispatchEventTarget::kStatusUpdate, CDispatchEventTarget::kOutputComplete};

using firings::AllFirings;
using firings::EventErrorText;
using firings::Firing;

// A target attached as OpenService attaches it.
struct Attached {
    explicit Attached(IDispatch* controlObject) : target(controlObject) {
        // Constructing the target looks nothing up, so this call must come before the first event.
        // With a null Control Object it leaves each id at 0.
        target.LookUpMethods();
        firer.Attach(&target);
    }
    // Declared before the firer, which keeps a pointer to it: members are destroyed in reverse
    // order, so the firer goes first.
    CDispatchEventTarget target;
    COposEventFirer firer;
};

TEST(DispatchEventTarget, EachFiringInvokesItsMethodWithItsValues) {
    DispatchControlObject controlObject;
    Attached a(controlObject.Get());
    for (const Firing& firing : AllFirings()) {
        firing.fire(a.firer);
    }
    const std::vector<DispatchCall> fired = controlObject.Fired();
    // Fatal on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(fired.size(), AllFirings().size());
    for (std::size_t i = 0; i < fired.size(); ++i) {
        EXPECT_EQ(fired[i].method, AllFirings()[i].method);
        EXPECT_EQ(fired[i].numbers, AllFirings()[i].numbers) << fired[i].method;
    }
    // Entry 1 is the DirectIO firing. Its string is recorded apart from the numbers and so needs
    // its own check.
    EXPECT_EQ(fired[1].text, "in");
}

TEST(DispatchEventTarget, ApplicationAnswersComeBackThroughTheReferences) {
    DispatchControlObject controlObject;
    Attached a(controlObject.Get());

    controlObject.SetErrorResponse(11);  // retry
    // Starts at a value other than the answer, so 11 afterwards can only have come back through
    // the reference.
    int32_t response = 12;
    a.firer.FireErrorEvent(111, 0, 2, response);
    EXPECT_EQ(response, 11);

    controlObject.SetDirectIOAnswer(-9, "answer text");
    int32_t data = 5;
    std::string text = "question";
    a.firer.FireDirectIOEvent(1, data, text);
    EXPECT_EQ(data, -9);
    EXPECT_EQ(text, "answer text");
    // The recorded call holds the text as it was sent, although the same argument was then
    // overwritten with the answer.
    EXPECT_EQ(controlObject.Fired().back().text, "question");
}

TEST(DispatchEventTarget, AFailedInvokeThrowsTheKindsMessage) {
    DispatchControlObject controlObject;
    controlObject.FailEveryCall(true);
    Attached a(controlObject.Get());
    for (const Firing& firing : AllFirings()) {
        // EventErrorText turns the thrown error into its text, so one failed event does not keep
        // the next from being fired.
        EXPECT_EQ(EventErrorText([&] { firing.fire(a.firer); }), firing.failureMessage);
    }
    // Every call still reached the Control Object: the failure is its answer to Invoke, not a
    // refusal beforehand.
    EXPECT_EQ(controlObject.FiredCount(), AllFirings().size());
}

TEST(DispatchEventTarget, WithoutAControlObjectNothingIsLookedUpOrInvoked) {
    Attached a(nullptr);
    for (CDispatchEventTarget::Method method : kAllMethods) {
        EXPECT_EQ(a.target.MethodId(method), 0);
    }
    for (const Firing& firing : AllFirings()) {
        // Having no Control Object gives the same message as a failed Invoke, so the caller of the
        // firer sees one kind of error for both.
        EXPECT_EQ(EventErrorText([&] { firing.fire(a.firer); }), firing.failureMessage);
    }
    DispatchControlObject controlObject;
    // Only constructed, without LookUpMethods, which is why the list of lookups must stay empty.
    CDispatchEventTarget unattached(controlObject.Get());
    EXPECT_TRUE(controlObject.Lookups().empty()) << "names are looked up only once attached";
}

TEST(DispatchEventTarget, LooksUpTheFiveNamesOneByOneInOrder) {
    DispatchControlObject controlObject;
    Attached a(controlObject.Get());
    const std::vector<comtest::NameLookup> lookups = controlObject.Lookups();
    const wchar_t* expected[] = {L"SOData", L"SODirectIO", L"SOError", L"SOStatusUpdate",
                                 L"SOOutputComplete"};
    ASSERT_EQ(lookups.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lookups[i].name, expected[i]);
        // One name per call means that a missing name cannot affect the result of another.
        EXPECT_EQ(lookups[i].names, 1u);
        EXPECT_TRUE(lookups[i].iidNull);
        // The lookup carries a different locale from Invoke, which the next test expects to be
        // 1024.
        EXPECT_EQ(lookups[i].locale, 2048u);
        EXPECT_EQ(a.target.MethodId(kAllMethods[i]), DispatchControlObject::DispIdOf(expected[i]));
    }
}

TEST(DispatchEventTarget, InvokeGetsTheVariantTypesLastArgumentFirst) {
    DispatchControlObject controlObject;
    Attached a(controlObject.Get());
    for (const Firing& firing : AllFirings()) {
        firing.fire(a.firer);
    }
    const VARTYPE i4 = VT_I4;
    const VARTYPE refI4 = VT_BYREF | VT_I4;
    const VARTYPE refBstr = VT_BYREF | VT_BSTR;
    // The by-reference flag is 0x4000: with VT_I4 (3) it gives 0x4003, with VT_BSTR (8) 0x4008.
    EXPECT_EQ(refI4, 0x4003);
    EXPECT_EQ(refBstr, 0x4008);
    // Each row is in parameter block order, the reverse of the signature beside it. For SODirectIO
    // the block starts with pString, then pData, then EventNumber.
    const std::vector<std::vector<VARTYPE>> blockTypes = {
        {i4},                  // SOData(Status)
        {refBstr, refI4, i4},  // SODirectIO(EventNumber, pData, pString)
        {refI4, i4, i4, i4},   // SOError(ResultCode, Extended, Locus, pErrorResponse)
        {i4},                  // SOStatusUpdate(Data)
        {i4},                  // SOOutputComplete(OutputID)
    };
    const std::vector<DispatchCall> fired = controlObject.Fired();
    ASSERT_EQ(fired.size(), blockTypes.size());
    for (std::size_t i = 0; i < fired.size(); ++i) {
        SCOPED_TRACE(fired[i].method);
        // The recorded name is narrow and is widened character by character, which is enough for
        // these ASCII names.
        EXPECT_EQ(fired[i].dispid, DispatchControlObject::DispIdOf(std::wstring(
                                       fired[i].method.begin(), fired[i].method.end())));
        EXPECT_EQ(fired[i].types, blockTypes[i]);
        EXPECT_TRUE(fired[i].iidNull);
        EXPECT_EQ(fired[i].locale, 1024u);
        EXPECT_EQ(fired[i].flags, DISPATCH_METHOD);
        EXPECT_EQ(fired[i].namedArgs, 0u);
        EXPECT_TRUE(fired[i].namedIdsNull);
        // A result VARIANT is passed, but no EXCEPINFO and no argument index, so the HRESULT is
        // what reports a failure.
        EXPECT_TRUE(fired[i].hasResult);
        EXPECT_FALSE(fired[i].hasExcepInfo);
        EXPECT_FALSE(fired[i].hasArgErr);
    }
}

TEST(DispatchEventTarget, UnknownNameKeepsDispidZeroAndFiringInvokesIt) {
    DispatchControlObject controlObject;
    // Must come before Attached, whose constructor already does the lookups.
    controlObject.Forget(L"SOOutputComplete");
    Attached a(controlObject.Get());
    EXPECT_EQ(a.target.MethodId(CDispatchEventTarget::kOutputComplete), 0);
    EXPECT_EQ(a.target.MethodId(CDispatchEventTarget::kData),
              DispatchControlObject::DispIdOf(L"SOData"));
    EXPECT_EQ(EventErrorText([&] { a.firer.FireOutputCompleteEvent(1); }),
              "Error firing OutputComplete event.");
    // The event was not skipped: the call arrived with DISPID 0, and its failure became the
    // message above.
    ASSERT_EQ(controlObject.FiredCount(), 1u);
    EXPECT_EQ(controlObject.Fired()[0].dispid, 0);
    a.firer.FireDataEvent(0);  // the others still work
    EXPECT_EQ(controlObject.Fired().back().method, "SOData");
}

}  // namespace
