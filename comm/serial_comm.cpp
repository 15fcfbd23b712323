/*
 * Opens and configures a serial port, reads it on a thread of its own and passes each block to a
 * router entry, while callers write from their own threads. The constructor does all the port
 * setup before it starts the reader, so the reader finds its settings complete. A termination
 * request on the port is the common stop signal: the reader, waiting writes and the loss notice
 * all look at it. Writes and the final close exclude each other through m_WriteLock, and
 * ReaderState is shared so that a late reader can outlive the channel.
 */
#include "comm/serial_comm.h"

#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

#include "comm/com_port.h"
#include "platform/late_threads.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"
#include "platform/serial_port.h"
#include "platform/thread.h"

namespace {

const std::string kSource = "CSerialComm";
// One read returns at most this many bytes, so longer input reaches the router in pieces: 70
// waiting bytes need at least three calls, for instance 32, 32 and 6. The router cannot take one
// block for one whole message.
constexpr std::size_t kReadBlockSize = 32;
constexpr std::chrono::milliseconds kReaderJoinLimit{100};
// Differs from both results of the reader, 0 and -1, so ReaderExitCode needs no separate running
// flag.
constexpr int32_t kReaderRunning = std::numeric_limits<int32_t>::min();

// The caller supplies the closing text because it differs: the reader's messages end with ")" and
// those of opening and writing with ").".
std::string WithCode(const char* message, platform::SystemErrorCode code, const char* end) {
    return message + NumToString(code) + end;
}

// The port path as the trace shows it: "\\.\COM3" becomes "COM3".
std::string ShortPortName(const std::string& path) {
    // Backslashes and dots are dropped wherever they stand, not just in the prefix, so the result
    // suits the trace but not opening a port.
    std::string name;
    for (char c : path) {
        if (c != '\\' && c != '.') {
            name += c;
        }
    }
    return name;
}

}  // namespace

// The port is used by several threads at once: the reader reads, callers write, and closing
// requests termination. The handler and router pointers are set once, before the reader starts,
// and are read without a lock.
struct CSerialComm::ReaderState {
    platform::SerialPort port;
    void* owner = nullptr;
    DeviceHandler statusHandler = nullptr;
    CDataParsing* router = nullptr;
    RouterEntry routerEntry = nullptr;
    std::string portName;  // set before the reader starts, constant afterwards
    std::atomic<bool> usbPort{false};
    std::atomic<int32_t> exitCode{kReaderRunning};
};

namespace {

// Tells the owner that the device is gone, unless the channel is being
// closed anyway (then nobody is to reconnect) or no owner asked to be told.
void NotifyDeviceLost(CSerialComm::ReaderState& s) {
    if (s.statusHandler != nullptr && !s.port.TerminationRequested()) {
        s.statusHandler(s.owner, std::string(), kDeviceLost);
    }
}

// The reader thread. It touches only the shared state, never the channel, so
// it may outlive the channel (see the class comment).
int32_t RunReadThread(const std::shared_ptr<CSerialComm::ReaderState>& state) {
    if (!state) {
        return -1;
    }
    CSerialComm::ReaderState& s = *state;
    using Status = platform::SerialPort::ReadStatus;
    try {
        char buffer[kReadBlockSize];
        bool running = true;
        g_Log.Log(loglevel::kDetail, kSource, "    | About to entered RunReadThread loop");
        while (running) {
            if (s.port.TerminationRequested()) {
                break;
            }
            const platform::SerialPort::ReadResult read = s.port.Read(buffer, sizeof buffer);
            switch (read.status) {
                case Status::kData:
                    break;
                case Status::kTerminated:
                    g_Log.Log(loglevel::kDetail, kSource,
                              "    | Signaled termination of RunReadThread loop");
                    return 0;
                case Status::kStartFailed:
                    // usbPort decides what a failed read means. On a USB virtual port it counts as
                    // the device being gone, and the owner is told; on a plain port it is an error
                    // that ends the reader with -1 and no notice.
                    if (!s.usbPort.load()) {
                        throw SerialCommError(
                            WithCode("Error while reading data (Code:", read.error, ")"));
                    }
                    g_Log.Log(loglevel::kDetail, kSource,
                              "Error: RunReadThread: failed while reading data; will attempt to "
                              "reconnect");
                    NotifyDeviceLost(s);
                    // The port is not read again; park until the channel goes.
                    s.port.WaitForTermination();
                    g_Log.Log(loglevel::kDetail, kSource,
                              "    | Signaled termination of RunReadThread loop");
                    return 0;
                case Status::kWaitFailed:
                    if (!s.usbPort.load()) {
                        throw SerialCommError(
                            WithCode("Error while waiting for data (Code:", read.error, ")"));
                    }
                    // Unlike a failed start, which parks the thread until termination, this ends
                    // the reader at once with 0. ReaderExitCode thus has a value soon after the
                    // notice here, but stays empty in the parked case until the channel closes.
                    running = false;
                    g_Log.Log(loglevel::kDetail, kSource,
                              "Error: RunReadThread: failed while waiting for data; will attempt "
                              "to reconnect");
                    NotifyDeviceLost(s);
                    break;
                // Not treated as a lost device even on a USB port: the owner gets no notice and
                // the reader ends with -1.
                case Status::kWaitError:
                    throw SerialCommError(
                        WithCode("Error waiting on event (Code:", read.error, ")"));
            }
            if (running) {
                std::string block(buffer, read.bytes);
                if (!block.empty() && g_Log.IsEnabled(loglevel::kDetail)) {
                    g_Log.Log(
                        loglevel::kDetail, kSource,
                        "    - Port[" + ShortPortName(s.portName) + "]Read: " + DataToAsc(block));
                }
                // Runs on the reader thread, and no further read starts until it returns. The
                // entry is called without a null test, so a channel needs one, whereas
                // statusHandler may be null. An empty block is passed on too. kStopReading ends
                // the reader with 0, but the port stays open for writes.
                if (s.routerEntry(s.router, std::move(block)) == kStopReading) {
                    running = false;
                }
            }
            std::this_thread::yield();
        }
        return 0;
    } catch (const BelvaError& error) {
        g_Log.Log(loglevel::kError, kSource, std::string("Error: RunReadThread: ") + error.what());
        return -1;
    }
}

}  // namespace

CSerialComm::CSerialComm(const std::string& portPath, void* owner, DeviceHandler statusHandler,
                         CDataParsing* router, RouterEntry routerEntry) {
    g_Log.Log(loglevel::kFlow, kSource, ">>> CSerialComm()");
    platform::late_threads::ReapFinished();
    // Building ReaderState also builds its SerialPort, and a std::system_error from that is turned
    // into the error type callers of the channel expect.
    try {
        m_State = std::make_shared<ReaderState>();
    } catch (const std::system_error& error) {
        throw SerialCommError("Unable to create the termination event (Code:" +
                              NumToString(error.code().value()) + ").");
    }
    m_State->owner = owner;
    m_State->statusHandler = statusHandler;
    m_State->router = router;
    m_State->routerEntry = routerEntry;

    CheckComPortPath(portPath);
    OpenComPort(portPath);

    // The thread starts last because it reads the state without a lock. If it cannot start,
    // ~CSerialComm does not run and m_State is released as a member, being the last reference.
    try {
        m_ReadThread = std::make_unique<platform::Thread>(
            [state = m_State] { state->exitCode.store(RunReadThread(state)); });
    } catch (const std::system_error& error) {
        throw SerialCommError(
            "Unable to start read thread (Code:" + NumToString(error.code().value()) + ").");
    }
    g_Log.Log(loglevel::kFlow, kSource, "<<< CSerialComm()");
}

CSerialComm::~CSerialComm() {
    g_Log.Log(loglevel::kFlow, kSource, ">>> ~CSerialComm()");
    // Has to come before m_WriteLock is taken below: a write waiting for buffer room holds that
    // lock, and the termination request is what makes it return early.
    StopWriting();
    if (!m_ReadThread->JoinFor(kReaderJoinLimit)) {
        // Still inside a handler (which may wait for a lock this thread
        // holds). It ends by itself once the handler returns.
        g_Log.Log(loglevel::kWarning, kSource,
                  "Warning: ~CSerialComm: the reader is still busy after 100 ms; it will end on "
                  "its own");
        platform::late_threads::Adopt(std::move(m_ReadThread));
    }
    m_ReadThread.reset();
    {
        std::lock_guard<std::mutex> writing(m_WriteLock);  // no write runs while it closes
        // The port is closed here even if the reader was handed over; its own reference keeps the
        // ReaderState object valid until it returns.
        m_State->port.Close();
    }
    g_Log.Log(loglevel::kFlow, kSource, "<<< ~CSerialComm()");
}

// Each step needs the one before: settings are read from the open port, changed, and then the port
// type is detected. Any failure throws out of the constructor before a reader exists.
void CSerialComm::OpenComPort(const std::string& portPath) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    g_Log.Log(loglevel::kFlow, kSource, ">>> OpenComPort");
    g_Log.Log(loglevel::kDetail, kSource, "    | Target: " + portPath);
    platform::SerialPort& port = m_State->port;

    if (const auto code = port.Open(portPath); code != 0) {
        throw SerialCommError(WithCode("Unable to open COM port (Code:", code, ")."));
    }
    m_State->portName = portPath;
    g_Log.Log(loglevel::kDetail, kSource, "    | Opened COM Port");

    if (const auto code = port.ReadSettings(); code != 0) {
        throw SerialCommError(WithCode("Unable to retrieve COM port settings (Code:", code, ")."));
    }
    g_Log.Log(loglevel::kDetail, kSource, "    | Retrieved COM Port settings");

    if (const auto code = port.ApplyLineSettings(); code != 0) {
        throw SerialCommError(WithCode("Unable to update COM port settings (Code:", code, ")."));
    }
    g_Log.Log(loglevel::kDetail, kSource, "    | Updated COM Port settings");

    if (port.DetectUsbVirtualPort()) {
        // Set before the reader starts, so even its first failed read is judged by the right port
        // type.
        m_State->usbPort.store(true);
        g_Log.Log(loglevel::kDetail, kSource, "    | USBPort is True");
        // Sends a single byte through the ordinary write path, with its lock and time limit (1002
        // ms for one byte). A failure throws, so the channel is not created.
        WriteString(std::string(1, '\x80'));
    } else {
        g_Log.Log(loglevel::kDetail, kSource, "    | USBPort is False");
    }

    if (const auto code = port.SetReadTimeouts(); code != 0) {
        throw SerialCommError(
            WithCode("Unable to set timeouts on the COM port (Code:", code, ")."));
    }
    g_Log.Log(loglevel::kDetail, kSource, "    | Set COM Port timeouts");
    g_Log.Log(loglevel::kFlow, kSource, "<<< OpenComPort");
}

// Allows one second plus twice the time the bytes need on the wire. For 96 bytes: 96 * 10 * 1000 /
// 9600 = 100 ms, so the limit is 1200 ms; empty data gets 1000 ms. Multiplying before dividing
// matters in integer arithmetic: 10 * 1000 / 9600 worked out first would give 1 and put the wire
// time at 96 ms.
std::chrono::milliseconds CSerialComm::WriteTimeLimit(std::size_t bytes) {
    constexpr std::size_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
    constexpr std::size_t kLineRate = 9600;
    const std::size_t wireMs = bytes * kBitsPerByte * 1000 / kLineRate;
    return std::chrono::milliseconds(1000 + 2 * wireMs);
}

void CSerialComm::StopWriting() {
    // Termination also wakes a write that waits for room in the output buffer.
    m_State->port.RequestTermination();
}

void CSerialComm::WriteString(const std::string& data) {
    g_Log.Log(loglevel::kFlow, kSource, ">>> WriteString");
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        g_Log.Log(loglevel::kDetail, kSource,
                  "    | Write:  " + DataToAsc(data) + " Length: " + NumToString(data.size()));
    }
    platform::SerialPort::WriteResult result{0, 0};
    {
        // Keeps the data of two callers from mixing. Termination is tested under the lock because
        // the destructor requests it before taking the same lock to close: a caller that waited
        // here during the close sees the request and does not touch the closed port.
        std::lock_guard<std::mutex> writing(m_WriteLock);
        if (m_State->port.TerminationRequested()) {
            // The channel is closing: as with a port that has no channel,
            // nothing is written and nothing is reported.
            g_Log.Log(loglevel::kFlow, kSource, "<<< WriteString");
            return;
        }
        result = m_State->port.Write(data, WriteTimeLimit(data.size()));
    }
    // Termination may arrive during the write and make it fail; such an error is not reported,
    // since the channel is going away. The lock is already released here, so throwing does not
    // hold up other writers.
    if (result.error != 0 && !m_State->port.TerminationRequested()) {
        throw SerialCommError(WithCode("Error writing data (Code:", result.error, ")."));
    }
    g_Log.Log(loglevel::kDetail, kSource, "    | WrittenBytes: " + NumToString(result.written));
    g_Log.Log(loglevel::kFlow, kSource, "<<< WriteString");
}

bool CSerialComm::IsUsbPort() const {
    return m_State->usbPort.load();
}

std::optional<int32_t> CSerialComm::ReaderExitCode() const {
    const int32_t code = m_State->exitCode.load();
    // Empty means that the thread function has not returned yet, which includes a reader parked
    // after a lost device.
    if (code == kReaderRunning) {
        return std::nullopt;
    }
    return code;
}
