// ScannerSetup.exe driven as a person would, for the suites that use its
// window under Wine (on the display of the test run, Xvfb): the program
// started and its window found, controls found by their identifiers, a name
// typed character by character, list items picked, buttons clicked,
// information boxes read and closed, screenshots. The suite defines
// QSO_SCANNER_SETUP (the program) and QSO_SCREENSHOT_SCRIPT.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "setup/win32/control_ids.h"
#include "tests/fixtures/start_process.h"

namespace setuptest {

using namespace std::chrono_literals;
namespace ids = setup::win32;

inline constexpr char kPortListKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
inline constexpr char kPortListValue[] = "\\Device\\QuorvanSetupTest";

inline std::wstring WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        path = "Z:" + path;
    }
    return std::wstring(path.begin(), path.end());
}

inline std::string Text(HWND window) {
    char text[1024] = {};
    SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

// The items of a drop-down list (the window keeps UTF-16 text; these are ASCII).
inline std::vector<std::string> Items(HWND list) {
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
    explicit TestPort(std::string name) : name_(std::move(name)) {
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPortListKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr);
        RegSetValueExA(key, kPortListValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name_.c_str()),
                       static_cast<DWORD>(name_.size() + 1));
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
    TestPort(const TestPort&) = delete;
    TestPort& operator=(const TestPort&) = delete;

  private:
    std::string name_;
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

}  // namespace setuptest
