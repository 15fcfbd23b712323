// COposRegistry: the one way the library reads and writes its configuration
// (see config/registry_names.h for the layout). Short-lived: made on the stack
// by the operation that needs it; every call opens and closes the key, nothing
// is cached.
//
// Every operation succeeds or throws OposRegistryError with
//   "Error opening "    + key path + "\" + value name  (the key cannot be opened)
//   "Error retrieving " + key path + "\" + value name  (missing, not a string,
//                         more than 2048 bytes, unreadable, or - for a number -
//                         text that does not start with a decimal number that
//                         fits 32 bits)
//   "Error setting "    + key path + "\" + value name  (the value cannot be written)
// where the key path is stored with its closing backslash. A number whose
// text is not a number therefore fails like a missing value, and callers'
// handlers for BelvaError apply their defaults; no text-conversion error ever
// leaves the accessor.
//
// Threads: any thread; the object holds no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class COposRegistry {
  public:
    // Values larger than this (terminating NUL included) cannot be read.
    static constexpr std::size_t kMaxValueBytes = 2048;

    // Builds the key paths; touches no registry and cannot fail. With either
    // name empty there is no device key (operations needing only the
    // service-wide settings pass two empty names).
    COposRegistry(const std::string& deviceClass, const std::string& deviceName);

    std::string GetServiceString(const std::string& name) const;
    // `number` is changed only on success.
    void GetServiceNumber(const std::string& name, int32_t& number) const;
    std::string GetDeviceString(const std::string& name) const;
    void GetDeviceNumber(const std::string& name, int32_t& number) const;
    // Writes the number as decimal text into the existing device key.
    void SetDeviceNumber(const std::string& name, int32_t number) const;

    // Reads with a default: the value, or `fallback` when the read fails for
    // any of the reasons above (the caller's default of config/registry_names.h).
    int32_t ServiceNumberOr(const std::string& name, int32_t fallback) const;
    std::string ServiceStringOr(const std::string& name, const std::string& fallback) const;
    int32_t DeviceNumberOr(const std::string& name, int32_t fallback) const;
    // The value, or nothing when the read fails: for callers that warn.
    std::optional<int32_t> FindServiceNumber(const std::string& name) const;
    std::optional<std::string> FindServiceString(const std::string& name) const;
    std::optional<int32_t> FindDeviceNumber(const std::string& name) const;
    std::optional<std::string> FindDeviceString(const std::string& name) const;

    const std::string& GetDeviceKey() const { return DeviceKey; }
    const std::string& GetServiceKey() const { return ServiceKey; }

  private:
    static std::string ReadString(const std::string& key, const std::string& name);
    static int32_t ReadNumber(const std::string& key, const std::string& name);

    std::string DeviceKey;   // "" or "SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<name>\"
    std::string ServiceKey;  // "SOFTWARE\OLEforRetail\ServiceInfo\quorvan\"
};

// Sets the trace file's size limit from the service-wide "LogFileSizeLimit"
// (kilobytes; the default when absent or not a number; at least 64). The
// service objects call it at OpenService, with LogVerbosity.
void ApplyLogSizeLimit(const COposRegistry& registry);
