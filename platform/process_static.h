// The library's process-wide objects (the trace log, the channel arbiter, the
// list of late serial readers) and the end of the process.
//
// When a process ends on Windows, the system first ends every thread but the
// one calling ExitProcess, wherever each thread was, and only then lets the
// libraries run their static destructors. A thread ended that way may have
// left a lock or a condition variable half-taken (winpthreads initialises a
// statically initialised condition variable lazily under one process-wide
// spin lock), and a destructor that takes it again waits or spins forever.
// So the in-process server marks the end of the process in DllMain
// (DLL_PROCESS_DETACH with a non-null reserved pointer), and then these
// objects are left as they are instead of destroyed: the system reclaims
// their memory and handles. When the library is unloaded while the process
// lives on (FreeLibrary), and in every other case, they are destroyed as
// usual, their threads joined.
//
// Threads: MarkProcessEnding is called by the loader's thread; ProcessIsEnding
// from any thread.
#pragma once

#include <utility>

namespace platform {

void MarkProcessEnding() noexcept;
bool ProcessIsEnding() noexcept;

// Holds one process-wide object: `object` is built by the constructor and
// destroyed by the destructor unless the process is ending. A reference to
// `object` is bound at compile time, so other process-wide objects may use
// it from their constructors (given the construction order of
// platform/static_init.h).
template <class T>
union ProcessStatic {
    T object;

    template <class... Args>
    explicit ProcessStatic(Args&&... args) : object(std::forward<Args>(args)...) {}
    ~ProcessStatic() {
        if (!ProcessIsEnding()) {
            object.~T();
        }
    }
    ProcessStatic(const ProcessStatic&) = delete;
    ProcessStatic& operator=(const ProcessStatic&) = delete;
};

}  // namespace platform
