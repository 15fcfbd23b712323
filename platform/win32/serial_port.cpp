// Windows serial port. Reads hand on bytes as soon as they are there:
//
// The port's time-outs are all zero, so a read completes only when it has as
// many bytes as it asked for, and waits for them without limit. Each read
// asks for exactly what the driver already holds (ClearCommError's count of
// queued bytes, at most the caller's capacity), which completes at once, or,
// when nothing is queued, for one byte, which completes the moment that byte
// arrives. So a frame is handed on when its last byte comes in, an idle port
// costs nothing (one pending read, no timer, no polling), and the reader's
// termination and the cancel-before-close rule work on one kind of pending
// read. A burst is read in blocks of what has piled up meanwhile.
//
// The channel used to set a read interval time-out of 25 ms instead, so that
// every read ended 25 ms after the last byte. That form stays reachable through
// SetFormerReadTimingForTests, on this same read path (the only
// differences are the time-outs and the size asked for), for benchmarks that
// compare both in one run; the channel's tests run it too.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>

#include "platform/serial_port.h"

namespace platform {

namespace {

std::atomic<UsbPortProbe> g_UsbPortProbe{nullptr};
std::atomic<PortFilter> g_PortFilter{nullptr};
std::atomic<bool> g_FormerReadTiming{false};

// The former read interval time-out (see the file comment).
constexpr DWORD kFormerReadIntervalMs = 25;

SystemErrorCode LastError() {
    return static_cast<SystemErrorCode>(GetLastError());
}

// An event handle closed with its owner.
class Event {
  public:
    Event(bool manualReset) : handle_(CreateEventA(nullptr, manualReset, FALSE, nullptr)) {}
    ~Event() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

std::string SerialPortPath(int32_t n) {
    return "\\\\.\\COM" + std::to_string(n);
}

UsbPortProbe UsbPortProbeForTests() {
    return g_UsbPortProbe.load();
}

PortFilter PortFilterForTests() {
    return g_PortFilter.load();
}

void SetUsbPortProbeForTests(UsbPortProbe probe) {
    g_UsbPortProbe.store(probe);
}

void SetPortFilterForTests(PortFilter filter) {
    g_PortFilter.store(filter);
}

bool SetFormerReadTimingForTests(bool on) {
    g_FormerReadTiming.store(on);
    return true;
}

struct SerialPort::Impl {
    std::mutex io;  // guards port, readPending and the read's OVERLAPPED against Close
    HANDLE port = INVALID_HANDLE_VALUE;
    Event terminateEvent{true};  // stays signalled once termination is requested
    Event readEvent{true};
    OVERLAPPED read{};
    bool readPending = false;
    std::atomic<bool> terminate{false};
    bool formerTiming = false;  // set with the time-outs, before the reader starts
    DCB dcb{};
    std::string path;

    // With io held: how many bytes the next read asks for (see the file
    // comment). A port whose queue cannot be asked for is read one byte at a
    // time; if the device is gone, that read reports it.
    DWORD NextReadSizeLocked(std::size_t capacity) const {
        const DWORD limit = static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD));
        if (formerTiming) {
            return limit;
        }
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port, &errors, &status) || status.cbInQue == 0) {
            return 1;
        }
        return std::min(status.cbInQue, limit);
    }

    // With io held: cancels a pending read and waits for it to be finished, so
    // the system no longer writes into `read` or the reader's buffer.
    void FinishPendingReadLocked() {
        if (readPending) {
            CancelIoEx(port, &read);
            DWORD ignored = 0;
            GetOverlappedResult(port, &read, &ignored, TRUE);
            readPending = false;
        }
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {
    if (impl_->terminateEvent.get() == nullptr || impl_->readEvent.get() == nullptr) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateEvent");
    }
}

SerialPort::~SerialPort() {
    Close();
}

SystemErrorCode SerialPort::Open(const std::string& path) {
    if (const PortFilter filter = g_PortFilter.load(); filter != nullptr && !filter(path)) {
        return ERROR_FILE_NOT_FOUND;
    }
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    std::lock_guard<std::mutex> guard(impl_->io);
    impl_->port = port;
    impl_->path = path;
    return 0;
}

SystemErrorCode SerialPort::ReadSettings() {
    impl_->dcb = DCB{};
    impl_->dcb.DCBlength = sizeof(DCB);
    return GetCommState(impl_->port, &impl_->dcb) ? 0 : LastError();
}

SystemErrorCode SerialPort::ApplyLineSettings() {
    DCB& dcb = impl_->dcb;
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    return SetCommState(impl_->port, &dcb) ? 0 : LastError();
}

bool SerialPort::DetectUsbVirtualPort() {
    // A USB virtual COM port does not keep 300 baud; a real UART does.
    DCB& dcb = impl_->dcb;
    dcb.BaudRate = CBR_300;
    SetCommState(impl_->port, &dcb);
    GetCommState(impl_->port, &dcb);
    const bool keeps300 = dcb.BaudRate == CBR_300;
    if (keeps300) {
        dcb.BaudRate = CBR_9600;
        SetCommState(impl_->port, &dcb);
    }
    const UsbPortProbe probe = g_UsbPortProbe.load();
    return !keeps300 || (probe != nullptr && probe(impl_->path));
}

SystemErrorCode SerialPort::SetReadTimeouts() {
    impl_->formerTiming = g_FormerReadTiming.load();
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = impl_->formerTiming ? kFormerReadIntervalMs : 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(impl_->port, &timeouts) ? 0 : LastError();
}

SerialPort::ReadResult SerialPort::Read(char* buffer, std::size_t capacity) {
    Impl& s = *impl_;
    {
        std::lock_guard<std::mutex> guard(s.io);
        if (s.port == INVALID_HANDLE_VALUE || s.terminate.load()) {
            return {ReadStatus::kTerminated, 0, 0};
        }
        if (capacity == 0) {
            return {ReadStatus::kData, 0, 0};  // no room: even a one-byte read would overrun
        }
        const DWORD size = s.NextReadSizeLocked(capacity);
        s.read = OVERLAPPED{};
        s.read.hEvent = s.readEvent.get();
        DWORD got = 0;
        if (ReadFile(s.port, buffer, size, &got, &s.read)) {
            return {ReadStatus::kData, got, 0};
        }
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            return {ReadStatus::kStartFailed, 0, error};
        }
        s.readPending = true;
    }
    const HANDLE waits[2] = {s.terminateEvent.get(), s.readEvent.get()};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    std::lock_guard<std::mutex> guard(s.io);
    if (woken == WAIT_OBJECT_0 || s.port == INVALID_HANDLE_VALUE) {
        s.FinishPendingReadLocked();
        return {ReadStatus::kTerminated, 0, 0};
    }
    if (woken == WAIT_OBJECT_0 + 1) {
        DWORD got = 0;
        const BOOL ok = GetOverlappedResult(s.port, &s.read, &got, TRUE);
        s.readPending = false;
        if (!ok) {
            return {ReadStatus::kWaitFailed, 0, LastError()};
        }
        return {ReadStatus::kData, got, 0};
    }
    s.FinishPendingReadLocked();
    return {ReadStatus::kWaitError, 0, static_cast<SystemErrorCode>(woken)};
}

void SerialPort::WaitForTermination() {
    WaitForSingleObject(impl_->terminateEvent.get(), INFINITE);
}

void SerialPort::RequestTermination() {
    impl_->terminate.store(true);
    SetEvent(impl_->terminateEvent.get());
}

bool SerialPort::TerminationRequested() const {
    return impl_->terminate.load();
}

SerialPort::WriteResult SerialPort::Write(const std::string& data,
                                          std::chrono::milliseconds limit) {
    if (impl_->terminate.load()) {
        return {0, ERROR_OPERATION_ABORTED};
    }
    Event done(true);
    if (done.get() == nullptr) {
        return {0, LastError()};
    }
    OVERLAPPED write{};
    write.hEvent = done.get();
    DWORD written = 0;
    if (WriteFile(impl_->port, data.data(), static_cast<DWORD>(data.size()), &written, &write)) {
        return {written, 0};
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return {0, 0};  // refused at once
    }
    // Wait for the write, for termination, or until the time is up.
    const HANDLE waits[2] = {done.get(), impl_->terminateEvent.get()};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(limit.count()));
    if (woken != WAIT_OBJECT_0) {
        // Given up: cancel it and wait until the system has let go of `data`
        // and `write`; what the device has not taken is not sent later.
        CancelIoEx(impl_->port, &write);
        GetOverlappedResult(impl_->port, &write, &written, TRUE);
        PurgeComm(impl_->port, PURGE_TXABORT | PURGE_TXCLEAR);
        return {written, woken == WAIT_TIMEOUT
                             ? static_cast<SystemErrorCode>(ERROR_TIMEOUT)
                             : static_cast<SystemErrorCode>(ERROR_OPERATION_ABORTED)};
    }
    if (!GetOverlappedResult(impl_->port, &write, &written, TRUE)) {
        return {written, LastError()};
    }
    return {written, 0};
}

void SerialPort::Close() {
    RequestTermination();
    std::lock_guard<std::mutex> guard(impl_->io);
    if (impl_->port != INVALID_HANDLE_VALUE) {
        impl_->FinishPendingReadLocked();
        CloseHandle(impl_->port);
        impl_->port = INVALID_HANDLE_VALUE;
    }
}

}  // namespace platform
