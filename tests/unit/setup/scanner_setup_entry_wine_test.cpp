// Under Wine: a scanner entry added in ScannerSetup.exe, through its window,
// is opened by a Control Object that works as the standard one
// (tests/unit/com/) from the registered QuorvanSO.dll of this build, and a
// scan from the simulated scanner arrives; removed in the window, the entry
// is gone from every registry view. The Control Object and the service
// object it creates are of this build's bitness: the 64-bit build checks
// that the window, with our 64-bit server registered, writes the 64-bit view
// too (and the 32-bit one, which it reads back as the 32-bit service object
// does); the 32-bit build (the 32-bit lane) that a 32-bit application finds
// the entry.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "core/opos_numbers.h"
#include "tests/fixtures/com_server.h"
#include "tests/fixtures/pump.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/unit/com/dispatch_control_object.h"
#include "tests/unit/com/opos_control_object.h"
#include "tests/unit/setup/setup_program.h"
#include "tests/unit/setup/setup_store.h"
#include "tools/devsim/stx_scanner.h"

namespace {

using namespace std::chrono_literals;
using namespace setuptest;

TEST(ScannerSetupEntry, AnEntryAddedInTheWindowIsOpenedAndAScanArrives) {
    SetupStore store;  // unregisters the library first, so register after it
    const SetupStore::RegisteredServer server;
    ASSERT_TRUE(server.Registered());
    fixtures::ComApartment apartment;

    devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
    auto line = std::make_shared<devsim::SerialLine>(options);
    devsim::SerialScanner device(line);
    const std::string port = "COM" + std::to_string(options.comNumber);
    const TestPort listed(port);
    const std::string name = "Lane " + std::to_string(GetCurrentProcessId());

    {
        SetupProgram program;
        ASSERT_NE(program.Window(), nullptr) << "no window titled \"Quorvan\"";
        program.Type(ids::kNameField, name);
        program.Pick(ids::kPortList, port);
        ASSERT_EQ(Text(program.Item(ids::kPortList)), port);
        program.Click(ids::kAction);
        EXPECT_EQ(program.Close(), 0u);
    }
    const bool both = SetupStore::HasOtherView() && SetupStore::ServerIs64Bit();
    EXPECT_EQ(store.Value(ScannerKey(name), "Serial Port"), std::to_string(options.comNumber));
    if (SetupStore::HasOtherView()) {
        EXPECT_EQ(store.InOtherView(ScannerKey(name)), both);
    }
    if (both) {
        // What the 32-bit service object reads in its view (the one this
        // process uses, SetupStore): the entry as the 64-bit one opens it.
        COposRegistry registry(RegistryKeys::Scanner, name);
        EXPECT_EQ(registry.DeviceNumberOr(RegistryValues::SerialPort, -1), options.comNumber);
        EXPECT_EQ(registry.DeviceNumberOr(RegistryValues::ScannerVersion, -1), 1);
    }

    comtest::DispatchControlObject events;
    events.Forget(L"SOOutputComplete");
    {
        comtest::OposControlObject co;
        const auto opened =
            co.Open(L"Scanner", std::wstring(name.begin(), name.end()), events.Get());
        ASSERT_EQ(opened.hr, S_OK);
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
        EXPECT_EQ(co.ReleaseDevice(), OPOS_SUCCESS);
        EXPECT_EQ(co.CloseService(), OPOS_SUCCESS);
    }

    SetupProgram program;
    ASSERT_NE(program.Window(), nullptr);
    program.Click(ids::kRemoveMode);
    EXPECT_EQ(Items(program.Item(ids::kNameList)), std::vector<std::string>{name});
    program.Pick(ids::kNameList, name);
    program.Click(ids::kAction);
    EXPECT_TRUE(Items(program.Item(ids::kNameList)).empty());
    EXPECT_EQ(program.Close(), 0u);
    EXPECT_FALSE(store.KeyExists(ScannerKey(name)));
    if (SetupStore::HasOtherView()) {
        EXPECT_FALSE(store.InOtherView(ScannerKey(name)));
    }
}

}  // namespace
