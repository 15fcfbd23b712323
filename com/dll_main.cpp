// The entry points of QuorvanSO.dll: DllMain and the four COM exports (named
// in QuorvanSO.def, so that the 32-bit library exports them undecorated).
//
// The process-wide statics (g_Log, g_CommArbiter, the configuration
// constants) are built by the C++ runtime before DllMain sees
// DLL_PROCESS_ATTACH and destroyed after DLL_PROCESS_DETACH.
#include <windows.h>

#include <objbase.h>

#include "com/class_factory.h"
#include "com/module.h"
#include "com/registration.h"
#include "platform/process_static.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        // The class table and the type library's identifier are constants of
        // the library; only the module handle is recorded. Nothing of ours
        // runs per thread, so thread notifications are turned off.
        com::Module::SetInstance(instance);
        DisableThreadLibraryCalls(instance);
        // Stay loaded until the process ends. The static objects own threads
        // (the trace writer; the arbiter's readers while a device is open)
        // that run code of this library, and a thread cannot end while
        // FreeLibrary holds the loader lock: the destructors' waits would
        // time out and the library be unmapped under the running threads.
        // Pinned, the statics are destroyed at process exit, when the system
        // has already ended every other thread.
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&DllMain), &pinned);
    }
    // Process detach: the library keeps no process-wide COM state (each object
    // holds its own type information). When the process is ending, the system
    // has already ended the other threads wherever they were; the
    // process-wide objects are then left standing instead of destroyed (see
    // platform/process_static.h).
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        platform::MarkProcessEnding();
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    return com::GetClassObject(clsid, riid, object);
}

STDAPI DllCanUnloadNow() {
    return com::Module::CanUnload() ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
    return com::RegisterServer(com::Module::FilePath());
}

STDAPI DllUnregisterServer() {
    return com::UnregisterServer();
}
