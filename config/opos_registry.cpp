/*
 * Reads and writes configuration values and turns the store's status into OposRegistryError. The
 * readers build on each other: the Get calls use the static ReadString and ReadNumber, the Find
 * calls run the same two and turn the exception into nullopt, and the calls ending in Or replace
 * nullopt with the fallback. A change to the size limit, the NUL handling or the number parsing
 * therefore reaches all of them.
 */
#include "config/opos_registry.h"

#include "config/registry_names.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"
#include "platform/registry_store.h"

namespace {

// The key already ends in a backslash, so the messages show two before the value name.
std::string ValuePath(const std::string& key, const std::string& name) {
    return key + "\\" + name;
}

// Throws the error that matches a failed store operation.
void ThrowOnFailure(platform::registry::Status status, const std::string& key,
                    const std::string& name) {
    using Status = platform::registry::Status;
    switch (status) {
        case Status::kOk:
            return;
        case Status::kCannotOpenKey:
            throw OposRegistryError("Error opening " + ValuePath(key, name));
        case Status::kCannotReadValue:
            throw OposRegistryError("Error retrieving " + ValuePath(key, name));
        case Status::kCannotWriteValue:
        case Status::kCannotChangeKey:
            throw OposRegistryError("Error setting " + ValuePath(key, name));
    }
}

}  // namespace

COposRegistry::COposRegistry(const std::string& deviceClass, const std::string& deviceName)
    : ServiceKey(std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey + "\\") {
    if (!deviceClass.empty() && !deviceName.empty()) {
        DeviceKey = RegistryKeys::DeviceEntryPrefix + deviceClass + "\\" + deviceName + "\\";
    }
}

std::string COposRegistry::ReadString(const std::string& key, const std::string& name) {
    std::string data;
    ThrowOnFailure(platform::registry::ReadString(key, name, kMaxValueBytes, data), key, name);
    // A string is stored with its terminating NUL; one stored without it (by
    // a tool that counted only its characters) keeps all its characters.
    if (!data.empty() && data.back() == '\0') {
        data.pop_back();
    }
    return data;
}

int32_t COposRegistry::ReadNumber(const std::string& key, const std::string& name) {
    const std::string data = ReadString(key, name);
    try {
        // Parses only up to the first NUL still in the text: "12", NUL, "x" gives 12. Without a
        // NUL, find returns npos and substr takes the whole text.
        return StringToNum<int32_t>(data.substr(0, data.find('\0')));
    } catch (const StringError&) {
        // The conversion error must become OposRegistryError, the only type Found catches;
        // otherwise bad number text would escape the calls that promise a fallback.
        throw OposRegistryError("Error retrieving " + ValuePath(key, name));
    }
}

std::string COposRegistry::GetServiceString(const std::string& name) const {
    return ReadString(ServiceKey, name);
}

void COposRegistry::GetServiceNumber(const std::string& name, int32_t& number) const {
    // The assignment runs only after ReadNumber has returned, so a throw leaves the caller's
    // number as it was.
    number = ReadNumber(ServiceKey, name);
}

// DeviceKey is filled only when the constructor got both names, so the device operations need an
// object made with them.
std::string COposRegistry::GetDeviceString(const std::string& name) const {
    return ReadString(DeviceKey, name);
}

void COposRegistry::GetDeviceNumber(const std::string& name, int32_t& number) const {
    number = ReadNumber(DeviceKey, name);
}

void COposRegistry::SetDeviceNumber(const std::string& name, int32_t number) const {
    ThrowOnFailure(platform::registry::WriteString(DeviceKey, name, NumToString(number)), DeviceKey,
                   name);
}

namespace {

// The value of a read that throws OposRegistryError on failure, or nothing.
template <typename Read>
auto Found(Read&& read) -> std::optional<decltype(read())> {
    // Other exceptions, such as a failed allocation, pass through to the caller.
    try {
        return read();
    } catch (const OposRegistryError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<int32_t> COposRegistry::FindServiceNumber(const std::string& name) const {
    // The lambda delays the read until it runs inside the try block of Found.
    return Found([&] { return ReadNumber(ServiceKey, name); });
}

std::optional<std::string> COposRegistry::FindServiceString(const std::string& name) const {
    return Found([&] { return ReadString(ServiceKey, name); });
}

std::optional<int32_t> COposRegistry::FindDeviceNumber(const std::string& name) const {
    return Found([&] { return ReadNumber(DeviceKey, name); });
}

std::optional<std::string> COposRegistry::FindDeviceString(const std::string& name) const {
    return Found([&] { return ReadString(DeviceKey, name); });
}

// The fallback stands in for a failed read only; a stored 0 is returned as 0.
int32_t COposRegistry::ServiceNumberOr(const std::string& name, int32_t fallback) const {
    return FindServiceNumber(name).value_or(fallback);
}

// A value stored as empty text is returned empty, not replaced by the fallback.
std::string COposRegistry::ServiceStringOr(const std::string& name,
                                           const std::string& fallback) const {
    return FindServiceString(name).value_or(fallback);
}

int32_t COposRegistry::DeviceNumberOr(const std::string& name, int32_t fallback) const {
    return FindDeviceNumber(name).value_or(fallback);
}

void ApplyLogSizeLimit(const COposRegistry& registry) {
    const int32_t kilobytes = registry.ServiceNumberOr(RegistryValues::LogFileSizeLimit,
                                                       RegistryDefaults::LogFileSizeLimit);
    // Widening comes before the multiplication because 4194304 kilobytes are already 4294967296
    // bytes, one more than 32 bits hold. Negative settings must be caught first, since the cast
    // would turn -1 into a huge limit.
    const uint64_t bytes = kilobytes > 0 ? static_cast<uint64_t>(kilobytes) * 1024 : 0;
    g_Log.SetSizeLimit(bytes);  // raised to the log's minimum
}
