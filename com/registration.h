// What DllRegisterServer writes to and DllUnregisterServer removes from the
// registry (under HKEY_CLASSES_ROOT), for every class of the class table:
//
//   <ProgID>.1              = <description>   (versioned ProgID)
//       CLSID               = {clsid}
//   <ProgID>                = <description>   (version-independent ProgID)
//       CLSID               = {clsid}
//       CurVer              = <ProgID>.1
//   CLSID\{clsid}           = <description>
//       ProgID              = <ProgID>.1
//       VersionIndependentProgID = <ProgID>
//       Programmable                          (empty key)
//       InprocServer32      = <full path of the library file>
//                             ThreadingModel = Apartment
//       TypeLib             = {libid}
//
// plus the type library's registration (from the library's own resource).
//
// Registering deletes an existing CLSID\{clsid} key first, with everything in
// it, so registering twice leaves one set of entries; the ProgID keys are
// written over. The first failure stops registration and is returned.
// Unregistering deletes the class key and the type library's registration of
// this bitness, and the two ProgID keys unless the class is still registered
// in the other bitness's view of the registry: 32- and 64-bit Windows share
// the ProgID keys (only CLSID is redirected), so removing them while the other
// build is registered would leave that build uncreatable by ProgID. The
// "CLSID" key itself is never touched. Everything that is there is removed
// even when one step fails; the first failure is returned; what was already
// absent counts as removed.
//
// Threads: any (one registration at a time, as regsvr32 does).
#pragma once

#include <windows.h>

#include <string>

namespace com {

HRESULT RegisterServer(const std::wstring& modulePath);
HRESULT UnregisterServer();

}  // namespace com
