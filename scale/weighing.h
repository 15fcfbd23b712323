// The scale's device protocol and weighing rules as pure functions: the
// commands the service object sends, the layout of the scale's answers on the
// single-cable serial connection and on IBM OEM USB, the status bits, the
// weight value, and the decision to report a weight, report over capacity or
// ask the scale again. CScale (scale/scale.h) calls them on its reader
// threads and keeps the tracing, locking and events; here they are tested
// with tables and fuzzed.
//
// Commands (serial: a 7-byte frame; USB: a 6-byte output report, report ID 0):
//   weight, pounds      F8 01 00 00 00 00 F1     00 01 00 00 00 00
//   weight, kilograms   F8 02 00 00 00 00 F1     00 02 00 00 00 00
//   zero                F8 03 00 00 00 00 F1     00 03 00 00 00 00
//   status              F8 00 20 00 00 00 F1     00 00 20 00 00 00
//
// Answers:
//   serial  F8 <six status characters> [weight digits] F1. Status byte k is
//           (low nibble of character 1+2k) * 10 + (low nibble of character
//           2+2k): "00" "04" "08" are the bytes 0, 4, 8. A frame needs its
//           start byte, the six characters and its stop byte, 8 bytes; a
//           shorter one carries no status and is ignored (its sixth
//           character would be the stop byte, or missing).
//   USB     <report ID> <status> [weight digits]; the status has 3 bytes when
//           bit 0x04 of its first byte is set, else 2. A report too short for
//           its status is ignored.
// Status bits (byte, mask): 1/0x01 kilograms, 1/0x04 no weight data or in
// motion, 2/0x04 over capacity, 2/0x08 at centre of zero.
//
// Every function here reads only its arguments; none reads outside its input.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace scale {

enum class Command { kWeightPounds, kWeightKilograms, kZero, kStatus };

// The 7-byte serial frame of a command.
std::string SerialCommand(Command command);
// The 6-byte USB output report of a command.
std::string UsbCommand(Command command);
// The weight request of the unit in force.
inline Command WeightRequest(bool kilograms) {
    return kilograms ? Command::kWeightKilograms : Command::kWeightPounds;
}

// A scale's answer, cut into its status bytes and its weight text (empty in
// a status-only answer).
struct ScaleAnswer {
    std::string status;  // 3 bytes (serial, USB three-byte), or 2 (USB two-byte)
    std::string weight;
};

// A serial frame as the router delivers it (start and stop byte included).
// nullopt when it is shorter than 8 bytes.
std::optional<ScaleAnswer> DecodeSerialAnswer(const std::string& frame);
// A USB input report (report ID first). nullopt when the report holds no
// complete status.
std::optional<ScaleAnswer> DecodeUsbAnswer(const std::string& report);

// The status bits of a three-byte status (missing bytes read as 0).
struct ScaleStatus {
    bool kilograms = false;
    bool noDataOrMotion = false;
    bool overCapacity = false;
    bool centerOfZero = false;
};
ScaleStatus ReadStatus(const std::string& status);

// The weight text as a number in thousandths of the unit: every byte OR-ed
// with 0x30 (digit values 0..9 and the characters "0".."9" alike), a "0"
// appended to exactly four characters (hundredths become thousandths), the
// result read as a decimal number (leading digits; what follows them is
// ignored). nullopt when it does not start with a digit or does not fit 32
// bits.
std::optional<int32_t> WeightValue(const std::string& weightText);

// What becomes of a weight answer while a weight is requested.
struct WeightDecision {
    enum class Kind {
        kAccept,        // report `weight`
        kOverCapacity,  // synchronous read: report over capacity (OPOS_E_EXTENDED / 201)
        kReject,        // do not report; process the status and ask the scale again
    };
    Kind kind = Kind::kReject;
    int32_t weight = 0;
};

// The weighing rules. "ZeroWeightReject" (the service-wide setting, 0 when
// unreadable): 0 accepts a weight at centre of zero as 0; any other value
// rejects it; exactly 1 also rejects a decoded weight of 0 outside centre of
// zero.
//   - no data / in motion, not at centre of zero: over capacity in a
//     synchronous read is kOverCapacity; otherwise kReject (an asynchronous
//     read is not told of over capacity: it asks again until its time-out);
//   - at centre of zero: kAccept 0 if zeroWeightReject is 0, else kReject;
//   - otherwise the weight value: kReject when it cannot be read, or when it
//     is 0 and zeroWeightReject is 1; else kAccept.
WeightDecision DecideWeight(const ScaleStatus& status, const std::string& weightText,
                            int32_t zeroWeightReject, bool asyncMode);

// The USB scale that sends two-byte statuses (it is not set up for
// three-byte ones): each such answer to a pending request is answered with a
// new weight request, six in a row; the seventh and every further one until a
// three-byte status arrives is an error (the scale's status is invalid).
class TwoByteStatusCount {
  public:
    static constexpr int32_t kTolerated = 6;
    // One two-byte status: true when it is an error; otherwise it is counted.
    bool Next() {
        if (m_Count >= kTolerated) {
            return true;
        }
        ++m_Count;
        return false;
    }
    // A three-byte status.
    void Reset() { m_Count = 0; }
    int32_t Count() const { return m_Count; }

  private:
    int32_t m_Count = 0;
};

// The answers the scale still owes, so that an answer to a request of a read
// that has ended is never taken for the answer of the next read. Each weight
// or status request the driver writes is owed one answer frame; a read that
// ends without its answer (a time-out, disabling) leaves its owed answers
// stale, and so many answers that arrive next are dropped. A dropped answer
// while a read is pending is followed by a new request, so an answer that
// never came costs that read one more request, not the read itself.
//
// A scale answers within kAnswerTime or not at all (its cable was pulled,
// it was switched off): a request older than that is owed nothing any more
// and leaves the books, stale or not. Without that, every read that timed
// out against a silent scale would add one more answer to drop, and after
// enough of them no read could collect its drops within its time-out again.
// The caller passes the time, so that the books are pure arithmetic.
// Not thread-safe: CScale guards it with its data lock.
class AnswerLedger {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kAnswerTime{1000};

    // A request was written at `now`.
    void RequestSent(Clock::time_point now) {
        Expire(now);
        m_Owed.push_back(now);
    }
    // An answer arrived at `now`: true when it belongs to the read in
    // progress (or to no read), false when it is the late answer of a read
    // that has ended.
    bool AnswerArrived(Clock::time_point now) {
        Expire(now);
        if (!m_Owed.empty()) {
            m_Owed.pop_front();
        }
        if (m_Stale > 0) {
            --m_Stale;
            return false;
        }
        return true;
    }
    // A read ended without its answer: what is still owed is stale.
    void ReadAbandoned() { m_Stale = static_cast<uint32_t>(m_Owed.size()); }
    // A read was answered: nothing before it is owed any more.
    void ReadAnswered() { Clear(); }
    // Nothing owed: the device was enabled anew, or a status probe begins.
    void Clear() {
        m_Owed.clear();
        m_Stale = 0;
    }
    uint32_t Owed() const { return static_cast<uint32_t>(m_Owed.size()); }
    uint32_t Stale() const { return m_Stale; }

  private:
    // Requests older than kAnswerTime leave the books. The stale ones are the
    // oldest (a read abandons everything owed before the requests after it).
    void Expire(Clock::time_point now) {
        while (!m_Owed.empty() && now - m_Owed.front() > kAnswerTime) {
            m_Owed.pop_front();
            if (m_Stale > 0) {
                --m_Stale;
            }
        }
    }

    std::deque<Clock::time_point> m_Owed;  // when each owed request was written, oldest first
    uint32_t m_Stale = 0;                  // the first m_Stale of m_Owed
};

}  // namespace scale
