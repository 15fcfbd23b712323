// The apartment of the calling thread: where a service object's events and
// timers wait until the thread that created the object handles them. An
// application pumps it in one of two ways:
//
//   // its own poll loop
//   pollfd fds[] = {{quorvanso::ApartmentFd(), POLLIN, 0}, ...};
//   poll(fds, n, -1);
//   if (fds[0].revents & POLLIN) quorvanso::PumpPending();
//
//   // or, without a loop of its own
//   while (running) quorvanso::PumpFor(std::chrono::milliseconds(100));
//
// Events are delivered (IOposEventSink called) only inside PumpPending and
// PumpFor, on the calling thread. A thread that stops pumping holds up the
// object's event delivery (and, while a data event waits, its next data event),
// never its device input: frames keep being acknowledged and queued.
//
// Threads: each function works on the apartment of the calling thread.
#pragma once

#include <chrono>

#include "api/export.h"

namespace quorvanso {

// Handles everything waiting for the calling thread's service objects (events
// to deliver, timers due) and returns.
QSO_API void PumpPending();

// Waits at most `limit` until something waits for the calling thread's
// service objects; then call PumpPending.
QSO_API void WaitForMessages(std::chrono::milliseconds limit);

// Handles what comes for `duration`, sleeping while nothing waits.
QSO_API void PumpFor(std::chrono::milliseconds duration);

// A descriptor that is readable while the calling thread's apartment has work.
// Add it to a poll/epoll/select loop and call PumpPending when it is readable.
// Valid while the thread lives; do not close it.
QSO_API int ApartmentFd();

}  // namespace quorvanso
