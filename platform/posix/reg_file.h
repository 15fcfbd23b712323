// The registry as a text file in the REGEDIT4 format, the text that regedit
// exports and imports on Windows:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\OLEforRetail\ServiceInfo\quorvan]
//   "LogVerbosity"="4"
//   "VendorEnforcement"=dword:00000001
//
// Parse reads it the way regedit imports it: "[key]" opens a key (and so its
// parents), "[-key]" deletes a key with its subkeys, "name"="text" (escapes
// \\ and \") is a string value, "name"=dword:hhhhhhhh a DWORD, "name"=hex:..
// and "name"=hex(t):.. raw data of type t (continued over lines ending in a
// backslash), "name"=- deletes a value, @ is the key's default value, lines
// starting with ';' are comments. Key and value names compare without regard
// to ASCII case. Lines that fit none of these are skipped, so any text parses.
//
// Serialize writes a document back in the same format (CR LF line ends), so
// Parse(Serialize(d)) gives d again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regfile {

constexpr std::uint32_t kTypeString = 1;  // REG_SZ
constexpr std::uint32_t kTypeBinary = 3;  // REG_BINARY
constexpr std::uint32_t kTypeDword = 4;   // REG_DWORD

struct Value {
    std::string name;  // "" for the default value (@)
    std::uint32_t type = kTypeString;
    std::string data;  // as the registry stores it: a string with its terminating NUL
    bool operator==(const Value& other) const {
        return name == other.name && type == other.type && data == other.data;
    }
};

struct Key {
    std::string path;  // full path with its root, no trailing backslash
    std::vector<Value> values;
    bool operator==(const Key& other) const { return path == other.path && values == other.values; }
};

struct Document {
    std::vector<Key> keys;  // in the order they first appeared
};

Document Parse(std::string_view text);
std::string Serialize(const Document& document);

bool SameName(std::string_view a, std::string_view b);

// Whether a key path or value name can be written to the file: one without
// control characters (a line break there would start a line of its own,
// "[-HKEY_LOCAL_MACHINE]" for one). Data needs no such rule: a string that a
// quoted text cannot carry is written as hex(1).
bool NameFitsFile(std::string_view name);

// The key with exactly this path, or nullptr.
Key* FindKey(Document& document, std::string_view path);
// True if the key is listed or is the parent of a listed key (or is a root).
bool KeyExists(const Document& document, std::string_view path);
// The value of that name in the key, or nullptr.
Value* FindValue(Key& key, std::string_view name);

// The key with exactly this path, listed now if it was not (its parents
// exist by implication, as in the file).
Key& AddKey(Document& document, std::string_view path);
// Removes the key with its values and every key below it, as "[-path]" does.
// False if no such key existed.
bool RemoveKey(Document& document, std::string_view path);
// The names of the keys directly below `path` (listed or implied by a key
// further down), in the order they first appear.
std::vector<std::string> SubkeyNames(const Document& document, std::string_view path);

}  // namespace platform::regfile
