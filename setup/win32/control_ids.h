// The control identifiers of the Win32 setup window, for the window and for
// the tests that find its controls (GetDlgItem).
#pragma once

namespace setup::win32 {

enum ControlId : int {
    kHeading = 100,
    kAddMode = 101,
    kRemoveMode = 102,
    kDeviceTypeLabel = 103,
    kDeviceType = 104,
    kDeviceNameLabel = 105,
    kNameField = 106,
    kNameList = 107,
    kSerialPortLabel = 108,
    kPortList = 109,
    kAction = 110,
    kTestSecondsLabel = 111,
    kTestSeconds = 112,
    kTest = 113,
    kCheckOutput = 114,
};

// The window class of the main window.
inline constexpr wchar_t kWindowClass[] = L"QuorvanScannerSetup";

}  // namespace setup::win32
