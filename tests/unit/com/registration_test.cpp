// Registration of QuorvanSO.dll with the system's regsvr32: the keys under
// HKEY_CLASSES_ROOT, registering twice, unregistering (twice), the ProgID keys
// the other bitness shares, the exports and the version information.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "com/QuorvanSO.h"
#include "com/guid_text.h"
#include "com/type_library.h"
#include "platform/win32/unique_hkey.h"
#include "qso_version.h"
#include "tests/fixtures/com_server.h"
#include "tests/fixtures/registry_views.h"

// A narrow string literal as a wide one.
#define QSO_WIDE_TEXT(text) L##text
#define QSO_WIDE(text) QSO_WIDE_TEXT(text)

namespace {

using fixtures::ClassesKeyExists;
using fixtures::ClassesTree;
using fixtures::ClassesValue;
using fixtures::ComServerPath;
using fixtures::Regsvr32;

const std::wstring kClsid = com::GuidText(CLSID_BelvaScanner);
const std::wstring kClassKey = L"CLSID\\" + kClsid;
const std::wstring kLibid = com::GuidText(LIBID_BELVASOLib);

#if defined(_WIN64)
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

// A 32-bit Windows has a single registry view: there is no other bitness
// whose entries unregistering would have to keep.
using fixtures::HasOtherRegistryView;

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(towupper(c));
    }
    return text;
}

// Removes what a test may have left in the other bitness's view.
void DeleteOtherViewClassKey() {
    RegDeleteKeyExW(HKEY_CLASSES_ROOT, (kClassKey + L"\\InprocServer32").c_str(), kOtherView, 0);
    RegDeleteKeyExW(HKEY_CLASSES_ROOT, kClassKey.c_str(), kOtherView, 0);
}

class RegistrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DeleteOtherViewClassKey();
        ASSERT_EQ(Regsvr32(true), 0u) << "start unregistered";
    }
    void TearDown() override {
        DeleteOtherViewClassKey();
        Regsvr32(true);
    }
};

// The library's two classes, as registration writes them.
struct ClassNames {
    const CLSID* clsid;
    const IID* iid;
    const wchar_t* progId;
    const wchar_t* versionedProgId;
    const wchar_t* description;
};
const ClassNames kClasses[] = {
    {&CLSID_BelvaScanner, &IID_IBelvaScanner, L"Quorvan.Opos.Scanner", L"Quorvan.Opos.Scanner.1",
     L"Quorvan OPOS Scanner Class"},
    {&CLSID_BelvaScale, &IID_IBelvaScale, L"Belvarin.OPOS.Scale", L"Belvarin.OPOS.Scale.1",
     L"Belvarin OPOS Scale Class"},
};

TEST_F(RegistrationTest, RegisteringWritesTheClassProgIdAndTypeLibraryEntries) {
    ASSERT_EQ(Regsvr32(false), 0u);

    const std::wstring path = ComServerPath();
    for (const ClassNames& c : kClasses) {
        SCOPED_TRACE(c.progId);
        const std::wstring clsid = com::GuidText(*c.clsid);
        const std::wstring description = c.description;
        const std::vector<std::wstring> expectedClass = {
            L".",
            L"InprocServer32",
            L"InprocServer32|=" + path,
            L"InprocServer32|ThreadingModel=Apartment",
            L"ProgID",
            L"ProgID|=" + std::wstring(c.versionedProgId),
            L"Programmable",
            L"TypeLib",
            L"TypeLib|=" + kLibid,
            L"VersionIndependentProgID",
            L"VersionIndependentProgID|=" + std::wstring(c.progId),
            L"|=" + description,
        };
        std::vector<std::wstring> classTree = ClassesTree(L"CLSID\\" + clsid);
        // The path is the loaded library's: compare it without regard to case.
        for (std::wstring& line : classTree) {
            if (line.rfind(L"InprocServer32|=", 0) == 0) {
                line = L"InprocServer32|=" + (Upper(line.substr(16)) == Upper(path) ? path : line);
            }
        }
        EXPECT_EQ(classTree, expectedClass);

        EXPECT_EQ(
            ClassesTree(c.versionedProgId),
            (std::vector<std::wstring>{L".", L"CLSID", L"CLSID|=" + clsid, L"|=" + description}));
        EXPECT_EQ(ClassesTree(c.progId),
                  (std::vector<std::wstring>{L".", L"CLSID", L"CLSID|=" + clsid, L"CurVer",
                                             L"CurVer|=" + std::wstring(c.versionedProgId),
                                             L"|=" + description}));

        // COM resolves both ProgIDs to the class.
        for (const wchar_t* progId : {c.progId, c.versionedProgId}) {
            CLSID found{};
            ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
            EXPECT_TRUE(IsEqualCLSID(found, *c.clsid)) << progId;
        }
    }

    // The type library: registered for this bitness, named, found by COM.
    EXPECT_TRUE(ClassesKeyExists(com::typelib::RegistrationKey()));
    EXPECT_EQ(ClassesValue(L"TypeLib\\" + kLibid + L"\\1.0"), L"Quorvan 1.0 Type Library");
    BSTR found = nullptr;
    ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_BELVASOLib, 1, 0, 0x409, &found), S_OK);
    EXPECT_EQ(Upper(std::wstring(found, SysStringLen(found))).find(Upper(path)), 0u);
    SysFreeString(found);
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetOfEntries) {
    ASSERT_EQ(Regsvr32(false), 0u);
    const auto classTree = ClassesTree(kClassKey);
    const auto progIdTree = ClassesTree(L"Quorvan.Opos.Scanner");

    // Leftovers of an older registration inside the class key go with it.
    HKEY stale = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, (kClassKey + L"\\LocalServer32").c_str(), &stale),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, (kClassKey + L"\\InprocServer32").c_str(),
                              L"Stale", REG_SZ, L"x", 4),
              ERROR_SUCCESS);

    ASSERT_EQ(Regsvr32(false), 0u);
    EXPECT_EQ(ClassesTree(kClassKey), classTree);
    EXPECT_EQ(ClassesTree(L"Quorvan.Opos.Scanner"), progIdTree);
}

TEST_F(RegistrationTest, UnregisteringRemovesEverythingButTheClsidKeyAndMayBeRepeated) {
    ASSERT_EQ(Regsvr32(false), 0u);
    ASSERT_EQ(Regsvr32(true), 0u);

    for (const ClassNames& c : kClasses) {
        SCOPED_TRACE(c.progId);
        EXPECT_FALSE(ClassesKeyExists(L"CLSID\\" + com::GuidText(*c.clsid)));
        EXPECT_FALSE(ClassesKeyExists(c.progId));
        EXPECT_FALSE(ClassesKeyExists(c.versionedProgId));
        EXPECT_FALSE(ClassesKeyExists(L"Interface\\" + com::GuidText(*c.iid)));
        CLSID clsid{};
        EXPECT_NE(CLSIDFromProgID(c.progId, &clsid), S_OK);
    }
    EXPECT_FALSE(ClassesKeyExists(L"TypeLib\\" + kLibid));
    EXPECT_TRUE(ClassesKeyExists(L"CLSID"));

    // Nothing left to remove is no failure (the type library included).
    EXPECT_EQ(Regsvr32(true), 0u);
    EXPECT_TRUE(ClassesKeyExists(L"CLSID"));
}

// regsvr32 loads the library, calls one entry point and ends the process at
// once, while the library's trace writer thread may still be starting: the
// system ends that thread wherever it is. The process must end all the same
// (it used to spin now and then in the library's static destructors).
TEST_F(RegistrationTest, EveryRegsvr32RunEnds) {
    for (int round = 0; round < 25; ++round) {
        ASSERT_EQ(Regsvr32(false), 0u) << "registering, round " << round;
        ASSERT_EQ(Regsvr32(true), 0u) << "unregistering, round " << round;
    }
}

TEST_F(RegistrationTest, ProgIdKeysStayWhileTheOtherBitnessIsRegistered) {
    if (!HasOtherRegistryView()) {
        GTEST_SKIP() << "32-bit Windows: one registry view, no other bitness";
    }
    ASSERT_EQ(Regsvr32(false), 0u);
    // The other build's class key, in the other view of the registry.
    const std::wstring otherServer = kClassKey + L"\\InprocServer32";
    platform::win32::UniqueHkey other;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, otherServer.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | kOtherView, nullptr, other.Put(), nullptr),
              ERROR_SUCCESS);
    other.Reset();
    ASSERT_FALSE(ClassesTree(kClassKey).empty());

    ASSERT_EQ(Regsvr32(true), 0u);
    EXPECT_FALSE(ClassesKeyExists(kClassKey + L"\\ProgID")) << "this bitness's class key is gone";
    EXPECT_TRUE(ClassesKeyExists(otherServer, kOtherView));
    EXPECT_EQ(ClassesValue(L"Quorvan.Opos.Scanner\\CLSID"), kClsid);
    EXPECT_EQ(ClassesValue(L"Quorvan.Opos.Scanner.1\\CLSID"), kClsid);

    // Once the other build is gone too, so are the ProgID keys.
    DeleteOtherViewClassKey();
    ASSERT_FALSE(ClassesKeyExists(otherServer, kOtherView));
    ASSERT_EQ(Regsvr32(true), 0u);
    EXPECT_FALSE(ClassesKeyExists(L"Quorvan.Opos.Scanner"));
    EXPECT_FALSE(ClassesKeyExists(L"Quorvan.Opos.Scanner.1"));
}

TEST(LibraryFileTest, ExportsTheFourEntryPointsUndecoratedAndStaysLoaded) {
    HMODULE library = LoadLibraryW(ComServerPath().c_str());
    ASSERT_NE(library, nullptr);
    for (const char* name :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
        EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(library, name)), nullptr) << name;
    }
    // The library's threads (the trace writer) cannot end under the loader
    // lock, so the library pins itself: freeing it leaves it loaded.
    FreeLibrary(library);
    EXPECT_EQ(GetModuleHandleW(ComServerPath().c_str()), library);
}

TEST(LibraryFileTest, CarriesTheVersionInformation) {
    const std::wstring path = ComServerPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The numbers of project(VERSION) (qso_version.h).
    const DWORD high = (QSO_VERSION_MAJOR << 16) | QSO_VERSION_MINOR;
    const DWORD low = (QSO_VERSION_PATCH << 16) | QSO_VERSION_TWEAK;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    const struct {
        const wchar_t* name;
        const wchar_t* text;
    } kStrings[] = {
        {L"FileDescription", L"QuorvanSO Module"},
        {L"InternalName", L"QuorvanSO"},
        {L"OriginalFilename", L"QuorvanSO.DLL"},
        {L"ProductName", L"QuorvanSO"},
        {L"FileVersion", QSO_WIDE(QSO_VERSION_RESOURCE_TEXT)},
        {L"ProductVersion", QSO_WIDE(QSO_VERSION_RESOURCE_TEXT)},
    };
    for (const auto& expected : kStrings) {
        wchar_t* text = nullptr;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + expected.name;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << query;
        EXPECT_EQ(std::wstring(text), expected.text) << query;
    }
}

}  // namespace
