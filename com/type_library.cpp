/*
 * Registers, loads and removes the type library through the OLE functions, with the version,
 * locale and system kind that the header fixes. Unregister uses RegistrationKey to see whether
 * there is anything to remove.
 */
#include "com/type_library.h"

#include <oleauto.h>

#include "com/QuorvanSO.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "platform/win32/unique_hkey.h"

namespace com::typelib {

using com::ComPtr;

HRESULT LoadRegisteredTypeInfo(REFIID iid, ITypeInfo** typeInfo) {
    *typeInfo = nullptr;
    ComPtr<ITypeLib> library;
    HRESULT hr =
        LoadRegTypeLib(LIBID_BELVASOLib, kMajorVersion, kMinorVersion, kLocale, library.Put());
    if (FAILED(hr)) {
        return hr;
    }
    return library->GetTypeInfoOfGuid(iid, typeInfo);
}

HRESULT Register(const std::wstring& modulePath) {
    ComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, which leaves that step to
    // RegisterTypeLib below.
    HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, library.Put());
    if (FAILED(hr)) {
        return hr;
    }
    return RegisterTypeLib(library.Get(), const_cast<LPOLESTR>(modulePath.c_str()), nullptr);
}

std::wstring RegistrationKey() {
    wchar_t locale[16];
    // Hexadecimal without prefix or padding: 0x0409 gives "409".
    wsprintfW(locale, L"%x", static_cast<unsigned>(kLocale));
    return L"TypeLib\\" + GuidText(LIBID_BELVASOLib) + L"\\" + std::to_wstring(kMajorVersion) +
           L"." + std::to_wstring(kMinorVersion) + L"\\" + locale +
           (kSysKind == SYS_WIN64 ? L"\\win64" : L"\\win32");
}

HRESULT Unregister() {
    platform::win32::UniqueHkey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, RegistrationKey().c_str(), 0, KEY_READ, key.Put()) !=
        ERROR_SUCCESS) {
        return S_OK;
    }
    // The key was opened just to see that it exists; it is closed before UnRegisterTypeLib removes
    // the registration.
    key.Reset();
    return UnRegisterTypeLib(LIBID_BELVASOLib, kMajorVersion, kMinorVersion, kLocale, kSysKind);
}

}  // namespace com::typelib
