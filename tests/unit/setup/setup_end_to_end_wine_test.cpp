// Under Wine: an entry written by quorvan-setup.exe is opened through a
// Control Object that works as the standard one (tests/unit/com/) from the
// registered QuorvanSO.dll, with a simulated scanner on a Wine COM port, and
// a scan arrives. The service object reads the registry view of its own
// bitness; quorvan-setup, without --registry-view, writes the 32-bit view and,
// with our 64-bit server registered (as here in the 64-bit build), the 64-bit
// one too.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "config/registry_names.h"
#include "core/opos_numbers.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/com_server.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/unit/com/dispatch_control_object.h"
#include "tests/unit/com/opos_control_object.h"
#include "tools/devsim/stx_scanner.h"

namespace {

using namespace std::chrono_literals;

std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        path = "Z:" + path;
    }
    return path;
}

// Values of this process's registry view put back as they were when it goes:
// quorvan-setup writes the vendor settings, which other suites of the prefix
// also set.
class RestoredValues {
  public:
    RestoredValues(std::string key, std::initializer_list<const char*> names)
        : key_(std::move(key)) {
        for (const char* name : names) {
            saved_.push_back({name, Read(name)});
        }
    }
    ~RestoredValues() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_SET_VALUE, &key) !=
            ERROR_SUCCESS) {
            return;
        }
        for (const auto& [name, value] : saved_) {
            if (value) {
                RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(value->c_str()),
                               static_cast<DWORD>(value->size() + 1));
            } else {
                RegDeleteValueA(key, name.c_str());
            }
        }
        RegCloseKey(key);
    }

  private:
    std::optional<std::string> Read(const std::string& name) const {
        char data[2048];
        DWORD size = sizeof data;
        if (RegGetValueA(HKEY_LOCAL_MACHINE, key_.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr,
                         data, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::string(data);
    }
    std::string key_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Where the entry is, in either view, to tell a failed open apart from a lost
// entry when this test fails.
std::string EntryViews(const std::string& name) {
    const std::string key =
        std::string(RegistryKeys::DeviceEntryPrefix) + RegistryKeys::Scanner + "\\" + name;
    std::string text = "entry " + key + ":";
    for (const auto& [view, label] :
         {std::pair<REGSAM, const char*>{KEY_WOW64_64KEY, " 64-bit view "},
          {KEY_WOW64_32KEY, ", 32-bit view "}}) {
        HKEY opened = nullptr;
        const LONG result =
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened);
        text += label + std::string(result == ERROR_SUCCESS ? "present" : "absent");
        if (opened != nullptr) {
            RegCloseKey(opened);
        }
    }
    return text;
}

int RunSetup(const std::vector<std::string>& arguments) {
    fixtures::ChildProcess program(WindowsPath(QSO_SETUP_CLI), arguments, true);
    std::string line;
    while (program.ReadLine(line)) {
        std::printf("quorvan-setup: %s\n", line.c_str());
    }
    return program.Wait();
}

TEST(SetupEndToEndWine, AnEntryWrittenByQuorvanSetupIsOpenedAndAScanArrives) {
    ASSERT_EQ(fixtures::Regsvr32(false), 0u);
    fixtures::ComApartment apartment;
    const RestoredValues vendor(
        std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey,
        {"LOGVERBOSITY", "VendorEnforcement"});
    const std::string name = "QsoSetupLane" + std::to_string(GetCurrentProcessId());

    devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
    auto line = std::make_shared<devsim::SerialLine>(options);
    devsim::SerialScanner device(line);
    ASSERT_EQ(RunSetup({"add", name, "--port", std::to_string(options.comNumber)}), 0);

    comtest::DispatchControlObject events;
    events.Forget(L"SOOutputComplete");
    comtest::OposControlObject co;
    const auto opened = co.Open(L"Scanner", std::wstring(name.begin(), name.end()), events.Get());
    ASSERT_EQ(opened.hr, S_OK) << EntryViews(name);
    ASSERT_EQ(opened.openServiceResult, OPOS_SUCCESS);
    ASSERT_EQ(co.ClaimDevice(1000), OPOS_SUCCESS);
    ASSERT_EQ(co.SetNumber(PIDXScan_DecodeData, 1), OPOS_SUCCESS);
    ASSERT_EQ(co.SetNumber(PIDX_DeviceEnabled, 1), OPOS_SUCCESS);
    ASSERT_EQ(co.SetNumber(PIDX_DataEventEnabled, 1), OPOS_SUCCESS);
    ASSERT_TRUE(line->WaitForDriverOpen(true, 20s));

    ASSERT_TRUE(device.Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(fixtures::PumpUntil([&] { return !events.Fired().empty(); }));
    EXPECT_EQ(events.Fired()[0].method, "SOData");
    EXPECT_EQ(co.GetString(PIDXScan_ScanDataLabel), "012345678905");
    EXPECT_EQ(co.GetNumber(PIDXScan_ScanDataType), SCAN_SDT_UPCA);
    EXPECT_EQ(co.ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(co.CloseService(), OPOS_SUCCESS);

    EXPECT_EQ(RunSetup({"remove", name}), 0);
    fixtures::Regsvr32(true);
}

}  // namespace
