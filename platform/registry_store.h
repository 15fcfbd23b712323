// The machine-wide configuration store: string values under keys of
// HKEY_LOCAL_MACHINE, addressed by a key path such as
// "SOFTWARE\OLEforRetail\ServiceInfo\quorvan\" (a trailing backslash is
// allowed) and a value name (compared without regard to case).
//
// Windows: the registry itself (Reg*A; a 32-bit process sees the 32-bit view).
// Linux: one text file in the REGEDIT4 format regedit imports on Windows,
//   $QUORVAN_REGISTRY_FILE, by default /etc/quorvan/registry.reg; every key
//   in it is written with its root, [HKEY_LOCAL_MACHINE\SOFTWARE\...]. Readers
//   take a shared and writers an exclusive flock on "<file>.lock"; a writer
//   replaces the file by renaming a complete new one over it, so no reader,
//   in this process or another, ever sees half a file. Nothing is cached:
//   every call reads the file again.
//
// Threads: any thread; no state is kept between calls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::registry {

enum class Status {
    kOk,
    kCannotOpenKey,     // the key does not exist or cannot be opened with the access asked
    kCannotReadValue,   // the value is missing, not a string value, too large or unreadable
    kCannotWriteValue,  // the value could not be written (or removed)
    kCannotChangeKey,   // the key could not be created or removed
};

// Reads the string value `name` of the key: `data` receives its bytes as
// stored, terminating NUL included. A value of more than `maxBytes` bytes, or
// of a type other than string (REG_SZ), cannot be read.
Status ReadString(const std::string& keyPath, const std::string& name, std::size_t maxBytes,
                  std::string& data);

// Writes `text` as the string value `name` of an existing key (the key is
// never created). The name "" is the key's default value.
Status WriteString(const std::string& keyPath, const std::string& name, const std::string& text);

// ---- keys, for the tools that write the configuration (setup, installer)

// Creates the key and the parents it lacks; an existing key is left as it is.
Status CreateKey(const std::string& keyPath);
// Removes the key with all its values and subkeys. kCannotOpenKey when
// there is no such key.
Status DeleteKey(const std::string& keyPath);
// Removes the value `name` of the key ("" the default value);
// kCannotReadValue when it has none of that name.
Status DeleteValue(const std::string& keyPath, const std::string& name);
// The names of the key's subkeys, in the store's order.
Status ListSubkeys(const std::string& keyPath, std::vector<std::string>& names);
// The names of the key's values, in the store's order ("" is the default value).
Status ListValues(const std::string& keyPath, std::vector<std::string>& names);

}  // namespace platform::registry
