// ScannerSetup.exe driven as a person would, through its real window under
// Wine (on the display of the test run, Xvfb): the controls are found by
// their identifiers, a name is typed character by character, a port and a
// name are picked from the lists, the buttons are clicked, the information
// boxes are read and closed; what the window wrote is read from the
// registry's 32-bit view, where the 32-bit service object reads. A
// screenshot of each mode, and of a device test with a scan shown, is kept
// in $QSO_SETUP_ARTIFACTS.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config/device_entry.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "setup/win32/control_ids.h"
#include "tests/fixtures/com_server.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/start_process.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/setup/setup_program.h"
#include "tests/unit/setup/setup_store.h"
#include "tools/devsim/stx_scanner.h"

namespace {

using namespace std::chrono_literals;
using namespace setuptest;
using setuptest::ScannerKey;
using setuptest::ServiceInfoKey;

constexpr char kTestPort[] = "COM42";  // added to the system's port list by the test

int Scaled(int pixels) {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return MulDiv(pixels, dpi, 96);
}

// The icon file beside the program is one the system loads, at both sizes.
TEST(ScannerSetupWindow, TheIconBesideTheProgramLoads) {
    std::wstring file = WindowsPath(QSO_SCANNER_SETUP);
    file = file.substr(0, file.find_last_of(L'\\') + 1) + L"ScannerSetup.ico";
    for (const int size : {16, 32, 48}) {
        const auto icon = static_cast<HICON>(
            LoadImageW(nullptr, file.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
        EXPECT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST(ScannerSetupWindow, AddThenRemoveThroughTheControls) {
    setuptest::SetupStore store;
    TestPort port(kTestPort);
    SetupProgram program;
    ASSERT_NE(program.Window(), nullptr) << "no window titled \"Quorvan\"";

    // The window as it opens: Add mode, the port list filled.
    RECT client{};
    GetClientRect(program.Window(), &client);
    EXPECT_EQ(client.right, Scaled(427));
    EXPECT_EQ(client.bottom, Scaled(176));
    EXPECT_EQ(Text(program.Item(ids::kHeading)), "Quorvan Opos Configuration");
    EXPECT_EQ(Text(program.Item(ids::kAddMode)), "Add Device");
    EXPECT_EQ(Text(program.Item(ids::kRemoveMode)), "Remove Device");
    EXPECT_EQ(SendMessageA(program.Item(ids::kAddMode), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(Text(program.Item(ids::kDeviceTypeLabel)), "Device Type:");
    EXPECT_EQ(Text(program.Item(ids::kDeviceType)), "Scanner");
    EXPECT_EQ(Text(program.Item(ids::kDeviceNameLabel)), "Device Name:");
    EXPECT_EQ(Text(program.Item(ids::kSerialPortLabel)), "Serial Port:");
    EXPECT_EQ(Text(program.Item(ids::kAction)), "Add Device");
    EXPECT_TRUE(IsWindowVisible(program.Item(ids::kNameField)));
    EXPECT_FALSE(IsWindowVisible(program.Item(ids::kNameList)));
    EXPECT_TRUE(IsWindowEnabled(program.Item(ids::kPortList)));
    const std::vector<std::string> ports = Items(program.Item(ids::kPortList));
    ASSERT_NE(std::find(ports.begin(), ports.end(), kTestPort), ports.end())
        << ports.size() << " ports, the first " << (ports.empty() ? "" : ports[0]);

    // The guards, and a refused name: a box each, nothing written.
    EXPECT_EQ(program.ClickForMessage(ids::kAction), "Please enter the device name!");
    program.Type(ids::kNameField, "Lane\\7");
    EXPECT_EQ(program.ClickForMessage(ids::kAction),
              "The device name must not contain a backslash (\\).");
    EXPECT_FALSE(store.KeyExists(ScannerKey("Lane")));
    SetWindowTextA(program.Item(ids::kNameField), "");

    // Add "Lane 7" on the test's port.
    program.Type(ids::kNameField, "Lane 7");
    program.Pick(ids::kPortList, kTestPort);
    program.Screenshot("scanner-setup-win32-add.png");
    program.Click(ids::kAction);
    EXPECT_EQ(store.Value(ScannerKey("Lane 7"), ""), "Quorvan.Opos.Scanner");
    EXPECT_EQ(store.Value(ScannerKey("Lane 7"), "Serial Port"), "42");
    EXPECT_EQ(store.Value(ScannerKey("Lane 7"), "MODEL"), "7200");
    EXPECT_EQ(store.Value(ServiceInfoKey("quorvan"), "VendorEnforcement"), "quorvan");
    if (setuptest::SetupStore::HasOtherView()) {
        EXPECT_FALSE(store.InOtherView(ScannerKey("Lane 7")));
    }
    EXPECT_EQ(Text(program.Item(ids::kNameField)), "");        // cleared
    EXPECT_EQ(Text(program.Item(ids::kPortList)), kTestPort);  // the choice stays

    // Remove mode: the name list, the port list disabled.
    program.Click(ids::kRemoveMode);
    EXPECT_EQ(Text(program.Item(ids::kAction)), "Remove Device");
    EXPECT_TRUE(IsWindowVisible(program.Item(ids::kNameList)));
    EXPECT_FALSE(IsWindowVisible(program.Item(ids::kNameField)));
    EXPECT_FALSE(IsWindowEnabled(program.Item(ids::kPortList)));
    EXPECT_EQ(Items(program.Item(ids::kNameList)), std::vector<std::string>{"Lane 7"});
    program.Pick(ids::kNameList, "Lane 7");
    program.Screenshot("scanner-setup-win32-remove.png");
    program.Click(ids::kAction);
    EXPECT_FALSE(store.KeyExists(ScannerKey("Lane 7")));
    EXPECT_TRUE(Items(program.Item(ids::kNameList)).empty());
    // With the list empty the button does nothing (no box: the click returns).
    program.Click(ids::kAction);
    EXPECT_EQ(program.FindOwn(L"#32770", L"Quorvan"), nullptr);

    // Back to Add mode.
    program.Click(ids::kAddMode);
    EXPECT_EQ(Text(program.Item(ids::kAction)), "Add Device");
    EXPECT_TRUE(IsWindowVisible(program.Item(ids::kNameField)));
    EXPECT_EQ(program.Close(), 0u);
}

// The whole text of a control, however long.
std::string LongText(HWND window) {
    const LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// "Test" runs the device check on the named entry through the registered
// QuorvanSO.dll: the steps, the scan made during the live part and the
// verdict appear in the window, which keeps a screenshot with the scan shown.
TEST(ScannerSetupWindow, TheTestButtonShowsTheStepsAndAScan) {
    ASSERT_EQ(fixtures::Regsvr32(false), 0u);
    // The entry in the view of this build's bitness, which the window's check
    // reads (the COM object it creates is of that bitness).
    platform::registry::UseView(sizeof(void*) == 8 ? platform::registry::View::k64Bit
                                                   : platform::registry::View::k32Bit);
    fixtures::TestRegistry registry;
    devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
    auto line = std::make_shared<devsim::SerialLine>(options);
    devsim::SerialScanner device(line);
    const std::string name = "TestLane" + std::to_string(GetCurrentProcessId());
    registry.SaveEntry(DeviceEntry::Scanner(name, "QS-2300", 1, options.comNumber));

    SetupProgram program;
    ASSERT_NE(program.Window(), nullptr) << "no window titled \"Quorvan\"";
    EXPECT_EQ(Text(program.Item(ids::kTest)), "Test");
    EXPECT_FALSE(IsWindowVisible(program.Item(ids::kCheckOutput)));
    program.Type(ids::kNameField, name);
    SetWindowTextA(program.Item(ids::kTestSeconds), "3");
    PostMessageA(program.Item(ids::kTest), BM_CLICK, 0, 0);  // the check runs for seconds
    const HWND output = program.Item(ids::kCheckOutput);
    ASSERT_TRUE(
        WaitFor([&] { return LongText(output).find("checkhealth") != std::string::npos; }, 60s))
        << LongText(output);
    ASSERT_TRUE(device.Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(program.Item(ids::kTest)) != FALSE; }, 60s))
        << LongText(output);
    const std::string text = LongText(output);
    EXPECT_TRUE(IsWindowVisible(output));
    EXPECT_NE(text.find("create       ok     Quorvan.Opos.Scanner"), std::string::npos) << text;
    EXPECT_NE(text.find("scan    UPC-A  012345678905"), std::string::npos) << text;
    EXPECT_NE(text.find("live         ok     1 scans in 3 s"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n  works"), std::string::npos) << text;
    program.Screenshot("scanner-setup-win32-test.png");
    EXPECT_EQ(program.Close(), 0u);
    fixtures::Regsvr32(true);
}

}  // namespace
