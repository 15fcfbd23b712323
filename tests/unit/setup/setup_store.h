// The store the setup tool writes, for its tests, read back independently of
// the code under test.
//
// Linux: a registry file of the test's own (fixtures::TestRegistry), which
//   child processes (quorvan-setup) find through $QUORVAN_REGISTRY_FILE too.
// Windows (under Wine): the prefix's registry in the 32-bit view, where the
//   setup tool writes (the 32-bit service object reads there); this process
//   uses that view as well (platform::registry::UseView). Values are read
//   with KEY_WOW64_32KEY directly, and InOtherView tells whether a key is
//   also in the 64-bit view (it must not be). The scanner class key and the
//   vendor key of the 32-bit view are removed when the fixture goes, so the
//   setup suites of one build run one at a time (ctest RESOURCE_LOCK).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/registry_names.h"
#include "platform/registry_store.h"

#if defined(_WIN32)
#include <windows.h>

#include "tests/fixtures/registry_views.h"
#else
#include "tests/fixtures/test_registry.h"
#endif

namespace setuptest {

inline std::string ScannerKey(const std::string& name) {
    return std::string(RegistryKeys::DeviceEntryPrefix) + RegistryKeys::Scanner + "\\" + name;
}
inline std::string ServiceInfoKey(const std::string& name) {
    return std::string(RegistryKeys::ServiceInfoPrefix) + name;
}

class SetupStore {
  public:
#if defined(_WIN32)
    SetupStore() {
        platform::registry::UseView(platform::registry::View::k32Bit);
        Clear();
    }
    ~SetupStore() {
        Clear();
    }

    // A string value as stored, without its terminating NUL; nothing when
    // the value is missing or not a string.
    std::optional<std::string> Value(const std::string& key, const std::string& name) const {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                          &opened) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        char data[4096];
        DWORD size = sizeof data;
        DWORD type = 0;
        const LONG result = RegQueryValueExA(opened, name.c_str(), nullptr, &type,
                                             reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(opened);
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            return std::nullopt;
        }
        std::string text(data, size);
        if (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        return text;
    }
    bool KeyExists(const std::string& key) const {
        return Exists(key, KEY_WOW64_32KEY);
    }
    // Whether the key is in the 64-bit view too.
    bool InOtherView(const std::string& key) const {
        return Exists(key, KEY_WOW64_64KEY);
    }
    // A 32-bit Windows (no WoW64) has one registry view: the 64-bit view is
    // the same keys there.
    static bool HasOtherView() {
        return fixtures::HasOtherRegistryView();
    }
    // Writes a value by hand (as an administrator adds a setting).
    void SetByHand(const std::string& key, const std::string& name, const std::string& text) {
        platform::registry::CreateKey(key);
        platform::registry::WriteString(key, name, text);
    }
    // The whole store as text, to compare before and after.
    std::string Snapshot() const {
        std::string text;
        Dump(std::string(RegistryKeys::DeviceEntryPrefix) + RegistryKeys::Scanner, text);
        Dump(ServiceInfoKey(""), text);
        return text;
    }

  private:
    static bool Exists(const std::string& key, REGSAM view) {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened) !=
            ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(opened);
        return true;
    }
    void Dump(const std::string& key, std::string& text) const {
        std::vector<std::string> names;
        if (platform::registry::ListValues(key, names) != platform::registry::Status::kOk) {
            return;
        }
        text += "[" + key + "]\n";
        for (const std::string& name : names) {
            text += name + "=" + Value(key, name).value_or("?") + "\n";
        }
        std::vector<std::string> subkeys;
        platform::registry::ListSubkeys(key, subkeys);
        for (const std::string& subkey : subkeys) {
            Dump(key + "\\" + subkey, text);
        }
    }
    static void Clear() {
        platform::registry::DeleteKey(std::string(RegistryKeys::DeviceEntryPrefix) +
                                      RegistryKeys::Scanner);
        platform::registry::DeleteKey(ServiceInfoKey(RegistryKeys::VendorKey));
        platform::registry::DeleteKey(ServiceInfoKey("quorvan-test-vendor"));
    }
#else
    std::optional<std::string> Value(const std::string& key, const std::string& name) {
        const auto stored = registry_.Read(key, name);
        if (!stored.present || stored.type != 1) {
            return std::nullopt;
        }
        std::string text = stored.data;
        if (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        return text;
    }
    bool KeyExists(const std::string& key) {
        return registry_.KeyExists(key);
    }
    bool InOtherView(const std::string&) const {
        return false;
    }  // one store
    static bool HasOtherView() {
        return false;
    }
    void SetByHand(const std::string& key, const std::string& name, const std::string& text) {
        registry_.SetString(key, name, text);
    }
    std::string Snapshot() const {
        return fixtures::ReadFileBytes(platform::registry::Location());
    }

  private:
    fixtures::TestRegistry registry_;
#endif
};

}  // namespace setuptest
