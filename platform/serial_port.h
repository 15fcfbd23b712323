// One serial port ("COM n"), opened for simultaneous reading and writing, with
// a termination signal that ends a reader's wait.
//
// Windows: "\\.\COMn" opened for overlapped I/O; the settings go through the
// device-control block, the read time-outs through COMMTIMEOUTS. A read
// returns as soon as bytes are there: it asks for what the driver already
// holds, or else waits for one byte (see win32/serial_port.cpp).
// Linux: termios on the device that "COM n" stands for:
//   - "\\.\COMn" maps to $QUORVAN_PORT_DIR/COMn (a symlink to the device,
//     e.g. COM3 -> /dev/ttyUSB0). Without $QUORVAN_PORT_DIR the directory is
//     /etc/quorvan/ports, and a port without an entry there falls back to
//     /dev/ttyS{n-1}; with it set, only its entries are ports. Any other path
//     is opened as it is.
//   - the port is opened exclusively (TIOCEXCL and a non-blocking flock; a
//     port another process holds fails with EBUSY).
//   - a block is returned as soon as bytes are there (poll, then read), so
//     there is no inter-byte gap to wait out; an idle reader sleeps in poll().
//
// Threads and locks: one owner thread opens, configures and closes; one
// reader thread calls Read / WaitForTermination; writes come from any thread,
// one at a time. RequestTermination and TerminationRequested may be called
// from any thread. Close may run while the reader is anywhere (even inside its
// own handler code): it first requests termination, then, under the port's
// internal lock, closes the device; a Read that starts or resumes afterwards
// returns kTerminated without touching the device. Write and Close must not
// run at the same time (the caller serialises them; termination ends a write
// under way at once).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A system error number (GetLastError on Windows, errno on Linux); 0 = success.
using SystemErrorCode = std::uint32_t;

class SerialPort {
  public:
    // The outcome of one Read.
    enum class ReadStatus {
        kData,         // `bytes` bytes were read (at least one)
        kTerminated,   // termination was requested; nothing was read
        kStartFailed,  // the read could not be started (the device is gone); `error`
        kWaitFailed,   // a started read failed to complete; `error`
        kWaitError,    // waiting itself failed; `error` is the wait result
    };
    struct ReadResult {
        ReadStatus status;
        std::size_t bytes;
        SystemErrorCode error;
    };
    struct WriteResult {
        std::size_t written;    // bytes the device accepted
        SystemErrorCode error;  // non-zero: the write failed while it was under way
    };

    // Creates the termination signal. Throws std::system_error if the system
    // refuses one.
    SerialPort();
    ~SerialPort();  // Close()
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opening, in the channel's order. Each step answers 0 or the system error.
    SystemErrorCode Open(const std::string& path);
    // Reads the port's current settings into the block the next steps change.
    SystemErrorCode ReadSettings();
    // 9600 baud, 8 data bits, no parity, one stop bit, no flow control of any
    // kind, DTR and RTS off, no byte discarded or translated.
    SystemErrorCode ApplyLineSettings();
    // True if the port is the virtual COM port of a USB device.
    //   Windows: asks for 300 baud and reads the rate back; a port that does
    //   not keep 300 is USB (its rate is left as reported), a port that does is
    //   a real port and goes back to 9600 (both calls' results are ignored).
    //   Linux: the tty's device sits on a USB bus (sysfs); the line settings
    //   are not touched.
    // A probe installed with SetUsbPortProbeForTests can also answer true.
    bool DetectUsbVirtualPort();
    // Windows: all read and write time-outs zero, so a read waits without
    // limit until it has the bytes it asked for (Read asks only for bytes
    // that are there, or for one). Linux: nothing to set (see above); answers
    // 0. With SetFormerReadTimingForTests on, Windows sets the former
    // form instead (see there).
    SystemErrorCode SetReadTimeouts();

    // Reader thread: reads up to `capacity` (at least 1) bytes, waiting
    // without limit for data or termination.
    ReadResult Read(char* buffer, std::size_t capacity);
    // Reader thread: waits until termination is requested.
    void WaitForTermination();

    // Any thread. Termination stays requested once requested.
    void RequestTermination();
    bool TerminationRequested() const;

    // Writes all of `data`, waiting at most `limit` for it to go out. A write
    // that has not finished by then is given up: what is still waiting in the
    // system's output buffer is discarded and the result carries the system's
    // time-out error (ETIMEDOUT, ERROR_TIMEOUT). Termination ends a write
    // under way (ECANCELED, ERROR_OPERATION_ABORTED). A write that the system
    // refuses at once is answered {0, 0}: not reported.
    WriteResult Write(const std::string& data, std::chrono::milliseconds limit);

    // Owner thread: requests termination and closes the device (idempotent).
    void Close();

    struct Impl;  // the OS objects; defined per platform

  private:
    std::unique_ptr<Impl> impl_;
};

// The numbers n (1 to maxPort) of the ports "COM n" that exist and are the
// virtual COM ports of USB devices, in ascending order, found without opening
// or otherwise touching any port. The ports that exist are those
// SerialPortNames (serial_ports.h) lists, on Windows also the system's DOS
// device names; of those:
//   Linux: the device behind the port's path (see the top of this file; the
//     path is only looked up with stat) sits below a USB device in sysfs;
//     /dev/ttyS ports never do.
//   Windows: the port's device was enumerated by a USB bus driver (SetupDi:
//     its device node or one of its parents is a USB device).
// The test seams below apply: a port the filter rejects does not exist, a
// port the probe accepts is USB.
std::vector<int32_t> ListUsbVirtualComPorts(int32_t maxPort);

// The path that "COM n" is opened by: on Linux the node of the port
// directory (or /dev/ttyS{n-1}), see the top of this file; on Windows
// "\\.\COMn". Only the name is worked out; nothing is opened.
std::string SerialPortPath(int32_t n);

// Test seam: a probe that may declare a port a USB virtual COM port although
// the system says otherwise (a pseudo-terminal never is one). It gets the path
// given to Open. nullptr removes it. Not for production use.
using UsbPortProbe = bool (*)(const std::string& path);
void SetUsbPortProbeForTests(UsbPortProbe probe);

// Test seam: ports whose time-outs are set while this is on read the way the
// channel once did on Windows: a read interval time-out of 25 ms and reads of
// the caller's whole capacity, so each read ends 25 ms after the last byte of
// a burst. Benchmarks use it to compare both forms in one run; the channel's
// tests check that it still delivers. Answers false and changes nothing where
// the port never read another way (Linux). Not for production use.
bool SetFormerReadTimingForTests(bool on);

// Test seam: a filter that decides which paths Open may open at all; a path it
// rejects fails as if the port did not exist. Tests that probe many ports (a
// search for a USB virtual COM port) use it to stay off ports that are not
// theirs: the machine's real ports, or other tests' ports in a shared Wine
// prefix. nullptr removes it. Not for production use.
using PortFilter = bool (*)(const std::string& path);
void SetPortFilterForTests(PortFilter filter);

// The installed seams (nullptr when none), for the platform's own code.
UsbPortProbe UsbPortProbeForTests();
PortFilter PortFilterForTests();

}  // namespace platform
