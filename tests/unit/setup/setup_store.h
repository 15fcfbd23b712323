// The store the setup tool writes, for its tests, read back independently of
// the code under test.
//
// Linux: a registry file of the test's own (fixtures::TestRegistry), which
//   child processes (quorvan-setup) find through $QUORVAN_REGISTRY_FILE too.
// Windows (under Wine): the prefix's registry. The setup tool always writes
//   the 32-bit view (the 32-bit service object reads there), and the 64-bit
//   view too where our 64-bit server is registered; this process uses the
//   32-bit view (platform::registry::UseView). Values are read with
//   KEY_WOW64_32KEY directly, and InOtherView / OtherViewValue look at the
//   64-bit view. The fixture starts with the library under test
//   ($QSO_COM_DLL, when the suite has it) unregistered, so that the 64-bit
//   view is written only where a test registers it (RegisteredServer). The
//   scanner class keys of both views and the vendor key of the 32-bit view
//   are removed when the fixture comes and goes, and the vendor settings of
//   the 64-bit view put back as they were, so the setup suites of one build
//   run one at a time (ctest RESOURCE_LOCK).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/registry_names.h"
#include "platform/registry_store.h"

#if defined(_WIN32)
#include <windows.h>

#include "tests/fixtures/com_server.h"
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
        if (std::getenv("QSO_COM_DLL") != nullptr) {
            fixtures::Regsvr32(true);
        }
        platform::registry::UseView(platform::registry::View::k32Bit);
        for (const char* name : kVendorValues) {
            m_Vendor64.emplace_back(name,
                                    OtherViewValue(ServiceInfoKey(RegistryKeys::VendorKey), name));
        }
        Clear();
    }
    ~SetupStore() {
        Clear();
        if (!HasOtherView()) {
            return;
        }
        const std::string vendor = ServiceInfoKey(RegistryKeys::VendorKey);
        for (const auto& [name, text] : m_Vendor64) {
            if (text) {
                SetInOtherView(vendor, name, *text);
            } else {
                HKEY key = nullptr;
                if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, vendor.c_str(), 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
                    RegDeleteValueA(key, name.c_str());
                    RegCloseKey(key);
                }
            }
        }
    }

    // A service-wide value of no meaning to the service objects, for the
    // tests to write (put back with the vendor settings).
    static constexpr const char* kTestValue = "QsoSetupTestValue";

    // The library under test registered (with the system's regsvr32) while
    // this lives: in a 64-bit build that is our 64-bit server.
    class RegisteredServer {
      public:
        RegisteredServer() : m_Code(fixtures::Regsvr32(false)) {}
        ~RegisteredServer() { fixtures::Regsvr32(true); }
        RegisteredServer(const RegisteredServer&) = delete;
        RegisteredServer& operator=(const RegisteredServer&) = delete;
        bool Registered() const { return m_Code == 0; }

      private:
        DWORD m_Code;
    };
    // Whether registering the library under test registers a 64-bit server
    // (which only runs on 64-bit Windows).
    static bool ServerIs64Bit() {
        return sizeof(void*) == 8;
    }

    // A string value as stored, without its terminating NUL; nothing when
    // the value is missing or not a string.
    std::optional<std::string> Value(const std::string& key, const std::string& name) const {
        return ViewValue(key, name, KEY_WOW64_32KEY);
    }
    // The same in the 64-bit view.
    static std::optional<std::string> OtherViewValue(const std::string& key,
                                                     const std::string& name) {
        return ViewValue(key, name, KEY_WOW64_64KEY);
    }
    // Writes a value into the 64-bit view by hand (the key created if needed).
    static void SetInOtherView(const std::string& key, const std::string& name,
                               const std::string& text) {
        HKEY opened = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &opened,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        RegSetValueExA(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
        RegCloseKey(opened);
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
    static constexpr const char* kVendorValues[] = {"LOGVERBOSITY", "VendorEnforcement",
                                                    kTestValue};

    static std::optional<std::string> ViewValue(const std::string& key, const std::string& name,
                                                REGSAM view) {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &opened) !=
            ERROR_SUCCESS) {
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
        HKEY parent = nullptr;
        if (HasOtherView() && RegOpenKeyExA(HKEY_LOCAL_MACHINE, RegistryKeys::DeviceEntryPrefix, 0,
                                            KEY_READ | KEY_WRITE | DELETE | KEY_WOW64_64KEY,
                                            &parent) == ERROR_SUCCESS) {
            RegDeleteTreeA(parent, RegistryKeys::Scanner);
            RegCloseKey(parent);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_Vendor64;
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
