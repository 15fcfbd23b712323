// CSerialComm: the channel of one serial port (a real RS-232 port or the
// virtual COM port of a USB device) and the thread that reads it. Every block
// read goes unchanged to the port's router; the channel does not interpret it.
//
// Threads:
//  - the arbiter's callers construct and destroy the channel (under or after
//    the arbiter's lock) and write to it from any thread, holding no lock of
//    the arbiter: m_WriteLock lets one write run at a time, and each write has
//    a time limit, so a write that cannot go out holds up nothing but the
//    next write to the same port. StopWriting (any thread) ends a write under
//    way at once and refuses later ones; the destructor calls it first.
//  - the reader thread (RunReadThread) reads the port and calls the router
//    entry, and through it the owners' handlers, and the status handler for
//    the reconnect notice of a USB virtual COM port.
// Lifetime: everything the reader touches (the port, the termination signal,
// the router, owner and handlers, the port name) lives in a ReaderState shared
// by the channel and the thread. The destructor requests termination, waits
// at most 100 ms for the reader and closes the port. A reader that has not
// ended by then (one still inside a handler that waits for a lock the
// destroying thread holds) is handed to platform::late_threads, which joins it once it
// has ended: when its handler returns it sees the termination request and ends
// without touching the port or the channel; the last of the two to let go of
// the state frees it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "comm/comm.h"
#include "comm/device_handler.h"

class CDataParsing;
namespace platform {
class Thread;
}

// The router entry: hands one block read from the port to the port's router
// (DataCallback). A result of kStopReading makes the reader stop.
using RouterEntry = int32_t (*)(CDataParsing* router, std::string data);

class CSerialComm final : public CComm {
  public:
    // Opens `portPath` ("\\.\COM" + n), sets 9600 8N1 without flow control,
    // finds out whether it is a USB virtual COM port (writing the byte 0x80 to
    // one) and starts the reader. Throws SerialCommError when the port cannot
    // be opened or configured, the path names a port number outside 0..127, or
    // the reader cannot be started.
    CSerialComm(const std::string& portPath, void* owner, DeviceHandler statusHandler,
                CDataParsing* router, RouterEntry routerEntry);
    ~CSerialComm() override;

    // Writes all bytes and waits for them to go out, at most WriteTimeLimit
    // for their length; throws SerialCommError ("Error writing data
    // (Code:n).") when the write fails under way or runs out of time (n is
    // then ETIMEDOUT, or ERROR_TIMEOUT on Windows). Does nothing once the
    // channel stops writing.
    void WriteString(const std::string& data) override;

    // Ends a write under way and makes later writes do nothing (the channel
    // is about to be destroyed). Also asks the reader to end.
    void StopWriting();

    // How long a write of `bytes` bytes may take: its time on the line at
    // 9600 baud (ten bits a byte), twice over, plus one second.
    static std::chrono::milliseconds WriteTimeLimit(std::size_t bytes);

    bool IsUsbPort() const override;

    // The reader's exit code (0: terminated, stopped by the router or after a
    // reconnect notice; -1: a read error), or nothing while it runs or parks.
    std::optional<int32_t> ReaderExitCode() const;

    struct ReaderState;  // shared with the reader thread

  private:
    void OpenComPort(const std::string& portPath);

    std::shared_ptr<ReaderState> m_State;
    std::unique_ptr<platform::Thread> m_ReadThread;
    std::mutex m_WriteLock;  // one write at a time; held while the port is closed
};
