// CHidReportWriter: writes the output reports of one HID device on a thread of
// its own, so that a caller waits for its report no longer than its time
// limit whatever the device does. A hidraw write waits in the kernel until
// the device takes the report or the USB stack gives up (O_NONBLOCK does not
// apply to output reports), and neither a time limit nor Terminate can end it
// there; only the writer thread waits that out.
//
// Reports go out one at a time, in the order they were queued. A caller whose
// limit passes gets kErrorTimedOut: a report not yet begun is taken out of the
// queue (it never goes out later); one the device is still taking marks the
// device as stuck, and until that write returns every new report fails at
// once with kErrorTimedOut instead of waiting a limit of its own. At most
// kMaxQueued reports wait; one more fails at once the same way.
//
// Threads: Write from any thread; Stop from any thread (the waiting callers
// return at once, queued reports are dropped, later writes do nothing). The
// destructor stops the writer and waits for it at most 100 ms (not at all
// when the device is stuck); a writer still inside a device write then is
// handed to platform::late_threads, which joins it once the write has returned. The writer owns
// (shares) the device and its backend, so the device lives until the writer has let go of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Thread;
namespace hid {
class Backend;
class Device;
}  // namespace hid
}  // namespace platform

class CHidReportWriter {
  public:
    static constexpr std::size_t kMaxQueued = 16;

    // What Write answers besides 0 and the device's own error numbers.
    enum : std::uint32_t {
        kStopped = 0xFFFFFFFFu,  // the writer was stopped; nothing was written
    };

    // Starts the writer thread. Throws std::system_error when it cannot be started.
    CHidReportWriter(std::shared_ptr<platform::hid::Backend> backend,
                     std::shared_ptr<platform::hid::Device> device);
    ~CHidReportWriter();
    CHidReportWriter(const CHidReportWriter&) = delete;
    CHidReportWriter& operator=(const CHidReportWriter&) = delete;

    // Queues `report` and waits until the device has taken it, at most
    // `limit`. 0, the device's error number, kErrorTimedOut (platform/hid.h),
    // or kStopped.
    std::uint32_t Write(const std::string& report, std::chrono::milliseconds limit);

    void Stop();

    struct State;  // shared with the writer thread

  private:
    std::shared_ptr<State> m_State;
    std::unique_ptr<platform::Thread> m_Thread;
};
