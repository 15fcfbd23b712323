/*
 * Builds, writes, deletes and lists scanner entries, repeating the work once for each registry
 * view it is given. Adding and removing check the input before the first view is touched, then
 * select a view for one pass of the loop and turn a BelvaError into a Result that carries a
 * message. The first failing view ends the loop, and nothing is rolled back in the views already
 * handled. Listing collects the entries view by view and leaves joining them to MergeListings.
 */
#include "setup/scanner_entry.h"

#include <algorithm>

#include "config/registry_names.h"
#include "diag/errors.h"
#include "platform/elevation.h"
#include "platform/registry_store.h"
#include "setup/texts.h"

namespace setup {

namespace {

// The spellings in which the setup tool has always written these values.
constexpr char kScannerVersion[] = "SCANNER VERSION";
constexpr char kModel[] = "MODEL";
constexpr char kLogVerbosity[] = "LOGVERBOSITY";

// The message for a store that refused: what failed, and why the store
// cannot be changed when that is the reason.
std::string StoreFailure(const std::string& what, const BelvaError& error) {
    // The callers run this inside their catch block, while their ScopedView is still alive, so
    // CanChange and Location are asked with the failing view still selected. When the store can be
    // changed after all, the message stays at the first sentence, for example "The device could
    // not be added: <error>.".
    std::string message = what + ": " + error.what() + ".";
    std::string why;
    if (!platform::registry::CanChange(why)) {
        message += "\nThe configuration (" + platform::registry::Location() +
                   ") cannot be changed: " + why + ".";
        if (!platform::IsElevated()) {
            message += " Adding and removing devices needs administrator rights.";
        }
    }
    return message;
}

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::optional<std::string> DeviceNameProblem(const std::string& name) {
    // all_of is true for an empty range, so the empty name is caught here along with names made of
    // spaces and tabs.
    if (std::all_of(name.begin(), name.end(), Blank)) {
        return std::string(texts::EnterName);
    }
    if (name.find('\\') != std::string::npos) {
        return std::string("The device name must not contain a backslash (\\).");
    }
    // The cast matters where char is signed: a byte such as 0xE9 would be negative, compare below
    // 0x20 and make an accented name look like a control character.
    if (std::any_of(name.begin(), name.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        })) {
        return std::string("The device name must not contain control characters.");
    }
    // The limit works out to 212, so a name of 212 bytes passes and one of 213 is refused. size()
    // counts bytes, which in a multi-byte code page can be more than the characters the user sees.
    if (name.size() > kMaxDeviceNameLength) {
        return "The device name must not be longer than " + std::to_string(kMaxDeviceNameLength) +
               " characters.";
    }
    return std::nullopt;
}

DeviceEntry ScannerEntry(const std::string& name, const std::string& portName) {
    DeviceEntry entry(RegistryKeys::Scanner, name);
    entry.SetProgId(ProgIds::Scanner)
        .Set(kScannerVersion, "1")
        .Set(kModel, "7200")
        .Set(RegistryValues::Manufacturer, "Quorvan")
        .Set(RegistryValues::DiableOnClose, "false")
        .Set(RegistryValues::SerialPort, portName.size() > 3 ? portName.substr(3) : "");
    return entry;
}

Result AddScanner(const std::string& name, const std::string& portName, const Views& views) {
    if (const auto problem = DeviceNameProblem(name)) {
        return {Outcome::kRefused, *problem};
    }
    if (portName.empty()) {
        return {Outcome::kRefused, texts::SelectPort};
    }
    for (const platform::registry::View view : views) {
        // Keeps the view selected for this pass, the return from the catch block included.
        const platform::registry::ScopedView in(view);
        try {
            SaveDeviceEntry(ScannerEntry(name, portName));
            SaveServiceSetting(kLogVerbosity, "0");
            SaveServiceSetting(RegistryValues::VendorEnforcement, RegistryKeys::VendorKey);
        } catch (const BelvaError& error) {
            return {Outcome::kStoreFailed, StoreFailure("The device could not be added", error)};
        }
    }
    return {};
}

Result RemoveScanner(const std::string& name, const Views& views) {
    if (const auto problem = DeviceNameProblem(name)) {
        return {Outcome::kRefused, *problem};
    }
    // Shared by the views: a scanner present in just one of them still counts as found, and the
    // views without it are skipped instead of failing the removal.
    bool found = false;
    for (const platform::registry::View view : views) {
        const platform::registry::ScopedView in(view);
        try {
            if (!DeviceEntryExists(RegistryKeys::Scanner, name)) {
                continue;
            }
            found = true;
            RemoveDeviceEntry(RegistryKeys::Scanner, name);
            RemoveServiceInfo(name);
        } catch (const BelvaError& error) {
            return {Outcome::kStoreFailed, StoreFailure("The device could not be removed", error)};
        }
    }
    if (!found) {
        return {Outcome::kUnknownDevice, "There is no scanner named \"" + name + "\"."};
    }
    return {};
}

namespace {

// Each view's entries; with `values`, as stored, else by their names alone.
std::vector<ViewEntries> EntriesOf(const Views& views, bool values) {
    std::vector<ViewEntries> entries;
    for (const platform::registry::View view : views) {
        const platform::registry::ScopedView in(view);
        // The reference holds for this pass only, since the next emplace_back may move the
        // vector's elements. A view without scanners still gets its record, with an empty list.
        ViewEntries& listed = entries.emplace_back(ViewEntries{view, {}});
        for (const std::string& name : DeviceEntryNames(RegistryKeys::Scanner)) {
            if (!values) {
                listed.entries.emplace_back(RegistryKeys::Scanner, name);
                continue;
            }
            try {
                // The names were read a moment earlier, so a load can fail because the entry has
                // gone since. The existence check below tells that case, which is passed over,
                // from an entry that is there but unreadable, which ends the listing.
                listed.entries.push_back(LoadDeviceEntry(RegistryKeys::Scanner, name));
            } catch (const OposRegistryError&) {
                if (DeviceEntryExists(RegistryKeys::Scanner, name)) {
                    throw;  // there, but it cannot be read
                }
                // removed by someone else since the names were read: not listed
            }
        }
    }
    return entries;
}

}  // namespace

std::vector<ListedEntry> ScannerListing(const Views& views) {
    return MergeListings(EntriesOf(views, true));
}

std::vector<std::string> ScannerNames(const Views& views) {
    std::vector<std::string> names;
    // Entries built from names alone are enough here, so an entry with unreadable values does not
    // stop the names from being listed.
    for (const ListedEntry& entry : MergeListings(EntriesOf(views, false))) {
        names.push_back(entry.name);
    }
    return names;
}

}  // namespace setup
