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
#include "tests/unit/setup/setup_store.h"
#include "tools/devsim/stx_scanner.h"

namespace {

using namespace std::chrono_literals;
namespace ids = setup::win32;
using setuptest::ScannerKey;
using setuptest::ServiceInfoKey;

constexpr char kTestPort[] = "COM42";  // added to the system's port list by the test
constexpr char kPortListKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr char kPortListValue[] = "\\Device\\QuorvanSetupTest";

std::wstring WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        path = "Z:" + path;
    }
    return std::wstring(path.begin(), path.end());
}

std::string Text(HWND window) {
    char text[1024] = {};
    SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

// The items of a drop-down list (the window keeps UTF-16 text; these are ASCII).
std::vector<std::string> Items(HWND list) {
    std::vector<std::string> items;
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[512] = {};
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        items.emplace_back(text, text + wcslen(text));
    }
    return items;
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The system's serial port list with one port of the test's own.
class TestPort {
  public:
    TestPort() {
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPortListKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr);
        RegSetValueExA(key, kPortListValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(kTestPort),
                       sizeof kTestPort);
        RegCloseKey(key);
    }
    ~TestPort() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPortListKey, 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueA(key, kPortListValue);
            RegCloseKey(key);
        }
    }
};

// The running program and its main window.
class SetupProgram {
  public:
    SetupProgram() {
        std::wstring command = L"\"" + WindowsPath(QSO_SCANNER_SETUP) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const DWORD startError = fixtures::StartProcess([&] {
            return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &info);
        });
        if (startError != 0) {
            ADD_FAILURE() << "ScannerSetup.exe did not start: " << startError;
            return;
        }
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        processId_ = info.dwProcessId;
        WaitFor([this] {
            window_ = FindOwn(ids::kWindowClass, L"Quorvan");
            return window_ != nullptr && IsWindowVisible(window_);
        });
    }
    ~SetupProgram() {
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process_, 1);
            }
            CloseHandle(process_);
        }
    }

    HWND Window() const { return window_; }
    HWND Item(int id) const { return GetDlgItem(window_, id); }

    // A top-level window of the program with this class and title.
    HWND FindOwn(const wchar_t* windowClass, const wchar_t* title) const {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, windowClass, title)) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(found, &owner);
            if (owner == processId_) {
                return found;
            }
        }
        return nullptr;
    }

    void Type(int id, const std::string& text) const {
        for (const char c : text) {
            SendMessageA(Item(id), WM_CHAR, static_cast<unsigned char>(c), 1);
        }
    }
    void Pick(int id, const std::string& item) const {
        const std::wstring wide(item.begin(), item.end());
        SendMessageW(Item(id), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(wide.c_str()));
        SendMessageA(window_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Item(id)));
    }
    // Clicks a button and waits until its action has run (no information box).
    void Click(int id) const { SendMessageA(Item(id), BM_CLICK, 0, 0); }
    // Clicks a button whose action shows an information box; the box's text,
    // after pressing its OK ("" when no box came).
    std::string ClickForMessage(int id) const {
        PostMessageA(Item(id), BM_CLICK, 0, 0);
        HWND box = nullptr;
        if (!WaitFor([&] { return (box = FindOwn(L"#32770", L"Quorvan")) != nullptr; })) {
            return "";
        }
        const std::string text = Text(GetDlgItem(box, 0xFFFF));  // the box's text
        SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        WaitFor([&] { return !IsWindow(box); });
        return text;
    }

    // A screenshot of the window's client area as it is on the display now.
    void Screenshot(const std::string& name) const {
        RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        SendMessageA(window_, WM_NULL, 0, 0);
        // The client area: without a window manager on the display nobody
        // draws the frame.
        RECT frame{};
        GetClientRect(window_, &frame);
        MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&frame), 2);
        const char* directory = std::getenv("QSO_SETUP_ARTIFACTS");
        ASSERT_NE(directory, nullptr);
        const std::string file = std::string(directory) + "/" + name;
        EXPECT_EQ(platform::RunProgram({"/bin/bash", QSO_SCREENSHOT_SCRIPT, file,
                                        std::to_string(frame.left), std::to_string(frame.top),
                                        std::to_string(frame.right - frame.left),
                                        std::to_string(frame.bottom - frame.top)}),
                  0)
            << name;
    }

    // Closes the window; the program's exit code.
    DWORD Close() const {
        PostMessageA(window_, WM_CLOSE, 0, 0);
        DWORD code = 259;
        if (WaitForSingleObject(process_, 30000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process_, &code);
        }
        return code;
    }

  private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    HWND window_ = nullptr;
};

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
    TestPort port;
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
