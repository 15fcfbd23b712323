// Reader threads that did not end within their channel's wait (a reader
// still inside a handler that waits for a lock the destroying thread holds).
// They are kept here and joined once they have ended, so no reader thread is
// ever left unjoined while the process runs on.
//
// Threads: any thread (channel destructors adopt, constructors reap). One
// lock guards the list; it is never held while a thread is waited for
// without a limit.
#pragma once

#include <chrono>
#include <memory>

namespace platform {
class Thread;
}

namespace late_readers {

// Takes over a reader that is still running.
void Adopt(std::unique_ptr<platform::Thread> reader);

// Joins the adopted readers that have ended.
void ReapFinished();

// Waits up to `limit` for every adopted reader to end and joins them. True
// when none is left.
bool WaitForAll(std::chrono::milliseconds limit);

}  // namespace late_readers
