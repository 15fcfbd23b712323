// The Vigilix remote-management texts of both service objects: device
// management data made ready for the report channel, the notices on that
// channel, and the progress texts of the "c" and "o" commands on the service
// channel. The scanner and the scale format and frame these the same way.
//
// Pure functions and constants; any thread.
#pragma once

#include <string>

// Step 3 of handling management data: acceptable when it holds the byte 0x01
// and is at least 3 bytes long, or holds no 0x01 and is not empty.
bool IsAcceptableVGXData(const std::string& data);

// Drops the bytes 00 02 06 0B 10 15 and 2E ('.'); puts 0x01 in front when the
// data holds no 0x01 and appends 0x03 when it holds no 0x03. The result
// holds no dropped byte and at most two bytes more than `data`.
std::string FormatVGXData(const std::string& data);

// Puts the tag "BLVR" into formatted data (FormatVGXData's result) where the
// tool expects it, the first rule that applies:
//  - the text holds "BLVR": unchanged;
//  - it holds "AL": the 6 characters from position 1 (after the leading 0x01;
//    counted from 0) become "BLVRAL";
//  - it holds "ES@": the 7 characters from position 1 become "BLVRES@";
//  - it holds "BC": the 6 characters from position 1 become "BLVRBC";
//  - else "BLVR" goes right after the last 0x01 that is not the last byte;
//    without such a 0x01 the text is unchanged.
// A text shorter than the characters to replace has the rest replaced
// (0x01 "AL" 0x03 becomes 0x01 "BLVRAL"); nothing is read outside the text.
std::string AddVGXHeader(const std::string& formatted);

// A notice on the report channel: 0x05, the text, 0x05.
std::string VGXNotice(const std::string& text);

namespace vgxtext {
// Notices (wrapped by VGXNotice).
inline constexpr char kReleaseInterface[] = "Release Interface";  // about to use the device
inline constexpr char kDestroyInterface[] = "Destroy Interface";  // done with the device

// Progress on the service channel; "\n\r" is line feed then carriage return.
inline constexpr char kCloseRequestSeen[] =
    "\n\r Vigilix detected request for closing communications...\n\r";
inline constexpr char kClosingPorts[] = " Vigilix is closing device ports...\n\r";
inline constexpr char kReleasingMutex[] =
    " Vigilix is releasing mutex that grants exclusive device access...\n\r";
inline constexpr char kWaitingForRelease[] = " Vigilix is waiting for device release...\n\r";
// The scale's text in place of kWaitingForRelease after it released its mutex ("c").
inline constexpr char kScaleWaitingForReleaseCompletion[] =
    " Vigilix is waiting for completion of device release...\n\r";
inline constexpr char kCloseSucceeded[] = " Vigilix succeeded closing device ports \n\r";
inline constexpr char kCloseFailed[] = " Vigilix failed closing device ports \n\r";
inline constexpr char kOpenRequestSeen[] =
    "\n\r Vigilix detected request for opening communications...\n\r";
inline constexpr char kClaimingMutex[] =
    " Vigilix is claiming mutex that grants exclusive access...\n\r";
inline constexpr char kOpeningPorts[] = " Vigilix is opening device ports...\n\r";
inline constexpr char kOpenSucceeded[] = " Vigilix succeeded opening device ports \n\r";
inline constexpr char kOpenFailed[] = " Vigilix failed opening device ports \n\r";

// The commands: a received text that is exactly one of these.
inline constexpr char kCloseCommand[] = "c";
inline constexpr char kOpenCommand[] = "o";
}  // namespace vgxtext
