// The type library BELVASOLib that the library carries as its resource
// 1 TYPELIB (compiled from QuorvanSO.idl): how it is registered, unregistered
// and loaded for the objects' IDispatch.
//
// A 64-bit library carries a SYS_WIN64 type library and registers it under
// "win64", a 32-bit one SYS_WIN32 under "win32"; both under the same
// identifier, version 1.0 and locale 1033.
//
// Threads: any (the system's type-library functions are thread-safe).
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <string>

namespace com::typelib {

constexpr WORD kMajorVersion = 1;
constexpr WORD kMinorVersion = 0;
constexpr LCID kLocale = 0x0409;
#if defined(_WIN64)
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

// The type information of interface `iid` from the registered library (found
// through the registry by identifier, version and locale). Fails with the
// system's HRESULT (TYPE_E_LIBNOTREGISTERED, ...) when it is not registered.
HRESULT LoadRegisteredTypeInfo(REFIID iid, ITypeInfo** typeInfo);

// Registers the library carried by the module file `modulePath`.
HRESULT Register(const std::wstring& modulePath);

// Unregisters this bitness's registration. S_OK when it was not registered
// (the system's UnRegisterTypeLib fails then), so a second unregistration
// succeeds. The other bitness's registration stays.
HRESULT Unregister();

// The registry key of this bitness's registration under HKEY_CLASSES_ROOT:
// TypeLib\{LIBID}\1.0\409\win64 (or win32).
std::wstring RegistrationKey();

}  // namespace com::typelib
