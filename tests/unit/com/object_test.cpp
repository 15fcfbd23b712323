// QuorvanSO.dll registered and used as COM uses it: creation by ProgID,
// identity and QueryInterface, aggregation, class factory and server locks,
// DllCanUnloadNow, and IDispatch from the registered type library — names,
// DISPIDs, and bad calls answered with the standard DISP_E_* results.
// Needs a display (the object's hidden window is a real top-level window).
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "com/QuorvanSO.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/type_library.h"
#include "com/variant.h"
#include "core/opos_numbers.h"
#include "tests/fixtures/com_server.h"
#include "tests/unit/com/aggregating_outer.h"

namespace {

using com::Bstr;
using com::ComPtr;
using com::Variant;

using DllCanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
using DllGetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The library's own entry points (once COM has loaded it).
template <class Function>
Function Export(const char* name) {
    // GetModuleHandleW neither loads the library nor adds a reference, so this finds it only after
    // an object or factory has been created.
    HMODULE library = GetModuleHandleW(fixtures::ComServerPath().c_str());
    // The result is null both when the library is not loaded and when it has no such export;
    // callers must test it before the call.
    return library == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

HRESULT CanUnloadNow() {
    auto function = Export<DllCanUnloadNowFunction>("DllCanUnloadNow");
    // E_FAIL is neither S_OK nor S_FALSE, so a library that is not loaded cannot pass for either
    // answer.
    return function == nullptr ? E_FAIL : function();
}

// Registration is done once for the whole suite, the COM apartment once per test. A test that
// changes the registration must restore it, because the tests after it rely on it.
class ObjectTest : public ::testing::Test {
  protected:
    // The flag selects unregistering: false registers the library here, true removes it again
    // after the last test.
    static void SetUpTestSuite() { ASSERT_EQ(fixtures::Regsvr32(false), 0u); }
    static void TearDownTestSuite() { fixtures::Regsvr32(true); }

    // Failures are recorded without ending the test, and the pointer returned is then empty.
    // Callers therefore check it with ASSERT_TRUE before they use it.
    ComPtr<IDispatch> Create(const wchar_t* progId = L"Quorvan.Opos.Scanner") {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
        ComPtr<IUnknown> unknown;
        // As the Control Object creates it: any context, IUnknown, then IDispatch.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.PutVoid()),
                  S_OK);
        ComPtr<IDispatch> dispatch;
        if (unknown) {
            // The query takes its own reference. Once the local IUnknown pointer is released on
            // return, the caller's pointer is the only one left, which the unload test counts on.
            EXPECT_EQ(unknown.As(IID_IDispatch, dispatch), S_OK);
        }
        return dispatch;
    }

    // A fixture member outlives the locals of the test body, so the interface pointers held there
    // are released before the apartment is closed.
    fixtures::ComApartment apartment_;
};

TEST_F(ObjectTest, BothProgIdsCreateTheScannerClass) {
    for (const wchar_t* progId : {L"Quorvan.Opos.Scanner", L"Quorvan.Opos.Scanner.1"}) {
        ComPtr<IDispatch> scanner = Create(progId);
        ASSERT_TRUE(scanner) << progId;
        ComPtr<IBelvaScanner> own;
        EXPECT_EQ(scanner.As(IID_IBelvaScanner, own), S_OK) << progId;
        // The object works: its service object version through the vtable.
        LONG version = 0;
        ASSERT_EQ(own->GetPropertyNumber(PIDX_ServiceObjectVersion, &version), S_OK);
        // The number reads as major, minor and build: 1008008 / 1000000 is 1, 1008008 / 1000 %
        // 1000 is 8, and the last three digits are 8, so 1.8.8.
        EXPECT_EQ(version, 1008008) << progId;
    }
}

TEST_F(ObjectTest, AnswersExactlyIUnknownIDispatchAndItsOwnInterface) {
    ComPtr<IDispatch> scanner = Create();
    ASSERT_TRUE(scanner);
    ComPtr<IBelvaScanner> own;
    ASSERT_EQ(scanner.As(IID_IBelvaScanner, own), S_OK);
    EXPECT_EQ(static_cast<IDispatch*>(own.Get()), scanner.Get())
        << "IDispatch and IBelvaScanner are one dual interface";
    // COM compares objects by their IUnknown pointer, so a query for it must give the same address
    // from whichever interface it starts.
    ComPtr<IUnknown> identity1;
    ComPtr<IUnknown> identity2;
    ASSERT_EQ(scanner.As(IID_IUnknown, identity1), S_OK);
    ASSERT_EQ(own.As(IID_IUnknown, identity2), S_OK);
    EXPECT_EQ(identity1.Get(), identity2.Get());

    const IID kOthers[] = {IID_IClassFactory,      IID_IConnectionPointContainer,
                           IID_ISupportErrorInfo,  IID_IProvideClassInfo,
                           IID_IProvideClassInfo2, IID_IOleWindow,
                           IID_IMarshal,           IID_IPersist,
                           IID_IPersistStreamInit, IID_IOleObject,
                           IID_IEnumVARIANT,       IID_NULL};
    for (const IID& other : kOthers) {
        // A non-null start value shows that a refused query really writes null to the out pointer,
        // as COM requires.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(identity1->QueryInterface(other, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(ObjectTest, LibraryCanUnloadOnlyWithoutObjectsFactoriesAndLocks) {
    ComPtr<IDispatch> scanner = Create();
    ASSERT_TRUE(scanner);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    // The second object is created before the first is released, so the count falls from two to
    // one and then to zero.
    ComPtr<IDispatch> second = Create();
    scanner.Reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "one object still lives";
    second.Reset();
    // The count covers the whole library, so this also depends on earlier tests having released
    // all their objects.
    EXPECT_EQ(CanUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_BelvaScanner, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.PutVoid()),
              S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a class factory is held";
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // Releases the factory while its lock stays, so that the lock alone must keep the library in
    // use.
    factory.Reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "a server lock is held";
    ASSERT_EQ(CoGetClassObject(CLSID_BelvaScanner, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.PutVoid()),
              S_OK);
    // The lock is undone through a newly obtained factory, which works because locks are counted
    // for the library and not for each factory pointer.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);

    // COM may now free the library; it stays loaded and works on.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_NE(GetModuleHandleW(fixtures::ComServerPath().c_str()), nullptr);
    EXPECT_TRUE(Create());
}

TEST_F(ObjectTest, ClassObjectOnlyForTheLibrarysClasses) {
    // Export finds entry points only in a loaded library. The object itself is released at the end
    // of the statement, and no reference to it is needed afterwards.
    ASSERT_TRUE(Create());  // loads the library
    auto getClassObject = Export<DllGetClassObjectFunction>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    void* object = reinterpret_cast<void*>(1);
    const CLSID kUnknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(getClassObject(kUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // The class is known but the request goes to its factory, which has no IDispatch. The error
    // therefore differs from that for an unknown class.
    EXPECT_EQ(getClassObject(CLSID_BelvaScanner, IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject(CLSID_BelvaScanner, IID_IClassFactory, factory.PutVoid()), S_OK);
}

using comtest::Outer;

// The outer object owns the inner one through the inner's own IUnknown. Every other interface of
// the inner object passes QueryInterface, AddRef and Release on to the outer.
TEST_F(ObjectTest, CanBeAggregated) {
    Outer outer;
    // When aggregating, only IUnknown may be requested, since the outer needs the inner's private
    // one. A request for IDispatch is refused and creates nothing.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        CoCreateInstance(CLSID_BelvaScanner, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
        CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_BelvaScanner, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               outer.inner.PutVoid()),
              S_OK);

    ComPtr<IBelvaScanner> scanner;
    ASSERT_EQ(outer.QueryInterface(IID_IBelvaScanner, scanner.PutVoid()), S_OK);
    // The outer starts with one reference of its own; the scanner pointer adds the second,
    // although the interface belongs to the inner object.
    EXPECT_EQ(outer.references, 2u);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(scanner.As(IID_IUnknown, identity), S_OK);
    // Asked through the inner object's interface, the identity is still the outer, so a client
    // sees a single object.
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    // This pointer also counts on the outer and must go before the count is compared with 1 below.
    identity.Reset();
    LONG version = 0;
    EXPECT_EQ(scanner->GetPropertyNumber(PIDX_ServiceObjectVersion, &version), S_OK);
    EXPECT_EQ(version, 1008008);
    // Must come before the inner reference is dropped: this pointer leads into the inner object
    // but does not keep it alive, because its references count on the outer.
    scanner.Reset();
    EXPECT_EQ(outer.references, 1u);

    outer.inner.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK) << "the inner object went with its last reference";
}

// The interface's methods in DISPID order.
const wchar_t* const kMethods[] = {
    L"OpenService",       L"CheckHealth",       L"ClaimDevice",        L"ClearInput",
    L"CloseService",      L"COFreezeEvents",    L"DirectIO",           L"GetOpenResult",
    L"ReleaseDevice",     L"GetPropertyNumber", L"GetPropertyString",  L"SetPropertyNumber",
    L"SetPropertyString", L"ResetStatistics",   L"RetrieveStatistics", L"UpdateStatistics",
};

// Looks up one name. The id alone does not show success, so a caller that expects a failure passes
// `result` and checks the HRESULT.
DISPID IdOf(IDispatch& dispatch, const wchar_t* name, HRESULT* result = nullptr) {
    // GetIDsOfNames takes non-const strings but only reads them, hence the cast.
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    const HRESULT hr = dispatch.GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (result != nullptr) {
        *result = hr;
    }
    return id;
}

TEST_F(ObjectTest, DispatchNamesAndTypeInformationComeFromTheTypeLibrary) {
    ComPtr<IDispatch> scanner = Create();
    ASSERT_TRUE(scanner);
    // DISPIDs start at 1 and the table at 0: DISPID 3 is kMethods[2], ClaimDevice.
    for (DISPID expected = 1; expected <= 16; ++expected) {
        HRESULT hr = E_FAIL;
        EXPECT_EQ(IdOf(*scanner.Get(), kMethods[expected - 1], &hr), expected)
            << kMethods[expected - 1];
        EXPECT_EQ(hr, S_OK);
    }
    EXPECT_EQ(IdOf(*scanner.Get(), L"claimdevice"), 3) << "names ignore case";
    // Real method names of the scale class and an event name are among these, so the scanner's
    // names must not mix with those of its neighbours.
    for (const wchar_t* unknown : {L"ReadWeight", L"ZeroScale", L"SOData", L""}) {
        HRESULT hr = S_OK;
        IdOf(*scanner.Get(), unknown, &hr);
        EXPECT_EQ(hr, DISP_E_UNKNOWNNAME) << unknown;
    }
    // A method with its parameter names.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"DirectIO"), const_cast<LPOLESTR>(L"pString"),
                        const_cast<LPOLESTR>(L"Command")};
    DISPID ids[3] = {};
    // The first name is the method and the rest are its parameters, answered with their zero-based
    // positions. In DirectIO(Command, pData, pString) that makes pString 2 and Command 0, whatever
    // the order asked.
    ASSERT_EQ(scanner->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0);
    // The interface id is a reserved argument that must be IID_NULL; the names are the same valid
    // ones as before, so only the id can cause the refusal.
    EXPECT_EQ(scanner->GetIDsOfNames(IID_IDispatch, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);

    UINT count = 0;
    ASSERT_EQ(scanner->GetTypeInfoCount(&count), S_OK);
    // One type description means that index 0 is the only valid one, which is why index 1 is
    // refused at the end.
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(scanner->GetTypeInfo(0, 0, info.Put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IBelvaScanner));
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
    // The attributes belong to the type information and must be handed back to the same object,
    // after their last use.
    info->ReleaseTypeAttr(attributes);
    Bstr documentation;
    // Only the description string is requested; the null arguments skip the name, help context and
    // help file. The string passes to the caller, and Bstr frees it.
    ASSERT_EQ(info->GetDocumentation(7, nullptr, documentation.Address(), nullptr, nullptr), S_OK);
    EXPECT_EQ(documentation.ToWide(), L"method DirectIO");
    EXPECT_EQ(scanner->GetTypeInfo(1, 0, info.Put()), DISP_E_BADINDEX);
}

// One Invoke with the arguments in call order.
struct Call {
    HRESULT hr = E_FAIL;
    Variant result;
    UINT argumentError = 0xFFFF;
};

// Builds the parameter block in reverse, as IDispatch wants it: {command, data, text} becomes
// text, data, command. A by-reference argument keeps its pointer when copied, so what the object
// writes still reaches the caller's variable.
Call Invoke(IDispatch& dispatch, DISPID id, std::vector<VARIANT*> arguments,
            WORD flags = DISPATCH_METHOD) {
    std::vector<VARIANTARG> block;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        block.push_back(**it);  // shallow: the caller's Variants keep ownership
    }
    // With no arguments the pointer is null and the count 0, which is a valid block. The two
    // values must agree.
    DISPPARAMS params{block.empty() ? nullptr : block.data(), nullptr,
                      static_cast<UINT>(block.size()), 0};
    Call call;
    // No EXCEPINFO is requested, so a failure shows only in the HRESULT and, for a bad argument,
    // in the index.
    call.hr = dispatch.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &call.result,
                              nullptr, &call.argumentError);
    return call;
}

TEST_F(ObjectTest, BadDispatchCallsGetTheStandardResults) {
    ComPtr<IDispatch> scanner = Create();
    ASSERT_TRUE(scanner);
    IDispatch& d = *scanner.Get();

    // The table below stores pointers to these four values, so they must live as long as it does.
    Variant number = Variant::Long(5);
    Variant text = Variant::String("abc");
    Variant digits = Variant::String("7");
    Variant object = Variant::Dispatch(scanner.Get());

    // The ids are positions in kMethods counted from 1: 1 is OpenService, 3 ClaimDevice, 4
    // ClearInput and 10 GetPropertyNumber. 99 lies beyond the last, 16.
    const struct {
        const char* what;
        DISPID id;
        std::vector<VARIANT*> arguments;
        HRESULT expected;
    } kCases[] = {
        {"ClaimDevice without its timeout", 3, {}, DISP_E_BADPARAMCOUNT},
        {"ClaimDevice with two arguments", 3, {&number, &number}, DISP_E_BADPARAMCOUNT},
        {"ClearInput with an argument", 4, {&number}, DISP_E_BADPARAMCOUNT},
        {"OpenService with two of three", 1, {&text, &text}, DISP_E_BADPARAMCOUNT},
        {"ClaimDevice with text for the timeout", 3, {&text}, DISP_E_TYPEMISMATCH},
        {"ClaimDevice with an object for the timeout", 3, {&object}, DISP_E_TYPEMISMATCH},
        {"OpenService with a number for the Control Object",
         1,
         {&text, &text, &number},
         DISP_E_TYPEMISMATCH},
        {"GetPropertyNumber with text", 10, {&text}, DISP_E_TYPEMISMATCH},
        {"a DISPID the interface does not have", 99, {}, DISP_E_MEMBERNOTFOUND},
        {"ClaimDevice with digits for the timeout (coerced)", 3, {&digits}, S_OK},
    };
    for (const auto& c : kCases) {
        // Whether text is accepted depends on its content: "abc" cannot become a number and is a
        // type mismatch, while "7" is converted to the timeout 7.
        const Call call = Invoke(d, c.id, c.arguments);
        EXPECT_EQ(call.hr, c.expected) << c.what;
    }

    // The coerced call reached the service object: never opened, it has no
    // claim mutex, so the claim fails as claimed elsewhere.
    const Call claim = Invoke(d, 3, {&digits});
    // Two levels of result: the HRESULT says that the call was delivered, the returned number what
    // the service object made of it. A refused claim is still S_OK here.
    ASSERT_EQ(claim.hr, S_OK);
    EXPECT_EQ(claim.result.vt, VT_I4);
    EXPECT_EQ(claim.result.lVal, OPOS_E_CLAIMED);

    // Calls that are not even well formed.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(d.Invoke(3, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    // Claims one argument but gives no array, so it must be rejected before the argument is read.
    DISPPARAMS missing{nullptr, nullptr, 1, 0};
    EXPECT_EQ(d.Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &missing, nullptr, nullptr, nullptr),
              E_INVALIDARG);
    // ClearInput takes no arguments and the block is valid, which leaves the interface id as the
    // only thing wrong.
    EXPECT_EQ(d.Invoke(4, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(ObjectTest, InOutArgumentsTravelByReference) {
    ComPtr<IDispatch> scanner = Create();
    ASSERT_TRUE(scanner);
    // RetrieveStatistics' pString is [in, out]: a BSTR by reference, which
    // the object may replace (an unclaimed device leaves it as it is).
    Bstr statistics = Bstr::FromString("HoursPoweredCount");
    // The VARIANT carries only the address. `statistics` stays the owner and frees whatever string
    // is there at the end, replaced or not.
    Variant reference = Variant::BstrRef(statistics.Address());
    const Call call = Invoke(*scanner.Get(), 15, {&reference});
    ASSERT_EQ(call.hr, S_OK);
    EXPECT_EQ(call.result.vt, VT_I4);
    EXPECT_EQ(call.result.lVal, OPOS_E_NOTCLAIMED);
    EXPECT_NE(statistics.Get(), nullptr);

    // DirectIO: pData and pString by reference.
    LONG data = 5;
    Bstr text = Bstr::FromString("x");
    Variant command = Variant::Long(1);
    Variant dataReference = Variant::LongRef(&data);
    Variant textReference = Variant::BstrRef(text.Address());
    // Given in call order; Invoke reverses them. The command goes by value, the other two as
    // addresses of the locals above.
    const Call direct = Invoke(*scanner.Get(), 7, {&command, &dataReference, &textReference});
    ASSERT_EQ(direct.hr, S_OK);
    EXPECT_EQ(direct.result.lVal, OPOS_E_ILLEGAL) << "DirectIO needs an enabled device";
}

TEST_F(ObjectTest, WithoutTheRegisteredTypeLibraryDispatchFailsButTheVtableWorks) {
    // Removes only the type library's registration. The class entries stay, so creating the object
    // below still succeeds.
    ASSERT_EQ(UnRegisterTypeLib(LIBID_BELVASOLib, 1, 0, 0x409, com::typelib::kSysKind), S_OK);
    ComPtr<IDispatch> scanner = Create();
    ASSERT_TRUE(scanner);
    HRESULT hr = S_OK;
    IdOf(*scanner.Get(), L"ClaimDevice", &hr);
    // Names, type information and Invoke all depend on the registered library, so the three fail
    // with the same code.
    EXPECT_EQ(hr, TYPE_E_LIBNOTREGISTERED);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(scanner->GetTypeInfo(0, 0, info.Put()), TYPE_E_LIBNOTREGISTERED);
    Variant digits = Variant::Long(7);
    EXPECT_EQ(Invoke(*scanner.Get(), 3, {&digits}).hr, TYPE_E_LIBNOTREGISTERED);

    ComPtr<IBelvaScanner> own;
    ASSERT_EQ(scanner.As(IID_IBelvaScanner, own), S_OK);
    LONG rc = 0;
    // A vtable call needs no type information. The refused claim arrives in `rc`, with the same
    // code that the dispatch call gives when the library is registered.
    EXPECT_EQ(own->ClaimDevice(7, &rc), S_OK);
    EXPECT_EQ(rc, OPOS_E_CLAIMED);

    // Both pointers go first, so that the check after registering again uses a new object and not
    // the one that met the missing library.
    scanner.Reset();
    own.Reset();
    // Restores the registration for the tests that follow.
    ASSERT_EQ(fixtures::Regsvr32(false), 0u);
    scanner = Create();
    EXPECT_EQ(IdOf(*scanner.Get(), L"ClaimDevice"), 3);
}

// ---- the scale class

TEST_F(ObjectTest, BothProgIdsCreateTheScaleClass) {
    for (const wchar_t* progId : {L"Belvarin.OPOS.Scale", L"Belvarin.OPOS.Scale.1"}) {
        ComPtr<IDispatch> scale = Create(progId);
        ASSERT_TRUE(scale) << progId;
        ComPtr<IBelvaScale> own;
        ASSERT_EQ(scale.As(IID_IBelvaScale, own), S_OK) << progId;
        EXPECT_EQ(static_cast<IDispatch*>(own.Get()), scale.Get());
        ComPtr<IBelvaScanner> scanner;
        // The two classes share most method names but not their interfaces; a scale must not pass
        // for a scanner.
        EXPECT_EQ(scale.As(IID_IBelvaScanner, scanner), E_NOINTERFACE);
        LONG version = 0;
        ASSERT_EQ(own->GetPropertyNumber(PIDX_ServiceObjectVersion, &version), S_OK);
        // Read as above, 1008003 is 1.8.3: the same major and minor release as the scanner, with a
        // build number of its own.
        EXPECT_EQ(version, 1008003) << progId;
    }
}

// The scale's interface in DISPID order.
const wchar_t* const kScaleMethods[] = {
    L"OpenService",        L"CheckHealth",       L"ClaimDevice",       L"ClearInput",
    L"CloseService",       L"COFreezeEvents",    L"DirectIO",          L"GetOpenResult",
    L"ReleaseDevice",      L"GetPropertyNumber", L"GetPropertyString", L"SetPropertyNumber",
    L"SetPropertyString",  L"DisplayText",       L"ReadWeight",        L"ZeroScale",
    L"GetSalesPrice",      L"GetUnitPrice",      L"SetUnitPrice",      L"ResetStatistics",
    L"RetrieveStatistics", L"UpdateStatistics",
};

// Names and DISPIDs, prices as CURRENCY, ReadWeight's weight by reference.
TEST_F(ObjectTest, TheScalesDispatchInterface) {
    ComPtr<IDispatch> scale = Create(L"Belvarin.OPOS.Scale");
    ASSERT_TRUE(scale);
    IDispatch& d = *scale.Get();
    // Up to 13 the ids match the scanner's, then they part: 14 is DisplayText here but
    // ResetStatistics there. An id found on one class must not be used on the other.
    for (DISPID expected = 1; expected <= 22; ++expected) {
        HRESULT hr = E_FAIL;
        EXPECT_EQ(IdOf(d, kScaleMethods[expected - 1], &hr), expected)
            << kScaleMethods[expected - 1];
        EXPECT_EQ(hr, S_OK);
    }
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(d.GetTypeInfo(0, 0, info.Put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IBelvaScale));
    info->ReleaseTypeAttr(attributes);
    Bstr documentation;
    ASSERT_EQ(info->GetDocumentation(15, nullptr, documentation.Address(), nullptr, nullptr), S_OK);
    EXPECT_EQ(documentation.ToWide(), L"method ReadWeight");

    // 17 is GetSalesPrice. Before any weighing it returns zero, still typed as CURRENCY and not as
    // a plain number.
    const Call price = Invoke(d, 17, {});
    ASSERT_EQ(price.hr, S_OK);
    EXPECT_EQ(price.result.vt, VT_CY);
    EXPECT_EQ(price.result.cyVal.int64, 0);
    Variant unitPrice;
    unitPrice.vt = VT_CY;
    // CURRENCY is an integer scaled by 10000, so 19990 / 10000 is 1.9990.
    unitPrice.cyVal.int64 = 19990;  // 1.9990
    // The HRESULT is S_OK even though the price is refused. The refusal can be read only from the
    // ResultCode property, so that must be the next call.
    ASSERT_EQ(Invoke(d, 19, {&unitPrice}).hr, S_OK);
    Variant resultCode = Variant::Long(PIDX_ResultCode);
    EXPECT_EQ(Invoke(d, 10, {&resultCode}).result.lVal, OPOS_E_ILLEGAL) << "SetUnitPrice refused";
    Variant five = Variant::Long(5);  // a long, coerced to CURRENCY
    // Only the conversion is checked here: the long 5 becomes the CURRENCY 5.0000, stored as
    // 50000, and the call is delivered.
    EXPECT_EQ(Invoke(d, 19, {&five}).hr, S_OK);

    // ReadWeight(pData [in, out], Timeout): before the claim, 103 and the
    // weight left as it was.
    LONG weight = 77;
    Variant weightReference = Variant::LongRef(&weight);
    Variant timeout = Variant::Long(100);
    // The weight goes by reference and the timeout by value. The start value of 77 would reveal
    // any write by the refused call.
    const Call read = Invoke(d, 15, {&weightReference, &timeout});
    ASSERT_EQ(read.hr, S_OK);
    EXPECT_EQ(read.result.lVal, OPOS_E_NOTCLAIMED);
    EXPECT_EQ(weight, 77);
    Variant text = Variant::String("1.99");
    // 14 is DisplayText, which reports its refusal directly as its return value, unlike
    // SetUnitPrice.
    EXPECT_EQ(Invoke(d, 14, {&text}).result.lVal, OPOS_E_ILLEGAL) << "DisplayText";
}

}  // namespace
