/*
 * Writes and deletes the COM registration of each entry in Classes(), and leaves the type library
 * to the typelib functions. RegisterServer runs RegisterClass per entry, which replaces the class
 * key and writes a table of values through WriteKey; it stops at the first failure.
 * UnregisterServer carries on past failures and returns the first one. Whether it deletes the
 * ProgID keys depends on OtherViewHasClass, asked after this view's class key has been deleted.
 */
#include "com/registration.h"

#include <optional>

#include "com/QuorvanSO.h"
#include "com/class_table.h"
#include "com/guid_text.h"
#include "com/type_library.h"
#include "platform/win32/unique_hkey.h"

namespace com {

namespace {

using platform::win32::UniqueHkey;

// The registry view of the other bitness (ignored by 32-bit Windows, which
// has only one).
#if defined(_WIN64)
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

HRESULT FromWin32(LONG result) {
    return result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(result));
}

// Creates HKEY_CLASSES_ROOT\<path> (and the keys above it) and sets its value
// `name` (null: the default value) to `text`, when given.
HRESULT WriteKey(const std::wstring& path, const wchar_t* name = nullptr,
                 const std::wstring* text = nullptr) {
    UniqueHkey key;
    // RegCreateKeyExW opens a key that already exists, so several values can be written to one key
    // in turn, as for InprocServer32.
    LONG result = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Put(), nullptr);
    if (result == ERROR_SUCCESS && text != nullptr) {
        // The size is in bytes and includes the terminator: "Apartment" has 9 characters, so (9 +
        // 1) * 2 = 20 bytes.
        result =
            RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                           static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
    }
    return FromWin32(result);
}

// Deletes HKEY_CLASSES_ROOT\<path> with everything in it; a key that is not
// there is deleted already.
HRESULT DeleteTree(const std::wstring& path) {
    const LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    return result == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(result);
}

bool OtherViewHasClass(const std::wstring& clsid) {
    UniqueHkey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + clsid + L"\\InprocServer32").c_str(), 0,
                         KEY_READ | kOtherView, key.Put()) == ERROR_SUCCESS;
}

HRESULT RegisterClass(const ClassEntry& entry, const std::wstring& modulePath,
                      const std::wstring& libid) {
    const std::wstring clsid = GuidText(*entry.clsid);
    const std::wstring classKey = L"CLSID\\" + clsid;
    const std::wstring progId = entry.progId;
    const std::wstring independent = entry.independentProgId;
    const std::wstring description = entry.description;

    // Key, value name (null: the default value), text (none: an empty key).
    struct Entry {
        std::wstring key;
        const wchar_t* name;
        std::optional<std::wstring> text;
    };
    const Entry entries[] = {
        {classKey, nullptr, description},
        {classKey + L"\\ProgID", nullptr, progId},
        {classKey + L"\\VersionIndependentProgID", nullptr, independent},
        {classKey + L"\\Programmable", nullptr, std::nullopt},
        {classKey + L"\\InprocServer32", nullptr, modulePath},
        {classKey + L"\\InprocServer32", L"ThreadingModel", std::wstring(L"Apartment")},
        {classKey + L"\\TypeLib", nullptr, libid},
        {progId, nullptr, description},
        {progId + L"\\CLSID", nullptr, clsid},
        {independent, nullptr, description},
        {independent + L"\\CLSID", nullptr, clsid},
        {independent + L"\\CurVer", nullptr, progId},
    };

    // A failed deletion lands in the same hr, so the loop then ends before its first write.
    HRESULT hr = DeleteTree(classKey);
    for (const Entry& e : entries) {
        if (FAILED(hr)) {
            break;
        }
        // An entry without text passes null, so WriteKey creates the key and sets no value.
        hr = WriteKey(e.key, e.name, e.text ? &*e.text : nullptr);
    }
    return hr;
}

}  // namespace

HRESULT RegisterServer(const std::wstring& modulePath) {
    if (modulePath.empty()) {
        // Module::FilePath returns an empty path when the system cannot name the module, so the
        // thread's last error is reported. ERROR_MOD_NOT_FOUND stands in for 0, which would
        // convert to S_OK.
        return HRESULT_FROM_WIN32(GetLastError() != 0 ? GetLastError() : ERROR_MOD_NOT_FOUND);
    }
    const std::wstring libid = GuidText(LIBID_BELVASOLib);
    for (const ClassEntry& entry : Classes()) {
        const HRESULT hr = RegisterClass(entry, modulePath, libid);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return typelib::Register(modulePath);
}

HRESULT UnregisterServer() {
    HRESULT first = S_OK;
    const auto note = [&first](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(first)) {
            first = hr;
        }
    };
    for (const ClassEntry& entry : Classes()) {
        const std::wstring clsid = GuidText(*entry.clsid);
        note(DeleteTree(L"CLSID\\" + clsid));
        // Asked only after the deletion above: 32-bit Windows ignores the view flag, so an earlier
        // check would find this library's own class key there and leave the ProgID keys behind.
        if (!OtherViewHasClass(clsid)) {
            note(DeleteTree(entry.independentProgId));
            note(DeleteTree(entry.progId));
        }
    }
    note(typelib::Unregister());
    return first;
}

}  // namespace com
