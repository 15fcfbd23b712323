#include <windows.h>

#include <vector>

#include "platform/registry_store.h"

namespace platform::registry {

namespace {

// Read, set-value and create-subkey access: what a writer of the device entry asks for.
constexpr REGSAM kWriteAccess = 0x2001F;

// An open key closed with its owner.
class Key {
  public:
    Key(const std::string& path, REGSAM access) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key_) != ERROR_SUCCESS) {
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
    const LONG result = RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>(text.size() + 1));
    return result == ERROR_SUCCESS ? Status::kOk : Status::kCannotWriteValue;
}

}  // namespace platform::registry
