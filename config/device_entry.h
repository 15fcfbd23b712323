// DeviceEntry: one device's entry in the configuration, the key
//   SOFTWARE\OLEforRetail\ServiceOPOS\<DeviceClass>\<DeviceName>
// with the service object's ProgID as its default value and named values,
// every one stored as text (numbers as decimal text). The service objects
// read the entry value by value through COposRegistry at OpenService; the
// tools that write the configuration (the setup tool, the installer, the
// demos' quorvan-setup, the test fixtures) build a DeviceEntry and save it
// as a whole. Value names compare without regard to case, as in the registry.
//
//     SaveDeviceEntry(DeviceEntry::Scanner("FrontLane", "QS-2300", 1, 3));
//
// The store operations throw OposRegistryError ("Error creating <key>",
// "Error setting <key>\<name>", "Error deleting <key>", "Error opening
// <key>") when the store refuses.
//
// Threads: any; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class DeviceEntry {
  public:
    DeviceEntry(std::string deviceClass, std::string deviceName)
        : m_DeviceClass(std::move(deviceClass)), m_DeviceName(std::move(deviceName)) {}

    // A scanner entry as the service object reads it: the scanner's ProgID,
    // "Model", "Scanner Version" (the protocol: 0 single-cable, 1 serial,
    // 2 IBM USB, 3 POS-USB) and "Serial Port" (n of COM n).
    static DeviceEntry Scanner(const std::string& deviceName, const std::string& model,
                               int32_t protocol, int32_t serialPort);

    // A scale entry as the service object reads it: the scale's ProgID,
    // "Scale Version" (the interface: 0 single-cable serial, any other value
    // IBM USB, 2 also looked for at opening) and "Serial Port" (n of COM n).
    // "Display" and "WeightUnit" are set with Set/SetNumber when wanted.
    static DeviceEntry Scale(const std::string& deviceName, int32_t protocol, int32_t serialPort);

    const std::string& DeviceClass() const { return m_DeviceClass; }
    const std::string& DeviceName() const { return m_DeviceName; }
    // The key path, with its closing backslash (as COposRegistry keeps it).
    std::string KeyPath() const;

    // The key's default value: the ProgID the Control Object creates. Empty:
    // not written.
    const std::string& ProgId() const { return m_ProgId; }
    DeviceEntry& SetProgId(std::string progId);

    // Sets a value, replacing one of the same name.
    DeviceEntry& Set(const std::string& name, const std::string& text);
    DeviceEntry& SetNumber(const std::string& name, int32_t number);
    // Drops a value from this entry (saving does not remove it from the store).
    DeviceEntry& Unset(const std::string& name);
    std::optional<std::string> Get(const std::string& name) const;
    // The values in the order they were set: (name, text).
    const std::vector<std::pair<std::string, std::string>>& Values() const { return m_Values; }

  private:
    std::string m_DeviceClass;
    std::string m_DeviceName;
    std::string m_ProgId;
    std::vector<std::pair<std::string, std::string>> m_Values;
};

// Writes the entry: creates the key (and its parents) when it does not
// exist, writes the default value (when the entry has one) and every value;
// values of the key that the entry does not have are left as they are.
void SaveDeviceEntry(const DeviceEntry& entry);
// The entry as stored: its default value and its string values (values of
// other types are left out). Throws "Error opening <key>" without the key.
DeviceEntry LoadDeviceEntry(const std::string& deviceClass, const std::string& deviceName);
// Removes the entry's key with everything in it.
void RemoveDeviceEntry(const std::string& deviceClass, const std::string& deviceName);
// Whether the entry's key exists.
bool DeviceEntryExists(const std::string& deviceClass, const std::string& deviceName);
// The names of the entries of a device class, in the store's order; none
// when the class has no key.
std::vector<std::string> DeviceEntryNames(const std::string& deviceClass);

// Writes a value of the service-wide settings
// (SOFTWARE\OLEforRetail\ServiceInfo\quorvan), creating the key when needed.
void SaveServiceSetting(const std::string& name, const std::string& text);
// Removes the key SOFTWARE\OLEforRetail\ServiceInfo\<name> with everything
// in it; false when there is no such key.
bool RemoveServiceInfo(const std::string& name);
