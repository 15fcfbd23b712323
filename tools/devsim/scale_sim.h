// Simulated scales: the scale half of a single-cable scanner/scale unit on a
// serial line it shares with the unit's scanner half, and the IBM OEM USB
// scale of the simulated HID backend. Both answer the driver's requests
// (wire_format.h) from a reading that a test, a script or a person sets:
//
//   auto line = std::make_shared<devsim::SerialLine>(options);
//   devsim::SingleCableScanner scanner(line);   // the same unit's two halves
//   devsim::SingleCableScale scale(line);
//   scale.SetWeight(1234);                      // 1.234 of the unit
//   ... the driver's ReadWeight sends F8 01 00 00 00 00 F1 ...
//   // the scale answers F8 "000000" "01234" F1
//
// Requests and answers:
//   weight request   the status and the weight digits (the digits also in
//                    motion or over capacity: "no weight data" is the status)
//   status request   the status alone (USB: the status and the digits, one
//                    report of fixed layout)
//   zero             the weight becomes 0; no answer
// Every request is recorded. With an answer delay the answers go out that
// much later, in order, from a thread of the simulator (the line or the USB
// device is not held meanwhile); a silent scale answers nothing. SettleAfter(n)
// makes the next n weight answers report motion, as a scale that settles.
// SendStatistics sends the unit's statistics answer, 18 <text> 03 (serial).
//
// IBM USB: the scale interface has usage 0x6E01 (0x6E00..0x6E02 are scale
// usages); its input reports are <report ID 00> <status> <weight>, the status
// three bytes (first byte with bit 04) or, with twoByteStatus, two bytes (a
// scale not set up for three-byte statuses, which the driver refuses after
// six in a row). The weight digits are digit values 00..09 by default (the
// driver ORs each byte with 0x30), or characters with digitsAsCharacters.
//
// Threads: every member may be called from any thread. Requests arrive on the
// line's reader thread (serial) or the driver's writing thread (USB); answers
// go out from there, or from the simulator's answer thread when delayed. The
// shared state (reading, records, queued answers) lives in a block guarded by
// its own lock, which a USB output handler still running when the scale goes
// away keeps alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/devsim/serial_line.h"
#include "tools/devsim/trace.h"
#include "tools/devsim/wire_format.h"
#include "tools/hid_sim/simulated_hid.h"

namespace devsim {

namespace detail {
class ScaleCore;
}

struct ScaleOptions {
    wire::ScaleReading reading;
    std::chrono::milliseconds answerDelay{0};
    bool silent = false;
};

// One request the driver sent.
struct ScaleRequest {
    wire::ScaleCommand command = wire::ScaleCommand::kUnknown;
    std::string bytes;
};

class ScaleSim {
  public:
    virtual ~ScaleSim();
    ScaleSim(const ScaleSim&) = delete;
    ScaleSim& operator=(const ScaleSim&) = delete;

    virtual std::string Describe() const = 0;

    // What the scale shows now (the next answers carry it).
    wire::ScaleReading Reading() const;
    void SetReading(const wire::ScaleReading& reading);
    void SetWeight(std::uint32_t weight);
    void SetMotion(bool motion);
    void SetOverCapacity(bool over);
    void SetCenterOfZero(bool center);
    void SetKilograms(bool kilograms);
    void SetDigits(unsigned digits);  // 4 (hundredths) or 5 (thousandths)
    // The next `answers` weight answers report motion (no weight data).
    void SettleAfter(int answers);

    void SetAnswerDelay(std::chrono::milliseconds delay);
    void SetSilent(bool silent);

    std::vector<ScaleRequest> Requests() const;
    std::size_t CountOf(wire::ScaleCommand command) const;
    // Until at least `count` requests have come (since construction).
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;
    void ClearRequests();
    // Answers sent so far.
    std::size_t Answers() const;
    bool WaitForAnswers(std::size_t count, std::chrono::milliseconds limit) const;
    // A few lines on the scale's state, for people.
    std::string Status() const;

  protected:
    explicit ScaleSim(std::shared_ptr<detail::ScaleCore> core);
    detail::ScaleCore& Core() const { return *core_; }
    const std::shared_ptr<detail::ScaleCore> core_;
};

class SingleCableScale final : public ScaleSim {
  public:
    // Attaches to `line` (beside the unit's scanner half, if any).
    explicit SingleCableScale(std::shared_ptr<SerialLine> line, ScaleOptions options = {});
    ~SingleCableScale() override;

    std::string Describe() const override;
    // 18 <text> 03, unasked (the driver's statistics registration).
    bool SendStatistics(const std::string& text);
    // Bytes as they are.
    bool SendRaw(const std::string& bytes);
    SerialLine& Line() { return *line_; }

  private:
    const std::shared_ptr<SerialLine> line_;
    int receiverId_ = 0;
};

struct IbmUsbScaleOptions {
    ScaleOptions scale;
    std::uint16_t usage = 0x6E01;
    std::uint16_t vendorId = 0x5153;  // the library's maker vendor ID (enforcement on)
    std::uint16_t productId = 0x0002;
    bool twoByteStatus = false;
    bool digitsAsCharacters = false;
};

class IbmUsbScale final : public ScaleSim {
  public:
    // Adds the scale to `hid`, plugged in.
    explicit IbmUsbScale(std::shared_ptr<sim::SimulatedHid> hid, IbmUsbScaleOptions options = {},
                         TraceSink trace = {});
    // Unplugs it (the simulator keeps it, unplugged).
    ~IbmUsbScale() override;

    std::string Describe() const override;
    sim::SimulatedHid::DeviceId Id() const { return id_; }
    std::string Path() const;
    // Three-byte or two-byte statuses from now on.
    void SetTwoByteStatus(bool twoBytes);
    bool WaitForDriverOpen(std::chrono::milliseconds limit) const;
    bool SendRaw(const std::string& report);

  private:
    const std::shared_ptr<sim::SimulatedHid> hid_;
    const IbmUsbScaleOptions options_;
    sim::SimulatedHid::DeviceId id_ = 0;
};

}  // namespace devsim
