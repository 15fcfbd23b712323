// The device end of one serial line ("COM n" of the driver), which one or
// more simulated device halves share: a plain serial or POS-USB scanner alone,
// or the scanner and the scale of a single-cable unit.
//
//   devsim::LineOptions options;
//   options.comNumber = 3;
//   auto line = std::make_shared<devsim::SerialLine>(options);
//   devsim::SerialScanner scanner(line);     // attaches to the line
//   ... the driver opens "\\.\COM3" ...
//   scanner.Scan("012345678905", devsim::Symbology::kUpcA);
//   line->Unplug(); line->Plug();
//
// Where the line is:
//   - Linux, by default: a new pseudo-terminal, published as the symbolic
//     link <portDirectory>/COM<n> that the driver's "\\.\COMn" resolves to
//     ($QUORVAN_PORT_DIR, else /etc/quorvan/ports). Unplugging closes the
//     pseudo-terminal (the driver's reads fail) and points the link at a path
//     that does not exist (opening the port fails); plugging back makes a new
//     pseudo-terminal under the same link. The line knows whether the driver
//     has its side open; bytes written while it has not are lost, as on a
//     port nobody has open.
//   - `devicePort` given: that port is the device's end, for instance COM b
//     of a pair under Wine whose COM a the driver opens, or a tty on a
//     null-modem cable. The line cannot tell whether the driver has its side
//     open. With `pairScript` (tests/fixtures/wine-com-ports) and `pairState`,
//     unplugging stops the pair's socat (both ports lose their device) and
//     plugging starts it again; without, unplugging only closes this end. A
//     pair's socat keeps what is written while COM a is closed and delivers it
//     when the driver opens the port again.
//
// Threads and locks:
//   - One reader thread per plugged-in period reads the line, records what
//     arrives and hands each block to the attached receivers, in order, one
//     call at a time, holding `delivery_` (not `state_`). A receiver may call
//     Write and any read-only member; it must not call Attach, Detach,
//     Unplug, Plug or destroy the line.
//   - Write may be called from any thread, also from a receiver; writes are
//     serialised by `write_` (which also holds the pacing clock).
//   - Unplug, Plug and the destructor come from one owner thread at a time
//     (never a receiver); they join the reader.
//   - `state_` guards what is recorded (received bytes, plugged, whether the
//     driver has its side open) and the receiver list; waits use `changed_`
//     with a deadline. Lock order: delivery_, write_, state_.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/devsim/trace.h"

namespace devsim {

namespace detail {
class LineEnd;
}

struct LineOptions {
    // The driver's port number n of "COM n". Linux without devicePort: the
    // pseudo-terminal is published as <portDirectory>/COM<n>; -1 leaves it
    // unpublished (the driver then opens DriverPath()).
    int comNumber = -1;
    // Linux: where COM<n> is linked; empty: $QUORVAN_PORT_DIR, else
    // /etc/quorvan/ports (created if missing).
    std::string portDirectory;
    // The device's end of an existing line instead of a new pseudo-terminal.
    std::string devicePort;
    // Unplug and plug of a Wine COM port pair (see above); the pair is the one
    // whose driver side is comNumber.
    std::string pairScript;
    std::string pairState;
    // 0: bytes go out as fast as the line takes them. Otherwise each write is
    // paced to the wire: it is handed over when its last bit would have
    // arrived at this rate (10 bits per byte), after the previous write's.
    unsigned wireBaud = 0;
    // The line's name in traces; empty: "COM<n>" or the path.
    std::string name;
};

class SerialLine {
  public:
    using Receiver = std::function<void(const std::string& bytes)>;
    enum class WriteOutcome {
        kSent,
        kUnplugged,   // not sent: the line is unplugged
        kPortClosed,  // not sent: the driver has its side closed (lost, as on a real port)
        kFailed,      // the system refused the write
    };

    // Plugs the line in. Throws std::runtime_error if it cannot be made.
    explicit SerialLine(LineOptions options, TraceSink trace = {});
    // Stops the reader and closes the device's end; removes the link it made.
    // A Wine pair is left as it is (its ctest fixture owns it).
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    const std::string& Name() const { return name_; }
    // What the driver opens: "\\.\COM<n>" (or, unpublished, the pseudo-terminal's path).
    std::string DriverPath() const;
    // One line for people: "COM3 -> /dev/pts/7", "COM21 (device side \\.\COM149)".
    std::string Describe() const;

    // Device halves. The receiver gets every block the driver writes.
    int Attach(Receiver receiver);
    // Waits for a call to the receiver that is under way.
    void Detach(int id);

    // Writes bytes to the driver; `what` describes them in the trace.
    WriteOutcome Write(const std::string& bytes, const std::string& what);

    // The device goes away / comes back (see above). Plug answers false (and
    // traces why, and gives it in `why`) if the line cannot be made again; it
    // may be tried again.
    void Unplug();
    bool Plug(std::string* why = nullptr);
    bool Plugged() const;

    // Whether the driver has its side open; nullopt when the line cannot tell.
    std::optional<bool> DriverOpen() const;
    // Waits until the driver has (or has not) its side open. A line that
    // cannot tell answers true at once.
    bool WaitForDriverOpen(bool open, std::chrono::milliseconds limit) const;

    // Everything the driver wrote since the line was made (or last cleared).
    std::string Received() const;
    void ClearReceived();
    bool WaitForReceived(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds limit) const;

    void SetWireBaud(unsigned baud);
    // The time `bytes` bytes take on the wire at `baud` (10 bits per byte).
    static std::chrono::nanoseconds WireTime(std::size_t bytes, unsigned baud);

    void Note(const std::string& text) const;

  private:
    void StartReader();
    void StopReader();
    void RunReader(detail::LineEnd& end);
    // Asks the end whether the driver has its side open and records a change
    // (reader thread, or a writer holding write_).
    std::optional<bool> RefreshDriverOpen(detail::LineEnd& end);
    std::string LinkPath() const;
    void PublishLink(const std::string& target);
    bool RunPairScript(const char* command);
    void Emit(TraceEvent::Kind kind, const std::string& bytes, const std::string& text) const;

    const LineOptions options_;
    const TraceSink trace_;
    std::string name_;
    std::string linkPath_;  // Linux, published: <dir>/COM<n>
    bool pairDropped_ = false;

    mutable std::mutex write_;  // serialises writes; guards end_ against Unplug; pacing
    std::chrono::steady_clock::time_point lineFreeAt_{};
    unsigned wireBaud_ = 0;
    std::unique_ptr<detail::LineEnd> end_;

    std::mutex delivery_;  // held while a receiver runs
    std::thread reader_;

    mutable std::mutex state_;
    mutable std::condition_variable changed_;
    bool plugged_ = false;
    std::optional<bool> driverOpen_;
    std::string endPath_;
    std::string received_;
    std::map<int, Receiver> receivers_;
    int nextReceiver_ = 1;
};

}  // namespace devsim
