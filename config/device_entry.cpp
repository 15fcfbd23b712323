/*
 * Builds device entries in memory and moves them to and from the registry store. The factories
 * fill an entry through chained setters, and nothing is stored until SaveDeviceEntry creates the
 * key and writes the values one by one. LoadDeviceEntry goes the other way, with the unnamed value
 * becoming the ProgID. The remaining functions work on the store directly by name, without
 * building an entry.
 */
#include "config/device_entry.h"

#include <algorithm>
#include <cctype>

#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "diag/errors.h"
#include "diag/text.h"
#include "platform/registry_store.h"

namespace {

// The sizes must be compared first: this form of std::equal reads as many characters from b as a
// has.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast is needed because tolower is undefined for negative values other than
               // EOF, which a plain char above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Ends in a backslash, so EntryKey can append the device name directly.
std::string ClassKey(const std::string& deviceClass) {
    return RegistryKeys::DeviceEntryPrefix + deviceClass + "\\";
}

std::string EntryKey(const std::string& deviceClass, const std::string& deviceName) {
    return ClassKey(deviceClass) + deviceName + "\\";
}

std::string ServiceKey() {
    return std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey + "\\";
}

void CreateKey(const std::string& key) {
    if (platform::registry::CreateKey(key) != platform::registry::Status::kOk) {
        throw OposRegistryError("Error creating " + key);
    }
}

void WriteValue(const std::string& key, const std::string& name, const std::string& text) {
    if (platform::registry::WriteString(key, name, text) != platform::registry::Status::kOk) {
        throw OposRegistryError("Error setting " + key + "\\" + name);
    }
}

}  // namespace

// The numbers are stored as given, without a range check.
DeviceEntry DeviceEntry::Scanner(const std::string& deviceName, const std::string& model,
                                 int32_t protocol, int32_t serialPort) {
    DeviceEntry entry(RegistryKeys::Scanner, deviceName);
    entry.SetProgId(ProgIds::Scanner)
        .Set(RegistryValues::Model, model)
        .SetNumber(RegistryValues::ScannerVersion, protocol)
        .SetNumber(RegistryValues::SerialPort, serialPort);
    return entry;
}

DeviceEntry DeviceEntry::Scale(const std::string& deviceName, int32_t protocol,
                               int32_t serialPort) {
    DeviceEntry entry(RegistryKeys::Scale, deviceName);
    entry.SetProgId(ProgIds::Scale)
        .SetNumber(RegistryValues::ScaleVersion, protocol)
        .SetNumber(RegistryValues::SerialPort, serialPort);
    return entry;
}

std::string DeviceEntry::KeyPath() const {
    return EntryKey(m_DeviceClass, m_DeviceName);
}

DeviceEntry& DeviceEntry::SetProgId(std::string progId) {
    m_ProgId = std::move(progId);
    return *this;
}

// Replacing keeps the pair's position and its first spelling: setting "Model" to "A" and then
// "MODEL" to "B" leaves the single pair "Model", "B".
DeviceEntry& DeviceEntry::Set(const std::string& name, const std::string& text) {
    for (auto& value : m_Values) {
        if (SameName(value.first, name)) {
            value.second = text;
            return *this;
        }
    }
    m_Values.emplace_back(name, text);
    return *this;
}

DeviceEntry& DeviceEntry::SetNumber(const std::string& name, int32_t number) {
    return Set(name, NumToString(number));
}

// remove_if only moves the kept pairs forward, in order; erase then cuts off the rest. An unknown
// name changes nothing.
DeviceEntry& DeviceEntry::Unset(const std::string& name) {
    m_Values.erase(std::remove_if(m_Values.begin(), m_Values.end(),
                                  [&](const auto& value) { return SameName(value.first, name); }),
                   m_Values.end());
    return *this;
}

// An absent value gives nullopt, while a value set to empty text gives an empty string.
std::optional<std::string> DeviceEntry::Get(const std::string& name) const {
    for (const auto& value : m_Values) {
        if (SameName(value.first, name)) {
            return value.second;
        }
    }
    return std::nullopt;
}

// Creating the key comes first, so an entry without ProgID or values still gets its key. A write
// that throws ends the save, and what was written before it is not undone.
void SaveDeviceEntry(const DeviceEntry& entry) {
    const std::string key = entry.KeyPath();
    CreateKey(key);
    if (!entry.ProgId().empty()) {
        // An empty value name addresses the key's default value.
        WriteValue(key, "", entry.ProgId());
    }
    for (const auto& [name, text] : entry.Values()) {
        WriteValue(key, name, text);
    }
}

DeviceEntry LoadDeviceEntry(const std::string& deviceClass, const std::string& deviceName) {
    const std::string key = EntryKey(deviceClass, deviceName);
    std::vector<std::string> names;
    // Any failure to list is reported as an opening error, whatever the store's status was.
    if (platform::registry::ListValues(key, names) != platform::registry::Status::kOk) {
        throw OposRegistryError("Error opening " + key);
    }
    DeviceEntry entry(deviceClass, deviceName);
    for (const std::string& name : names) {
        std::string data;
        if (platform::registry::ReadString(key, name, COposRegistry::kMaxValueBytes, data) !=
            platform::registry::Status::kOk) {
            // Any other failed read is skipped as well, such as a value longer than
            // kMaxValueBytes, so a loaded entry can hold fewer values than the key.
            continue;  // not a string value
        }
        // Drops one terminating NUL at most, as COposRegistry does, so text stored without it
        // keeps its last character.
        if (!data.empty() && data.back() == '\0') {
            data.pop_back();
        }
        if (name.empty()) {
            entry.SetProgId(data);
        } else {
            entry.Set(name, data);
        }
    }
    return entry;
}

void RemoveDeviceEntry(const std::string& deviceClass, const std::string& deviceName) {
    const std::string key = EntryKey(deviceClass, deviceName);
    using platform::registry::Status;
    const Status status = platform::registry::DeleteKey(key);
    if (status == Status::kCannotOpenKey) {
        throw OposRegistryError("Error opening " + key);
    }
    if (status != Status::kOk) {
        throw OposRegistryError("Error deleting " + key);
    }
}

// The names are discarded; only the status counts. A key that exists but cannot be listed
// therefore also gives false.
bool DeviceEntryExists(const std::string& deviceClass, const std::string& deviceName) {
    std::vector<std::string> names;
    return platform::registry::ListValues(EntryKey(deviceClass, deviceName), names) ==
           platform::registry::Status::kOk;
}

std::vector<std::string> DeviceEntryNames(const std::string& deviceClass) {
    std::vector<std::string> names;
    // The status is ignored, so a failed listing does not throw.
    platform::registry::ListSubkeys(ClassKey(deviceClass), names);
    return names;
}

void SaveServiceSetting(const std::string& name, const std::string& text) {
    const std::string key = ServiceKey();
    CreateKey(key);
    WriteValue(key, name, text);
}

// Here the name is that of a key under ServiceInfo, not of a value as in SaveServiceSetting.
// Passing the vendor key's name removes all the settings that function writes.
bool RemoveServiceInfo(const std::string& name) {
    const std::string key = RegistryKeys::ServiceInfoPrefix + name + "\\";
    using platform::registry::Status;
    const Status status = platform::registry::DeleteKey(key);
    // Unlike in RemoveDeviceEntry, a key that cannot be opened is no error here, so removing twice
    // is allowed.
    if (status == Status::kCannotOpenKey) {
        return false;
    }
    if (status != Status::kOk) {
        throw OposRegistryError("Error deleting " + key);
    }
    return true;
}
