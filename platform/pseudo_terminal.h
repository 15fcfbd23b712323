// The master side of a pseudo-terminal, for the device simulators
// (tools/devsim): the simulated device reads here what a program writes to
// the other side (the tty the driver opens as "COM n") and writes here what
// that program reads.
//
// Linux only. On Windows there are no pseudo-terminals: Open fails with
// ERROR_NOT_SUPPORTED and a simulator opens the device side of a COM port
// pair instead (a SerialPort).
//
// The line behaves like a cable to a port:
//   - the other side may be opened, closed and opened again any number of
//     times; the pseudo-terminal keeps a descriptor of that side itself, so
//     the line stays up meanwhile (without it the master would report a
//     hang-up and the reader could not wait for the next opener);
//   - opens and closes of the other side are watched (inotify). When the last
//     opener closes it, the exclusive mode that the serial channel sets
//     (TIOCEXCL) is cleared (it outlives the close on a pseudo-terminal and
//     would keep an unprivileged program from opening the port again), and
//     what that program left unread is discarded, as a closed port drops
//     what arrives;
//   - closing the master hangs the other side up: its reads fail, as when a
//     USB device is unplugged.
//
// Threads: one reader thread calls Read. Write may be called from any thread,
// one at a time (the caller serialises writes). RequestTermination and
// OtherSideOpeners may be called from any thread. Close runs on the owner's
// thread once the reader has left Read (or never started).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/serial_port.h"

namespace platform {

class PseudoTerminal {
  public:
    enum class ReadStatus {
        kData,            // `bytes` bytes were read
        kOpenersChanged,  // the other side was opened or closed; see OtherSideOpeners()
        kTerminated,      // termination was requested
        kFailed,          // the master failed (`error`)
    };
    struct ReadResult {
        ReadStatus status;
        std::size_t bytes;
        SystemErrorCode error;
    };

    // Creates the termination signal. Throws std::system_error if the system
    // refuses one (Linux).
    PseudoTerminal();
    ~PseudoTerminal();  // Close()
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Makes a new pseudo-terminal in raw mode. 0 or the system error.
    SystemErrorCode Open();
    // The other side's device path (/dev/pts/N); empty before Open.
    std::string OtherSidePath() const;
    // How many descriptors other programs (or other parts of this one) hold on
    // the other side; -1 when that cannot be watched (the system refused a
    // watch). The opens and closes not yet taken by Read are taken first, so
    // an open that has returned is always counted.
    int OtherSideOpeners();

    // Reader thread: waits for bytes, a change of the openers, termination or
    // a failure.
    ReadResult Read(char* buffer, std::size_t capacity);
    // Writes all of `data`, waiting at most five seconds for room when the
    // other side does not read. 0 or the system error.
    SystemErrorCode Write(const std::string& data);

    void RequestTermination();
    // Closes the master (the other side is hung up) and everything else.
    void Close();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
