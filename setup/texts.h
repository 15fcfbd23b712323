// The texts of the setup tool, shared by its two windows and its command line.
#pragma once

namespace setup::texts {

inline constexpr char WindowTitle[] = "Quorvan";  // also the title of every information box
inline constexpr char Heading[] = "Quorvan Opos Configuration";
inline constexpr char AddDevice[] = "Add Device";        // a mode, and the button in that mode
inline constexpr char RemoveDevice[] = "Remove Device";  // likewise
inline constexpr char DeviceTypeLabel[] = "Device Type:";
inline constexpr char DeviceType[] = "Scanner";
inline constexpr char DeviceNameLabel[] = "Device Name:";
inline constexpr char SerialPortLabel[] = "Serial Port:";

// The device check beside the action button: it tests the chosen entry
// (the name list's in Remove mode, the name field's in Add mode) and shows
// the steps, the live scans and weights and the diagnosis in the window.
inline constexpr char TestDevice[] = "Test";
inline constexpr char TestSecondsLabel[] = "seconds:";
inline constexpr int TestSecondsDefault = 10;
inline constexpr char ChooseDeviceToTest[] = "Please enter or choose the device to test!";
// The window's client size once the check's results are shown.
inline constexpr int TestWindowWidth = 640;
inline constexpr int TestWindowHeight = 480;

// The information boxes.
inline constexpr char EnterName[] = "Please enter the device name!";
inline constexpr char SelectPort[] = "Please select a device!";

// The window's initial client size, in pixels at 96 dots per inch.
inline constexpr int WindowWidth = 427;
inline constexpr int WindowHeight = 176;
// The heading's font size, in points (bold).
inline constexpr int HeadingPoints = 15;

// The icon, a file beside the program.
inline constexpr char IconFile[] = "ScannerSetup.ico";

}  // namespace setup::texts
