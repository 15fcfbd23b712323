/*
 * Reads, writes, lists and deletes keys and values below HKEY_LOCAL_MACHINE and reports each
 * outcome as a Status. Every operation opens the key it needs and closes it before returning, so
 * no handle outlives a call. What the calls share is the registry view: UseView stores it, and
 * each open adds its flag, so it has to be chosen before the operations it should affect.
 * WriteString and DeleteValue need an existing key, which CreateKey provides.
 */
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "platform/win32/unique_hkey.h"

namespace platform::registry {

namespace {

// One setting for the whole process. It is loaded anew at each open, so a change applies to all
// threads from their next open on.
std::atomic<View> g_View{View::kOwn};

// The KEY_WOW64_* flag of the chosen view, added to every access asked for.
REGSAM ViewFlag() {
    // kOwn adds no flag and leaves the choice to Windows: a 32-bit process on 64-bit Windows then
    // sees the 32-bit view.
    switch (g_View.load()) {
        case View::k32Bit:
            return KEY_WOW64_32KEY;
        case View::k64Bit:
            return KEY_WOW64_64KEY;
        case View::kOwn:
            break;
    }
    return 0;
}

// Read, set-value and create-subkey access: what a writer of the device entry asks for.
constexpr REGSAM kWriteAccess = 0x2001F;

// An open key closed with its owner.
class Key {
  public:
    // A failed open doesn't throw; callers must test get() for nullptr. Resetting key_ keeps the
    // destructor from closing a handle that was never opened.
    Key(const std::string& path, REGSAM access) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | ViewFlag(), &key_) !=
            ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~Key() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

}  // namespace

// The first query checks that the value exists and is a REG_SZ; the second fetches it. The
// terminating zero counts as data: "COM1" stored by WriteString needs maxBytes of at least 5 and
// comes back as 5 bytes. On failure data is left unchanged.
Status ReadString(const std::string& keyPath, const std::string& name, std::size_t maxBytes,
                  std::string& data) {
    Key key(keyPath, KEY_READ);
    if (key.get() == nullptr) {
        return Status::kCannotOpenKey;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return Status::kCannotReadValue;
    }
    std::vector<BYTE> buffer(maxBytes);
    DWORD got = static_cast<DWORD>(buffer.size());
    if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, buffer.data(), &got) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return Status::kCannotReadValue;  // larger than the buffer (ERROR_MORE_DATA), or changed
    }
    data.assign(reinterpret_cast<const char*>(buffer.data()), got);
    return Status::kOk;
}

Status WriteString(const std::string& keyPath, const std::string& name, const std::string& text) {
    Key key(keyPath, kWriteAccess);
    if (key.get() == nullptr) {
        return Status::kCannotOpenKey;
    }
    // REG_SZ data must include its terminating zero, hence size() + 1; c_str() guarantees that
    // byte is there.
    const LONG result = RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>(text.size() + 1));
    return result == ERROR_SUCCESS ? Status::kOk : Status::kCannotWriteValue;
}

}  // namespace platform::registry

namespace platform::registry {

namespace {

// DeleteKey relies on this: "A\B\" would otherwise split into the parent "A\B" and an empty name.
std::string WithoutTrailingBackslash(std::string keyPath) {
    while (!keyPath.empty() && keyPath.back() == '\\') {
        keyPath.pop_back();
    }
    return keyPath;
}

}  // namespace

// RegCreateKeyEx also creates missing parent keys and simply opens a key that already exists, so
// both cases return kOk.
Status CreateKey(const std::string& keyPath) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, WithoutTrailingBackslash(keyPath).c_str(), 0, nullptr,
                        0, KEY_READ | ViewFlag(), nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return Status::kCannotChangeKey;
    }
    RegCloseKey(key);
    return Status::kOk;
}

Status DeleteKey(const std::string& keyPath) {
    const std::string path = WithoutTrailingBackslash(keyPath);
    {
        // Tells a key that can't be opened (kCannotOpenKey) from one that can't be deleted
        // (kCannotChangeKey). The block closes this handle before the deletion starts.
        Key key(path, KEY_READ);
        if (key.get() == nullptr) {
            return Status::kCannotOpenKey;
        }
    }
    // RegDeleteTree takes no view: it works below a key opened in the chosen
    // one, and with a subkey name it removes that key itself too.
    const std::size_t split = path.rfind('\\');
    // "SOFTWARE\A\B" gives the parent "SOFTWARE\A" and the name "B". A path without a backslash
    // has no parent and is looked up directly below the root.
    const std::string parentPath = split == std::string::npos ? "" : path.substr(0, split);
    const std::string name = split == std::string::npos ? path : path.substr(split + 1);
    HKEY parent = HKEY_LOCAL_MACHINE;
    // For an empty parentPath the outcome of this open is ignored and the predefined root handle
    // is used. Otherwise opened must stay alive until RegDeleteTreeA has returned.
    Key opened(parentPath, KEY_READ | KEY_WRITE | DELETE);
    if (!parentPath.empty()) {
        if (opened.get() == nullptr) {
            return Status::kCannotChangeKey;
        }
        parent = opened.get();
    }
    return RegDeleteTreeA(parent, name.c_str()) == ERROR_SUCCESS ? Status::kOk
                                                                 : Status::kCannotChangeKey;
}

// A value that doesn't exist gives kCannotReadValue, which lets callers tell it from a refused
// deletion, kCannotWriteValue.
Status DeleteValue(const std::string& keyPath, const std::string& name) {
    Key key(keyPath, kWriteAccess);
    if (key.get() == nullptr) {
        return Status::kCannotOpenKey;
    }
    const LONG result = RegDeleteValueA(key.get(), name.c_str());
    if (result == ERROR_FILE_NOT_FOUND) {
        return Status::kCannotReadValue;
    }
    return result == ERROR_SUCCESS ? Status::kOk : Status::kCannotWriteValue;
}

// names is emptied first, so it holds nothing if the key can't be opened. If the enumeration fails
// midway, the names found so far remain.
Status ListSubkeys(const std::string& keyPath, std::vector<std::string>& names) {
    names.clear();
    Key key(keyPath, KEY_READ);
    if (key.get() == nullptr) {
        return Status::kCannotOpenKey;
    }
    char name[256];  // the longest key name is 255 characters
    for (DWORD index = 0;; ++index) {
        // length goes in as the buffer's capacity and comes out as the name's length without the
        // zero. It must be set again each round: after "AB" it would be 2, too small for the next
        // name.
        DWORD length = sizeof name;
        const LONG result =
            RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            return Status::kOk;
        }
        if (result != ERROR_SUCCESS) {
            return Status::kCannotReadValue;
        }
        names.emplace_back(name, length);
    }
}

// Works like ListSubkeys but asks for names only, so the type and size of the data don't matter. A
// default value that is set appears as an empty name.
Status ListValues(const std::string& keyPath, std::vector<std::string>& names) {
    names.clear();
    Key key(keyPath, KEY_READ);
    if (key.get() == nullptr) {
        return Status::kCannotOpenKey;
    }
    std::vector<char> name(16384);  // the longest value name is 16383 characters
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        const LONG result = RegEnumValueA(key.get(), index, name.data(), &length, nullptr, nullptr,
                                          nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            return Status::kOk;
        }
        if (result != ERROR_SUCCESS) {
            return Status::kCannotReadValue;
        }
        names.emplace_back(name.data(), length);
    }
}

void UseView(View view) {
    g_View.store(view);
}

View CurrentView() {
    return g_View.load();
}

bool HasTwoViews() {
#if defined(_WIN64)
    return true;
#else
    // A 32-bit process has a second view only under WOW64, that is, on 64-bit Windows. If the
    // query itself fails, the answer is false.
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

std::string Location() {
    switch (g_View.load()) {
        case View::k32Bit:
            return "HKEY_LOCAL_MACHINE (32-bit view)";
        case View::k64Bit:
            return "HKEY_LOCAL_MACHINE (64-bit view)";
        case View::kOwn:
            break;
    }
    return "HKEY_LOCAL_MACHINE";
}

// Sets why only when the answer is false. The code comes from the return value, as registry
// functions don't report through GetLastError; code 2, for example, gives "error 2".
bool CanChange(std::string& why) {
    // Creating keys under SOFTWARE is what writing an entry needs first;
    // asking for that right changes nothing.
    win32::UniqueHkey key;
    const LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0,
                                      KEY_CREATE_SUB_KEY | ViewFlag(), key.Put());
    if (result == ERROR_SUCCESS) {
        return true;
    }
    why = result == ERROR_ACCESS_DENIED ? "access denied"
                                        : "error " + std::to_string(static_cast<long>(result));
    return false;
}

}  // namespace platform::registry
