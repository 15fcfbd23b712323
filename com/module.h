// The library as a COM server: its module handle, and the counts that tell
// COM whether it may be unloaded (live objects and class factories, server
// locks).
//
// Threads: any. The counts are atomics; the module handle is written once, by
// DllMain at process attach, before any other code of the library runs.
#pragma once

#include <windows.h>

#include <string>

namespace com {

class Module {
  public:
    static void SetInstance(HINSTANCE instance);
    // The library's module handle; the program's own when the shell code is
    // linked into a program (tests).
    static HINSTANCE Instance();
    // The full path of the library file, as the system loaded it.
    static std::wstring FilePath();

    // Every object and class factory counts while it exists.
    static void ObjectCreated();
    static void ObjectDestroyed();
    // IClassFactory::LockServer. An unlock without a lock changes nothing.
    static void Lock();
    static void Unlock();

    // No object, class factory or lock is alive (DllCanUnloadNow).
    static bool CanUnload();
    static long ObjectCount();
    static long LockCount();
};

}  // namespace com
