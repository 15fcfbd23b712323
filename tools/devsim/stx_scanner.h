// Scanners that send STX frames (02 <identifier> <label> 03) on a serial
// line: the plain RS-232 scanner (SerialScanner) and the POS-USB scanner that
// presents itself as a virtual COM port (PosUsbScanner).
//
// Both count every byte the driver sends them and react to:
//   06        an ACK; the driver owes two after each frame. ACKs are credited
//             to the frames in the order they were sent (the oldest frame
//             still short of two first), so FramesMissingAcks() names the
//             frames the driver has not acknowledged in full.
//   'U'       a statistics request: answered at once with the identification
//             record, 01 <record> 03.
//   07, 'z'   the DirectIO bytes (beep, 'z'); recorded. Any other byte is
//             recorded too (DirectIO 10 passes bytes through).
//   80, FF    POS-USB: 80 when the driver opens the port, FF after a frame
//             and 80 25 ms later ("RZ314Handling"); recorded.
//
// With waitForAcks (plain serial), a scan returns only when its frame has its
// two ACKs, or gives up after ackWait (the frame is then marked gaveUp and
// later ACKs are not credited to it): a burst then goes at the pace of the
// driver's acknowledgements, like a scanner that waits for them.
//
// Threads: scans from one thread at a time; the line's reader thread runs
// OnReceived (and answers statistics requests from there); the records and
// waits may be used from any thread. `lock_` guards the records; `changed_`
// wakes the waits.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/devsim/scanner_sim.h"
#include "tools/devsim/serial_line.h"

namespace devsim {

struct StxScannerOptions {
    // The record answered to 'U' (without 01 and 03); empty: the kind's default.
    std::string identificationRecord;
    // Plain serial: a scan waits for the two ACKs of its frame.
    bool waitForAcks = false;
    std::chrono::milliseconds ackWait{2000};
};

// One frame the scanner sent.
struct SentFrame {
    std::size_t index = 0;  // order of sending, from 0
    std::string bytes;
    int acks = 0;         // ACKs credited to it, 0 to 2
    bool gaveUp = false;  // waitForAcks: its ACKs did not come within ackWait
};

class StxScanner : public ScannerSim {
  public:
    ~StxScanner() override;
    StxScanner(const StxScanner&) = delete;
    StxScanner& operator=(const StxScanner&) = delete;

    Connection GetConnection() const override { return connection_; }
    std::string Describe() const override;
    bool Scan(const std::string& label, Symbology symbology) override;
    // A frame with any identifier character.
    bool ScanWithIdentifier(const std::string& label, char identifier);
    bool SendManagement(const std::string& text) override;
    bool SendRaw(const std::string& bytes) override;
    void Unplug() override { line_->Unplug(); }
    bool Plug() override { return line_->Plug(); }
    bool Plugged() const override { return line_->Plugged(); }
    std::string Received() const override { return line_->Received(); }
    std::string Status() const override;

    SerialLine& Line() { return *line_; }

    void SetIdentificationRecord(const std::string& record);
    std::string IdentificationRecord() const;
    void SetWaitForAcks(bool wait);

    // How many times the driver has sent `byte`.
    std::size_t Count(char byte) const;
    bool WaitForCount(char byte, std::size_t count, std::chrono::milliseconds limit) const;

    // ACK accounting.
    std::vector<SentFrame> Frames() const;
    std::vector<SentFrame> FramesMissingAcks() const;
    std::size_t StrayAcks() const;  // ACKs that found no frame to credit
    // Until every frame sent so far has its two ACKs (or was given up).
    bool WaitForAllAcks(std::chrono::milliseconds limit) const;

  protected:
    StxScanner(std::shared_ptr<SerialLine> line, Connection connection, StxScannerOptions options,
               std::string defaultRecord);

  private:
    bool SendFrame(const std::string& frame, const std::string& what);
    void OnReceived(const std::string& bytes);
    std::string Meaning(char byte) const;

    const std::shared_ptr<SerialLine> line_;
    const Connection connection_;
    int receiverId_ = 0;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    StxScannerOptions options_;
    std::array<std::size_t, 256> counts_{};
    std::vector<SentFrame> frames_;
    std::size_t firstUnacked_ = 0;  // frames before it have their ACKs or were given up
    std::size_t strayAcks_ = 0;
};

// The plain RS-232 scanner. Default record:
// "V1.8.0,Scanner,Quorvan Instruments Inc.,QS-2300,QS1234ABCD,,A,2.0.17,RS232,"
class SerialScanner final : public StxScanner {
  public:
    explicit SerialScanner(std::shared_ptr<SerialLine> line, StxScannerOptions options = {});
};

// The POS-USB scanner on a USB virtual COM port. Default record as above with
// the interface "POS USB".
class PosUsbScanner final : public StxScanner {
  public:
    explicit PosUsbScanner(std::shared_ptr<SerialLine> line, StxScannerOptions options = {});
};

}  // namespace devsim
