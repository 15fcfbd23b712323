// The device check under Wine, through COM as a POS application goes: the
// check (quorvan-setup check) creates the object from the entry's ProgID in
// the registered QuorvanSO.dll. A healthy single-cable unit on a Wine COM
// port (its scan and weights listed, exit 0); the JSON of a failed check
// against the schema; a class that is not registered and one registered to
// a file that is not there (each named, with regsvr32 as the fix, exit 5); a
// scanner that another process holds (reported, and the holder still gets
// its scan).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/device_entry.h"
#include "platform/process.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/com_server.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/check/child_output.h"
#include "tools/devsim/scale_sim.h"
#include "tools/devsim/single_cable_scanner.h"
#include "tools/devsim/stx_scanner.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        path = "Z:" + path;
    }
    return path;
}

using checktest::Joined;
using checktest::ReadAll;
using checktest::ReadUntil;

std::string Tag(const std::string& name) {
    return name + std::to_string(GetCurrentProcessId());
}

// QuorvanSO.dll registered for the test's lifetime.
struct Registered {
    Registered() { EXPECT_EQ(fixtures::Regsvr32(false), 0u); }
    ~Registered() { fixtures::Regsvr32(true); }
};

// A single-cable unit: its scanner's scan and its scale's weights listed.
TEST(DeviceCheckWine, AHealthySingleCableUnitThroughComShowsItsScanAndWeights) {
    Registered registered;
    fixtures::TestRegistry registry;
    devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
    auto line = std::make_shared<devsim::SerialLine>(options);
    devsim::SingleCableScanner scanner(line);
    devsim::SingleCableScale scale(line);
    scale.SetWeight(1500);
    const std::string scannerName = Tag("UnitScanner");
    const std::string scaleName = Tag("UnitScale");
    registry.SaveEntry(DeviceEntry::Scanner(scannerName, "QS-6000", 0, options.comNumber));
    registry.SaveEntry(DeviceEntry::Scale(scaleName, 0, options.comNumber));

    fixtures::ChildProcess cli(WindowsPath(QSO_SETUP_CLI),
                               {"check", scannerName, scaleName, "--seconds", "3"}, true);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(cli, "checkhealth", lines)) << Joined(lines);
    ASSERT_TRUE(scanner.Scan("012345678905", devsim::Symbology::kUpcA));
    const std::string output = ReadAll(cli, lines);
    EXPECT_EQ(cli.Wait(), 0) << output;
    EXPECT_THAT(output, ContainsRegex("create +ok +Quorvan.Opos.Scanner"));
    EXPECT_THAT(output, ContainsRegex("create +ok +Belvarin.OPOS.Scale"));
    EXPECT_THAT(output, ContainsRegex("scan +UPC-A +012345678905"));
    EXPECT_THAT(output, ContainsRegex("live +ok +1 scans in 3 s"));
    EXPECT_THAT(output, ContainsRegex("weight +1\\.500"));
    EXPECT_THAT(output, ContainsRegex("live +ok +\\d+ weights, 0 reads without a weight"));
    EXPECT_THAT(output, Not(HasSubstr("FAILED\n  cause")));
}

// The JSON of a failed check validated on the host against the schema in
// docs/ (the host's python3 with jsonschema, reached through Wine's Z:).
TEST(DeviceCheckWine, JsonOfAFailedCheckMatchesTheSchema) {
    fixtures::TestRegistry registry;
    const int com = fixtures::NewSimulatedLineOptions().comNumber;
    const std::string name = Tag("JsonLane");
    registry.SaveEntry(
        DeviceEntry::Scanner(name, "QS-2300", 1, com).SetProgId(Tag("QsoCheck.Nothing")));
    fixtures::ChildProcess cli(WindowsPath(QSO_SETUP_CLI),
                               {"check", name, "--seconds", "0", "--json"});
    std::vector<std::string> lines;
    const std::string json = ReadAll(cli, lines);
    EXPECT_EQ(cli.Wait(), 5) << json;
    const std::string file = "/tmp/qso-check-" + std::to_string(GetCurrentProcessId()) + ".json";
    {
        std::ofstream out(WindowsPath(file), std::ios::binary);
        out << json;
    }
    const std::string result = "/tmp/qso-check-" + std::to_string(GetCurrentProcessId()) + ".txt";
    EXPECT_EQ(platform::RunProgram({"/bin/sh", "-c",
                                    "/usr/bin/python3 '" QSO_CHECK_VALIDATOR "' '" QSO_CHECK_SCHEMA
                                    "' '" +
                                        file + "' >'" + result + "' 2>&1"}),
              0);
    std::ifstream in(WindowsPath(result));
    const std::string validated((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(validated, "valid\n" + name + " false create 0 0\n") << json;
    in.close();
    DeleteFileA(WindowsPath(file).c_str());
    DeleteFileA(WindowsPath(result).c_str());
}

// A ProgID and class registered by hand for one case, removed afterwards.
class HandRegisteredClass {
  public:
    HandRegisteredClass(const std::string& progId, const std::string& clsid,
                        const std::string& server)
        : progId_(progId), clsid_(clsid) {
        Set("Software\\Classes\\" + progId + "\\CLSID", clsid);
        Set("Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32", server);
    }
    ~HandRegisteredClass() {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, ("Software\\Classes\\" + progId_).c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, ("Software\\Classes\\CLSID\\" + clsid_).c_str());
    }

  private:
    static void Set(const std::string& key, const std::string& value) {
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(opened);
    }
    std::string progId_;
    std::string clsid_;
};

// The class the entry names cannot be created: the check says which way and
// how to register it.
TEST(DeviceCheckWine, AnUnregisteredClassAndAMissingServerFileAreNamed) {
    fixtures::TestRegistry registry;
    // A port that exists (a pair's channel side), so that the check gets as
    // far as creating the object.
    const int com = fixtures::NewSimulatedLineOptions().comNumber;
    struct Case {
        std::string progId;
        std::string cause;
    };
    const std::string missing =
        "C:\\nowhere" + std::to_string(GetCurrentProcessId()) + "\\QuorvanSO.dll";
    HandRegisteredClass moved(Tag("QsoCheck.Moved"), "{6B1F0E2A-5C3D-4E7F-9A10-2B3C4D5E6F70}",
                              missing);
    for (const Case& c :
         {Case{Tag("QsoCheck.Unregistered"),
               "the class " + Tag("QsoCheck.Unregistered") + " is not registered"},
          Case{Tag("QsoCheck.Moved"), "the class " + Tag("QsoCheck.Moved") + " is registered to " +
                                          missing + ", which does not exist"}}) {
        const std::string name = Tag("Unreg");
        registry.SaveEntry(DeviceEntry::Scanner(name, "QS-2300", 1, com).SetProgId(c.progId));
        fixtures::ChildProcess cli(WindowsPath(QSO_SETUP_CLI), {"check", name, "--seconds", "0"},
                                   true);
        std::vector<std::string> lines;
        const std::string output = ReadAll(cli, lines);
        EXPECT_EQ(cli.Wait(), 5) << output;
        EXPECT_THAT(output, ContainsRegex("create +FAILED")) << output;
        EXPECT_THAT(output, HasSubstr(c.cause)) << output;
        EXPECT_THAT(output, HasSubstr("regsvr32")) << output;
        EXPECT_THAT(output, HasSubstr("--progid Quorvan.Opos.Scanner")) << output;
    }
}

// Another application holds the scanner: the check reports the claim and
// goes on without taking it; the holder then receives its scan.
TEST(DeviceCheckWine, AClaimedScannerIsReportedAndLeftToItsHolder) {
    Registered registered;
    fixtures::TestRegistry registry;
    devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
    auto line = std::make_shared<devsim::SerialLine>(options);
    devsim::SerialScanner device(line);
    const std::string name = Tag("HeldLane");
    registry.SaveEntry(DeviceEntry::Scanner(name, "QS-2300", 1, options.comNumber));

    fixtures::ChildProcess holder(WindowsPath(QSO_POS_CLIENT_COM),
                                  {"--device", name, "--scans", "1", "--idle-timeout", "120000"},
                                  true);
    std::vector<std::string> held;
    ASSERT_TRUE(ReadUntil(holder, "waiting for 1 scans", held)) << Joined(held);

    fixtures::ChildProcess cli(WindowsPath(QSO_SETUP_CLI), {"check", name, "--seconds", "5"}, true);
    std::vector<std::string> lines;
    const std::string output = ReadAll(cli, lines);
    EXPECT_EQ(cli.Wait(), 5) << output;
    EXPECT_THAT(output, ContainsRegex("claim +FAILED +102 OPOS_E_CLAIMED"));
    EXPECT_THAT(output, HasSubstr("cause: claimed by another application"));
    EXPECT_THAT(output, Not(HasSubstr("live ")));

    ASSERT_TRUE(device.Scan("4006381333931", devsim::Symbology::kEan13));
    EXPECT_TRUE(ReadUntil(holder, "4006381333931", held)) << Joined(held);
    EXPECT_EQ(holder.Wait(), 0) << Joined(held);
}

}  // namespace
