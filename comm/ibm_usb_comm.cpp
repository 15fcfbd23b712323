/*
 * Runs one USB HID device with two threads: a reader that passes input reports to the owner's
 * handler, and a CHidReportWriter that sends output reports. The constructor finds the device,
 * opens it, then starts the writer and last the reader, since each step needs what the one before
 * it stored in ReaderState. Setting terminating and calling Terminate on the device ends the
 * reader; the same flag keeps WriteString quiet during closing. The destructor relies on the
 * shared ReaderState to leave a busy reader behind without waiting for it indefinitely.
 */
#include "comm/ibm_usb_comm.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

#include "comm/hid_report_writer.h"
#include "comm/usb_device_info.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"
#include "platform/hid.h"
#include "platform/late_threads.h"
#include "platform/thread.h"

namespace {

const std::string kSource = "CIbmUsbComm";
constexpr std::chrono::milliseconds kReaderJoinLimit{100};
// Lies outside the values the reader returns (0 and -1), so one atomic tells both whether the
// reader has ended and how.
constexpr int32_t kReaderRunning = std::numeric_limits<int32_t>::min();

// The message must end with an open "(Code:", which is closed here: "Error writing data (Code:"
// with 5 gives "Error writing data (Code:5).".
std::string WithCode(const char* message, std::uint32_t code) {
    return message + NumToString(code) + ").";
}

}  // namespace

// The plain fields are filled in before the reader thread starts and not changed afterwards, so
// they are read without a lock. What changes while the reader runs is atomic; a new field that
// changes then needs the same care.
struct CIbmUsbComm::ReaderState {
    std::shared_ptr<platform::hid::Backend> backend;  // keeps the device's world alive
    std::shared_ptr<platform::hid::Device> device;    // set before the reader starts
    void* owner = nullptr;
    DeviceHandler handler = nullptr;
    std::shared_ptr<const CUsbDeviceRule> rule;  // set before the reader starts
    int32_t foundKind = 0;                       // constant once the reader runs
    std::string modelNumber;
    std::string portName;
    std::atomic<bool> terminating{false};
    std::atomic<std::thread::id> readerThread{};
    std::atomic<int32_t> exitCode{kReaderRunning};
};

namespace {

// The reader. It touches only the shared state, never the channel, so it may
// outlive the channel (see the class comment).
int32_t RunReadThread(CIbmUsbComm::ReaderState& s) {
    using platform::hid::ReadStatus;
    // A BelvaError thrown by a handler is caught here as well as the reader's own errors: it is
    // logged and ends the reader with -1.
    try {
        bool running = true;
        g_Log.Log(loglevel::kDetail, kSource, "    | About to entered RunReadThread loop");
        // The owner hears of the new channel before its first report, on this
        // thread, so nothing it kept from an earlier channel meets new input.
        if (s.handler != nullptr && !s.terminating.load()) {
            s.handler(s.owner, std::string(), kChannelOpened);
        }
        while (running) {
            if (s.terminating.load()) {
                break;
            }
            platform::hid::ReadResult read = s.device->Read();
            switch (read.status) {
                case ReadStatus::kReport:
                    break;
                case ReadStatus::kTerminated:
                    g_Log.Log(loglevel::kDetail, kSource,
                              "    | Signaled termination of RunReadThread loop");
                    running = false;
                    break;
                case ReadStatus::kDeviceLost:
                    // For a kind whose loss is reported, the owner gets the notice and the reader
                    // ends with 0. For other kinds the loss is an error: it is logged, the reader
                    // ends with -1 and the handler is not told.
                    if (!s.rule->ReportsLoss(s.foundKind)) {
                        throw IbmUsbCommError(
                            WithCode("Error while waiting for data (Code:", read.error));
                    }
                    running = false;
                    g_Log.Log(loglevel::kDetail, kSource,
                              "Error: RunReadThread: failed while waiting for data; will attempt "
                              "to reconnect");
                    // Nobody is to reconnect to a channel that is being closed.
                    if (s.handler != nullptr && !s.terminating.load()) {
                        s.handler(s.owner, std::string(), kDeviceLost);
                    }
                    break;
                case ReadStatus::kReadFailed:
                    throw IbmUsbCommError(WithCode("Error while reading data (Code:", read.error));
                case ReadStatus::kWaitFailed:
                    throw IbmUsbCommError(WithCode("Error waiting on event (Code:", read.error));
            }
            // Just a kReport result arrives here with running still true; the other cases have
            // cleared it or thrown. An empty report is left out of the trace but still goes to the
            // handler.
            if (running) {
                if (!read.report.empty() && g_Log.IsEnabled(loglevel::kDetail)) {
                    g_Log.Log(loglevel::kDetail, kSource,
                              "    - Device[" + s.portName + "]Read: " + DataToAsc(read.report));
                }
                if (s.handler != nullptr) {
                    // The report is moved into the handler's argument, so the trace above has to
                    // come first.
                    s.handler(s.owner, std::move(read.report), kDeviceData);
                }
            }
            std::this_thread::yield();
        }
        g_Log.Log(loglevel::kDetail, kSource, "    - About to exit RunReadThread");
        return 0;
    } catch (const BelvaError& error) {
        g_Log.Log(loglevel::kError, kSource, std::string("Error: RunReadThread: ") + error.what());
        return -1;
    }
}

// The thread entry.
int32_t CreateReadThread(const std::shared_ptr<CIbmUsbComm::ReaderState>& state) {
    g_Log.Log(loglevel::kFlow, kSource, ">>> CreateReadThread");
    int32_t result = -1;
    if (state) {
        // Stored before the first handler call, so that a destructor running inside a handler can
        // recognise that it is on the reader thread.
        state->readerThread.store(std::this_thread::get_id());
        result = RunReadThread(*state);
    }
    g_Log.Log(loglevel::kFlow, kSource, "<<< CreateReadThread");
    return result;
}

}  // namespace

CIbmUsbComm::CIbmUsbComm(int32_t kind, const std::string& modelNumber,
                         std::shared_ptr<const CUsbDeviceRule> rule, void* owner,
                         DeviceHandler handler)
    : m_State(std::make_shared<ReaderState>()) {
    m_State->owner = owner;
    m_State->handler = handler;
    m_State->rule = std::move(rule);
    g_Log.Log(loglevel::kFlow, kSource, ">>> CIbmUsbComm()");
    g_Log.Log(loglevel::kDetail, kSource, "    | DeviceType:   " + NumToString(kind));
    g_Log.Log(loglevel::kDetail, kSource, "    | ModelNumber:  " + modelNumber);
    platform::late_threads::ReapFinished();

    // Discovery and the open use one backend.
    m_State->backend = platform::hid::CurrentBackend();
    m_State->foundKind = 0;
    // Besides the path, discovery fills in foundKind, which the reader later passes to
    // ReportsLoss. It must therefore be settled before the reader starts.
    const std::string path =
        UsbDeviceInfo::FindUsbDevice(*m_State->rule, kind, modelNumber, m_State->foundKind);
    if (path.empty()) {
        throw IbmUsbCommError("Specified device type is not connected to the system.");
    }
    // Must be set before OpenUsbPort, which copies it into portName.
    m_State->modelNumber = modelNumber;
    OpenUsbPort(path);

    try {
        m_Writer = std::make_unique<CHidReportWriter>(m_State->backend, m_State->device);
    } catch (const std::system_error& error) {
        throw SerialCommError(
            "Unable to start write thread (Code:" + NumToString(error.code().value()) + ").");
    }
    // If the reader cannot be started, ~CIbmUsbComm does not run, but the members already built
    // are destroyed: m_Writer stops its thread first, then m_State drops its reference to the
    // device.
    try {
        m_ReadThread = std::make_unique<platform::Thread>(
            [state = m_State] { state->exitCode.store(CreateReadThread(state)); });
    } catch (const std::system_error& error) {
        throw SerialCommError(
            "Unable to start read thread (Code:" + NumToString(error.code().value()) + ").");
    }
    g_Log.Log(loglevel::kFlow, kSource, "<<< CIbmUsbComm()");
}

// Both threads are told to stop before either is waited for, so the writer and the reader wind
// down side by side. With a device that takes reports and a handler that returns promptly, neither
// wait uses up its 100 ms.
CIbmUsbComm::~CIbmUsbComm() {
    g_Log.Log(loglevel::kFlow, kSource, ">>> ~CIbmUsbComm");
    g_Log.Log(loglevel::kDetail, kSource, "    | About to ::SetEvent(m_TerminateThread)");
    StopWriting();
    m_Writer.reset();  // waits at most 100 ms for a device that does not take a report
    g_Log.Log(loglevel::kDetail, kSource,
              "    | About to call ::WaitForSingleObject(m_ReadThread, INFINITE);");
    // A thread cannot join itself, hence the separate path. If the reader has not yet stored its
    // id, readerThread holds the default id, which equals that of no running thread, and the
    // normal join is taken.
    if (m_State->readerThread.load() == std::this_thread::get_id()) {
        // Destroyed from inside the handler: the reader ends when it returns.
        m_ReadThread->Detach();
    } else if (!m_ReadThread->JoinFor(kReaderJoinLimit)) {
        g_Log.Log(loglevel::kWarning, kSource,
                  "Warning: ~CIbmUsbComm: the reader is still busy after 100 ms; it will end on "
                  "its own");
        platform::late_threads::Adopt(std::move(m_ReadThread));
    }
    m_ReadThread.reset();
    g_Log.Log(loglevel::kDetail, kSource,
              "    | About to call ::CloseHandle for m_ReadThread, for m_UsbDevice, and for "
              "m_TerminateThread");
    m_State.reset();  // the device closes once the reader has let go of it too
    g_Log.Log(loglevel::kFlow, kSource, "<<< ~CIbmUsbComm");
}

// The flag is set first: a write that Stop or Terminate causes to fail then finds terminating true
// in WriteString and returns without throwing. The reader likewise sees it before it could send a
// reconnect notice. Calling this again, as the destructor does after an earlier call, leaves the
// flags as they are.
void CIbmUsbComm::StopWriting() {
    m_State->terminating.store(true);
    m_Writer->Stop();              // a caller waiting for its report returns now
    m_State->device->Terminate();  // ends the read, and a write the system lets end
}

void CIbmUsbComm::OpenUsbPort(const std::string& path) {
    g_Log.Log(loglevel::kFlow, kSource, ">>> OpenUsbPort");
    platform::hid::OpenResult opened = m_State->backend->Open(path);
    if (!opened.device) {
        throw IbmUsbCommError(WithCode("Unable to open USB device (Code:", opened.error));
    }
    m_State->device = std::move(opened.device);
    g_Log.Log(loglevel::kDetail, kSource, "    | Opened IBM USB Port");
    m_State->portName = m_State->modelNumber;
    g_Log.Log(loglevel::kFlow, kSource, "<<< OpenUsbPort");
}

void CIbmUsbComm::WriteString(const std::string& data) {
    g_Log.Log(loglevel::kFlow, kSource, ">>> WriteString");
    // Formatting the data twice is skipped when the detail level is off.
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        g_Log.Log(loglevel::kDetail, kSource, "    | Data: " + DataToHex(data));
        g_Log.Log(loglevel::kDetail, kSource, "    | Data: " + DataToAsc(data));
    }
    if (m_State->terminating.load()) {
        // The channel is closing: nothing is written and nothing reported.
        g_Log.Log(loglevel::kFlow, kSource, "<<< WriteString");
        return;
    }
    const std::uint32_t error = m_Writer->Write(data, platform::hid::Device::kWriteLimit);
    // The flag is read a second time because closing may begin while the write waits. A device
    // error that arrives after that is dropped, as is kStopped; a timeout on an open channel
    // throws.
    if (error != 0 && error != CHidReportWriter::kStopped && !m_State->terminating.load()) {
        throw SerialCommError(WithCode("Error writing data (Code:", error));
    }
    g_Log.Log(loglevel::kFlow, kSource, "<<< WriteString");
}

int32_t CIbmUsbComm::FoundKind() const {
    return m_State->foundKind;
}

// The reference points into the shared state, so a caller that needs the name after the channel is
// destroyed must copy it.
const std::string& CIbmUsbComm::PortName() const {
    return m_State->portName;
}

std::optional<int32_t> CIbmUsbComm::ReaderExitCode() const {
    const int32_t code = m_State->exitCode.load();
    if (code == kReaderRunning) {
        return std::nullopt;
    }
    return code;
}
