// The method boundary of the COM shell, without the library file: BSTR
// conversion in the system code page, exceptions stopped at the boundary,
// creation steps and their HRESULTs, and the object life cycle of
// CDualObject (creation, final construction failing, aggregation, counting).
#include <gtest/gtest.h>

#include <windows.h>

#include <oleauto.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/dual_object.h"
#include "com/method_boundary.h"
#include "com/module.h"
#include "tests/fixtures/log_tail.h"
#include "tests/unit/com/aggregating_outer.h"

namespace {

using com::AllocBstrFromString;
using com::Bstr;
using com::ComPtr;
using com::StringFromBstr;

// Text goes to UTF-16 and back through the system code page, so equality shows that no byte was
// lost. A loss cannot be placed in either direction this way, which is why the tests also look at
// ToWide.
std::string RoundTrip(const std::string& text) {
    return Bstr::FromString(text).ToString();
}

TEST(BstrConversionTest, KeepsEveryByteOfTheCodePageAndEmbeddedNuls) {
    EXPECT_EQ(StringFromBstr(nullptr), "");
    EXPECT_EQ(Bstr::FromString("").ToWide(), L"");
    EXPECT_NE(Bstr::FromString("").Get(), nullptr) << "an empty string is an empty BSTR";

    // The length is given because the constructor taking only a literal stops at the first NUL and
    // would keep just "A".
    const std::string withNul("A\0B", 3);
    EXPECT_EQ(Bstr::FromString(withNul).ToWide(), std::wstring(L"A\0B", 3));
    EXPECT_EQ(RoundTrip(withNul), withNul);

    std::string everyByte;
    // NUL is covered above, so the bytes run from 1 to 255. The counter is an int because an
    // unsigned char would wrap from 255 to 0 and never end the loop.
    for (int c = 1; c < 256; ++c) {
        everyByte += static_cast<char>(c);
    }
    // Code page 1252 maps byte 0x80 to the euro sign U+20AC. Widening each byte by its number
    // would give U+0080, so this pair tells a real conversion from a plain cast.
    if (GetACP() == 1252) {
        EXPECT_EQ(RoundTrip(everyByte), everyByte);
        EXPECT_EQ(Bstr::FromString("\xE9\x80").ToWide(), L"\u00E9\u20AC");
    } else {
        // Any other code page: plain ASCII at least passes unchanged.
        EXPECT_EQ(RoundTrip(everyByte.substr(0, 127)), everyByte.substr(0, 127));
    }
}

TEST(BstrConversionTest, CharactersOutsideTheCodePageBecomeItsDefaultCharacter) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "code page " << GetACP();
    }
    Bstr text = Bstr::FromWide(L"A\u4E2DB");
    EXPECT_EQ(text.ToString(), "A?B");
}

TEST(MethodBoundaryTest, AnExceptionBecomesTheFailureResultAndATraceLine) {
    fixtures::LogTail log;
    LONG rc = 0;
    bool failed = false;
    // The call itself still returns S_OK after an exception. The failure travels through the first
    // callback, which sets the method's own result.
    const HRESULT hr = com::AtBoundary(
        "BoundaryTest", "DirectIO",
        [&] {
            rc = com::kBoundaryFailure;
            failed = true;
        },
        [&] { throw std::runtime_error("no room for the answer 8734"); });
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(failed);
    EXPECT_EQ(rc, 111);
    EXPECT_EQ(log.Count("Error: DirectIO: no room for the answer 8734"), 1u);

    // Cleared because the first call left it true. rc still holds 111, so reading 0 afterwards
    // proves that the body ran.
    failed = false;
    EXPECT_EQ(com::AtBoundary(
                  "BoundaryTest", "CheckHealth", [&] { failed = true; }, [&] { rc = 0; }),
              S_OK);
    EXPECT_FALSE(failed);
    EXPECT_EQ(rc, 0);
}

TEST(MethodBoundaryTest, CreationStepsReportTheirFailureAsHresult) {
    // A Win32 code in a system_error becomes its HRESULT: 1816 is 0x718, giving 0x80070718. Code 0
    // must not take that path, since HRESULT_FROM_WIN32(0) is S_OK and a failed step would look
    // successful.
    const struct {
        const char* what;
        std::function<void()> step;
        HRESULT expected;
    } kCases[] = {
        {"succeeds", [] {}, S_OK},
        {"window refused without a display",
         [] { throw std::system_error(1400, std::system_category(), "CreateWindowEx"); },
         HRESULT_FROM_WIN32(1400)},
        {"no quota", [] { throw std::system_error(1816, std::system_category()); },
         static_cast<HRESULT>(0x80070718)},
        {"error code 0", [] { throw std::system_error(0, std::system_category()); }, E_FAIL},
        {"not a system error",
         [] {
             // make_error_code(std::errc) belongs to the generic category. Its number is an errno
             // value, and read as a Win32 code it would name an unrelated error.
             throw std::system_error(
                 std::make_error_code(std::errc::resource_unavailable_try_again));
         },
         E_FAIL},
        {"no memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"any other failure", [] { throw std::runtime_error("x"); }, E_FAIL},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(com::CreationStep("BoundaryTest", "FinalConstruct", c.step), c.expected)
            << c.what;
    }
}

// A dual object over plain IDispatch, to drive CDualObject's life cycle.
struct ProbeControl {
    bool throwInConstructor = false;
    HRESULT finalConstruct = S_OK;
    int alive = 0;
    int finalConstructs = 0;
};
// Global because CreateInstance constructs the Probe itself, leaving a test no other way to steer
// it or to watch it after its destruction.
ProbeControl g_Probe;

class Probe final : public com::CDualObject<Probe, IDispatch, &IID_IDispatch> {
  public:
    static constexpr char kTraceSource[] = "Probe";
    explicit Probe(IUnknown* outer) : CDualObject(outer) {
        // Thrown before alive is raised: a constructor that throws gets no destructor call, so the
        // count would otherwise stay one too high.
        if (g_Probe.throwInConstructor) {
            throw std::bad_alloc();
        }
        ++g_Probe.alive;
    }
    ~Probe() override { --g_Probe.alive; }
    HRESULT FinalConstruct() noexcept {
        ++g_Probe.finalConstructs;
        return g_Probe.finalConstruct;
    }
};

using comtest::Outer;

class DualObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_Probe = ProbeControl{};
        ASSERT_TRUE(com::Module::CanUnload());
    }
    // Runs after the test body, whose local pointers have by then released their references, so a
    // nonzero count means a leaked object or module lock.
    void TearDown() override {
        EXPECT_EQ(g_Probe.alive, 0);
        EXPECT_TRUE(com::Module::CanUnload());
    }
};

TEST_F(DualObjectTest, CreatedObjectAnswersExactlyItsInterfacesAndDiesWithItsLastReference) {
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(Probe::CreateInstance(nullptr, IID_IDispatch, dispatch.PutVoid()), S_OK);
    EXPECT_EQ(g_Probe.alive, 1);
    EXPECT_EQ(g_Probe.finalConstructs, 1);
    EXPECT_FALSE(com::Module::CanUnload());

    ComPtr<IUnknown> unknown;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    ComPtr<IUnknown> again;
    ASSERT_EQ(unknown->QueryInterface(IID_IUnknown, again.PutVoid()), S_OK);
    EXPECT_EQ(unknown.Get(), again.Get()) << "one identity";
    ComPtr<IDispatch> dispatch2;
    ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, dispatch2.PutVoid()), S_OK);
    EXPECT_EQ(dispatch2.Get(), dispatch.Get());

    // A non-null start value, never dereferenced, shows that the failing query itself wrote the
    // null.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // Four references are held here; dropping three must leave the object alive, whichever
    // interface they came through.
    dispatch.Reset();
    unknown.Reset();
    again.Reset();
    EXPECT_EQ(g_Probe.alive, 1);
    dispatch2.Reset();
    EXPECT_EQ(g_Probe.alive, 0);
}

TEST_F(DualObjectTest, FailedFinalConstructionDestroysTheObjectAndReturnsItsHresult) {
    g_Probe.finalConstruct = HRESULT_FROM_WIN32(1400);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(Probe::CreateInstance(nullptr, IID_IDispatch, &object), HRESULT_FROM_WIN32(1400));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(g_Probe.finalConstructs, 1);
    // TearDown: nothing alive, nothing counted.
}

TEST_F(DualObjectTest, FailedConstructionAndQueryLeaveNothingBehind) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(Probe::CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    // The interface is queried after final construction, so even the refused request has run it
    // once.
    EXPECT_EQ(g_Probe.finalConstructs, 1);

    g_Probe.throwInConstructor = true;
    EXPECT_EQ(Probe::CreateInstance(nullptr, IID_IDispatch, &object), E_OUTOFMEMORY);
    EXPECT_EQ(g_Probe.finalConstructs, 1) << "no final construction without an object";
    // throwInConstructor is still set, so E_POINTER instead of E_OUTOFMEMORY shows that the null
    // argument is refused before anything is constructed.
    EXPECT_EQ(Probe::CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
}

TEST_F(DualObjectTest, AggregatedObjectDelegatesItsIdentityAndCountsToTheOuterObject) {
    Outer outer;
    void* object = reinterpret_cast<void*>(1);
    // Under aggregation COM lets the creator ask only for IUnknown, because the outer object needs
    // the inner one's own, non-delegating IUnknown to control its lifetime.
    EXPECT_EQ(Probe::CreateInstance(&outer, IID_IDispatch, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(Probe::CreateInstance(&outer, IID_IUnknown, outer.inner.PutVoid()), S_OK);
    EXPECT_EQ(outer.references, 1u) << "creating the inner object does not count on the outer";

    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
    EXPECT_EQ(outer.references, 2u) << "the inner object's interface counts on the outer";
    ComPtr<IUnknown> identity;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    // The outer count stands at 3 here, one each for itself, dispatch and identity. Both must go
    // before outer.inner, since dispatch points into the inner object.
    identity.Reset();
    dispatch.Reset();
    EXPECT_EQ(outer.references, 1u);

    EXPECT_EQ(g_Probe.alive, 1);
    outer.inner.Reset();
    EXPECT_EQ(g_Probe.alive, 0);
}

TEST(ModuleTest, LocksCountAndAnUnmatchedUnlockChangesNothing) {
    ASSERT_TRUE(com::Module::CanUnload());
    // If this took the count to -1, the first Lock below would only bring it back to 0 and the
    // module would seem unloadable while locked.
    com::Module::Unlock();
    EXPECT_EQ(com::Module::LockCount(), 0);
    com::Module::Lock();
    com::Module::Lock();
    EXPECT_FALSE(com::Module::CanUnload());
    com::Module::Unlock();
    EXPECT_FALSE(com::Module::CanUnload());
    com::Module::Unlock();
    EXPECT_TRUE(com::Module::CanUnload());
}

}  // namespace
