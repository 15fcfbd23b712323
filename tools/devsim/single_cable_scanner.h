// The scanner half of a single-cable scanner/scale unit: it sends its scans
// as F3 <T1> <T2> <label> <trailer> F1 frames on a line it may share with the
// unit's scale half (another receiver on the same SerialLine), and reads the
// commands the driver sends it, F3 <command> <argument> F1:
//   11 00   enable  -> Enabled() true
//   12 00   disable -> Enabled() false
//   14 xx   beep xx, 18 00 (DirectIO); these two are answered by default with
//           F3 'S' <command> <argument> F1, the unit's acknowledgement
// Every command frame is recorded; bytes outside F3 ... F1 (the scale's F8
// frames, DirectIO pass-through) are left to the line's record.
// Management messages go out as 01 <device tag> <keyword> <data> 03.
//
// With scanOnlyWhileEnabled, a scan while the unit is disabled does not go
// out (as a disabled unit does not read labels). The unit starts disabled
// unless startEnabled.
//
// Threads: scans from one thread at a time; the line's reader thread runs
// OnReceived (answering from there); records and waits from any thread.
// `lock_` guards the records; `changed_` wakes the waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/devsim/scanner_sim.h"
#include "tools/devsim/serial_line.h"

namespace devsim {

struct SingleCableOptions {
    bool scanOnlyWhileEnabled = false;
    bool startEnabled = false;
    // Commands answered with F3 'S' <command> <argument> F1.
    std::vector<std::uint8_t> answeredCommands{0x14, 0x18};
    std::uint8_t trailer = 0x00;     // the byte before F1 in scan frames
    std::string deviceTag = "TLVX";  // 4 bytes: the unit's tag in management messages
};

// A command frame received from the driver.
struct UnitCommand {
    std::string frame;  // F3 ... F1 as received
    std::uint8_t command = 0;
    std::uint8_t argument = 0;
};

class SingleCableScanner final : public ScannerSim {
  public:
    explicit SingleCableScanner(std::shared_ptr<SerialLine> line, SingleCableOptions options = {});
    ~SingleCableScanner() override;
    SingleCableScanner(const SingleCableScanner&) = delete;
    SingleCableScanner& operator=(const SingleCableScanner&) = delete;

    Connection GetConnection() const override { return Connection::kSingleCable; }
    std::string Describe() const override;
    bool Scan(const std::string& label, Symbology symbology) override;
    // A frame with any type bytes.
    bool ScanCodes(const std::string& label, std::uint8_t t1, std::uint8_t t2);
    // 01 <text> 03
    bool SendManagement(const std::string& text) override;
    // 01 <device tag> <keyword> <data> 03
    bool SendManagement(const std::string& keyword, const std::string& data);
    bool SendRaw(const std::string& bytes) override;
    void Unplug() override { line_->Unplug(); }
    bool Plug() override { return line_->Plug(); }
    bool Plugged() const override { return line_->Plugged(); }
    std::string Received() const override { return line_->Received(); }
    std::string Status() const override;

    SerialLine& Line() { return *line_; }

    bool Enabled() const;
    bool WaitForEnabled(bool enabled, std::chrono::milliseconds limit) const;
    std::vector<UnitCommand> Commands() const;
    bool WaitForCommands(std::size_t count, std::chrono::milliseconds limit) const;

  private:
    bool SendScanFrame(const std::string& frame, const std::string& what);
    void OnReceived(const std::string& bytes);

    const std::shared_ptr<SerialLine> line_;
    const SingleCableOptions options_;
    int receiverId_ = 0;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool enabled_;
    std::string partial_;  // a command frame begun in an earlier block
    std::vector<UnitCommand> commands_;
};

}  // namespace devsim
