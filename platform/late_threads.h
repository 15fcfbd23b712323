// Threads that did not end within their owner's wait: a channel's reader still
// inside a handler that waits for a lock the destroying thread holds, or a
// name lookup of a socket endpoint that was closed while the system's
// resolver had not answered. They are kept here and joined once they have
// ended, so no thread is ever left unjoined while the process runs on.
//
// Threads: any thread (owners adopt, and reap when they start new threads).
// One lock guards the list; it is never held while a thread is waited for
// without a limit.
#pragma once

#include <chrono>
#include <memory>

namespace platform {
class Thread;
}

namespace platform::late_threads {

// Takes over a thread that is still running.
void Adopt(std::unique_ptr<platform::Thread> thread);

// Joins the adopted threads that have ended.
void ReapFinished();

// Waits up to `limit` for every adopted thread to end and joins them. True
// when none is left.
bool WaitForAll(std::chrono::milliseconds limit);

}  // namespace platform::late_threads
