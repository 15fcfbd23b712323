// CIbmUsbComm: the channel of one IBM OEM USB (HID) scanner or scale and the
// thread that reads it. Unlike a serial channel it belongs to one service
// object and has no router: every input report goes unchanged, report ID
// first, to the owner's handler. The channel does not interpret reports.
//
// Threads:
//  - the arbiter's callers construct and destroy the channel and write to it
//    from any thread, holding no lock of the arbiter. Reports go to the
//    device through the channel's writer thread (comm/hid_report_writer.h),
//    one at a time and in order; a caller waits for its report at most
//    kWriteLimit, whatever the device does. StopWriting (any thread) ends the
//    wait of a write under way and refuses later ones. The channel is not
//    destroyed while a WriteString runs (the arbiter counts its writers).
//  - the reader thread (RunReadThread) first calls the handler once with an
//    empty report and kChannelOpened, then with every report (flag 0) and,
//    for a kind whose loss the rule reports
//    (a scanner), once with an empty report and flag 1 (the reconnect
//    notice) when the device is lost; it then ends.
// Lifetime: everything the reader touches (the device, owner, handler, the
// names) lives in a ReaderState shared by the channel and the thread; the
// reader never touches the channel object. The destructor ends the reader
// (Terminate) and waits for it. A reader that has not ended within 100 ms
// (one still inside a handler that waits for something the destroying thread
// holds) is handed to platform::late_threads and ends by itself when the handler
// returns; the device is closed by whichever of them (and the writer) lets go last. A
// destructor running on the reader thread itself (from inside the handler)
// does not wait at all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "comm/comm.h"
#include "comm/device_handler.h"
#include "comm/usb_device_info.h"

namespace platform {
class Thread;
}

class CHidReportWriter;

class CIbmUsbComm final : public CComm {
  public:
    // Finds the first present interface that `rule` makes `kind` for
    // `modelNumber` (UsbDeviceInfo::FindUsbDevice), opens it and starts the
    // reader; the rule also says whether losing the device is reported
    // (CUsbDeviceRule::ReportsLoss). Throws IbmUsbCommError when no such
    // device is present or it cannot be opened, SerialCommError when the
    // reader cannot be started.
    CIbmUsbComm(int32_t kind, const std::string& modelNumber,
                std::shared_ptr<const CUsbDeviceRule> rule, void* owner, DeviceHandler handler);
    ~CIbmUsbComm() override;

    // Sends one complete output report (report ID first, the length the
    // device expects). Throws SerialCommError ("Error writing data (Code:n).")
    // when the device refuses it or does not take it within kWriteLimit (n is
    // then hid::kErrorTimedOut, also at once while an earlier report is still
    // stuck in the device). Does nothing once the channel stops writing.
    void WriteString(const std::string& data) override;

    // Ends a write under way and makes later writes do nothing (the channel is
    // about to be destroyed). Also ends the reader.
    void StopWriting();

    // The kind discovery reported for the device opened.
    int32_t FoundKind() const;
    // The name in the read trace: the model number.
    const std::string& PortName() const;
    // The reader's exit code (0: terminated or after the reconnect notice;
    // -1: a read error), or nothing while it runs.
    std::optional<int32_t> ReaderExitCode() const;

    struct ReaderState;  // shared with the reader thread

  private:
    void OpenUsbPort(const std::string& path);

    std::shared_ptr<ReaderState> m_State;
    std::unique_ptr<CHidReportWriter> m_Writer;  // started before the reader
    std::unique_ptr<platform::Thread> m_ReadThread;
};
