// The scanner entries of the setup tool: what it writes for a scanner, what
// it removes, and which device names it accepts. Both windows and the
// command line quorvan-setup act through these functions, on the device
// entry model of config/.
//
// Adding writes, in each registry view given (setup/entry_views.h; by
// default the ones EntryViews chooses), under HKEY_LOCAL_MACHINE:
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
// Removing deletes, in each of those views, ...\Scanner\<name> with
// everything in it, and ...\ServiceInfo\<name> if there is one (so the
// vendor key "quorvan" goes only when a device bears that very name). A
// name in none of the views is an unknown device.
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
#include "setup/entry_listing.h"
#include "setup/entry_views.h"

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
// refused with "Please select a device!". A view that refuses stops the
// action there (the views before it keep what was written).
Result AddScanner(const std::string& name, const std::string& portName,
                  const Views& views = EntryViews());
// Removes the scanner entry and ServiceInfo\<name>.
Result RemoveScanner(const std::string& name, const Views& views = EntryViews());
// The scanner entries of the views with their values (MergeListings);
// throws OposRegistryError when a listed entry cannot be read.
std::vector<ListedEntry> ScannerListing(const Views& views = EntryViews());
// Their names, each once, in the store's order (the first view's first);
// reads no values and throws nothing.
std::vector<std::string> ScannerNames(const Views& views = EntryViews());

}  // namespace setup
