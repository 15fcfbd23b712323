// The scanner entries of the setup tool: what it writes for a scanner, what
// it removes, and which device names it accepts. Both windows and the
// command line quorvan-setup act through these functions, on the device
// entry model of config/.
//
// Adding writes, in the store of this process (see platform::registry::UseView
// for the Windows registry view), under HKEY_LOCAL_MACHINE:
//   SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\<name>   (created if needed)
//     default value     "Quorvan.Opos.Scanner"  the ProgID the Control Object creates
//     "SCANNER VERSION" "1"                     plain serial protocol
//     "MODEL"           "7200"
//     "MANUFACTURER"    "Quorvan"
//     "DiableOnClose"   "false"                 (sic: entries in the field carry this name)
//     "Serial Port"     the port's name less its first three characters ("COM3" -> "3")
//   SOFTWARE\OLEforRetail\ServiceInfo\quorvan
//     "LOGVERBOSITY"      "0"
//     "VendorEnforcement" "quorvan"   (not a number: the service objects read it as
//                                      absent and apply their default)
// Other values under these keys are left as they are. Value names compare
// without regard to case, so "SCANNER VERSION" is the "Scanner Version" the
// service object reads.
//
// Removing deletes ...\Scanner\<name> with everything in it, and
// ...\ServiceInfo\<name> if there is one (so the vendor key "quorvan" goes
// only when a device bears that very name).
//
// A device name becomes a key name, so it may not be empty or all blanks,
// contain a backslash (it would name a key below another one) or a control
// character (the registry file would read it as another key), or be longer
// than kMaxDeviceNameLength. Such a name is refused before anything is
// written.
//
// Threads: any; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/device_entry.h"

namespace setup {

// The longest device name, in bytes: the service object opens the entry by
// its whole path, "SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\<name>\", with
// the registry's byte-string functions, and such a path may have at most 255
// characters (they convert it in a buffer of that size; a key name alone may
// have 255, but a longer path is not found). So 255 less the 43 characters
// around the name.
inline constexpr std::size_t kMaxDeviceNameLength = 255 - 43;

// Why `name` cannot be a device name, as the message to show; nothing when it can.
std::optional<std::string> DeviceNameProblem(const std::string& name);

// The entry written for scanner `name` on the port called `portName` ("COM3").
DeviceEntry ScannerEntry(const std::string& name, const std::string& portName);

// What an action came to.
enum class Outcome {
    kDone,
    kRefused,        // the input was refused (device name, no port); nothing was written
    kUnknownDevice,  // no scanner entry of that name
    kStoreFailed,    // the store refused to be read or changed
};

struct Result {
    Outcome outcome = Outcome::kDone;
    std::string message;  // for the user; empty when done
    bool Done() const { return outcome == Outcome::kDone; }
};

// Writes the scanner entry and the vendor settings above. `portName` empty:
// refused with "Please select a device!".
Result AddScanner(const std::string& name, const std::string& portName);
// Removes the scanner entry and ServiceInfo\<name>.
Result RemoveScanner(const std::string& name);
// The names of the scanner entries, in the store's order.
std::vector<std::string> ScannerNames();

}  // namespace setup
