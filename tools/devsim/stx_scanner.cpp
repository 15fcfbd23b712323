/*
 * Sends framed labels over a shared serial line and keeps account of what the driver sends back.
 * Outgoing scans pass through SendFrame, which records the frame, writes it and may then wait for
 * acknowledgements. Incoming bytes arrive at OnReceived, which counts them, credits ACKs to
 * recorded frames and answers statistics requests. The two sides meet in the records guarded by
 * lock_, and changed_ wakes the waits after each received block. The lock is released before
 * anything is written to the line or noted on it.
 */
#include "tools/devsim/stx_scanner.h"

#include <algorithm>
#include <cstdio>

#include "tools/devsim/wire_format.h"

namespace devsim {

namespace {

constexpr char kSerialRecord[] =
    "V1.8.0,Scanner,Quorvan Instruments Inc.,QS-2300,QS1234ABCD,,A,2.0.17,RS232,";
constexpr char kPosUsbRecord[] =
    "V1.8.0,Scanner,Quorvan Instruments Inc.,QS-2300,QS1234ABCD,,A,2.0.17,POS USB,";

// Plain char may be signed: FF would become -1 and then a huge std::size_t. Going through unsigned
// char keeps the index within the 256 entries of counts_.
std::size_t Index(char byte) {
    return static_cast<unsigned char>(byte);
}

std::string ByteName(char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(byte));
    return text;
}

}  // namespace

// An empty record is replaced by the default before Attach, because a statistics request may be
// answered as soon as the receiver is attached.
StxScanner::StxScanner(std::shared_ptr<SerialLine> line, Connection connection,
                       StxScannerOptions options, std::string defaultRecord)
    : line_(std::move(line)), connection_(connection), options_(std::move(options)) {
    if (options_.identificationRecord.empty()) {
        options_.identificationRecord = std::move(defaultRecord);
    }
    receiverId_ = line_->Attach([this](const std::string& bytes) { OnReceived(bytes); });
}

// The receiver captures `this`, so it is detached while the records it writes to still exist.
StxScanner::~StxScanner() {
    line_->Detach(receiverId_);
}

std::string StxScanner::Describe() const {
    return std::string(ConnectionName(connection_)) + " scanner on " + line_->Describe();
}

// StxFrame throws for a symbology without a serial identifier. That happens before SendFrame runs,
// so a refused label leaves no entry in frames_.
bool StxScanner::Scan(const std::string& label, Symbology symbology) {
    return SendFrame(wire::StxFrame(label, symbology),
                     std::string("scan ") + InfoOf(symbology).name + " " + label);
}

bool StxScanner::ScanWithIdentifier(const std::string& label, char identifier) {
    return SendFrame(wire::StxFrame(label, identifier),
                     std::string("scan '") + identifier + "' " + label);
}

// Bypasses SendFrame, so no entry is made in frames_. An ACK that follows is credited to an older
// frame still short of two, or counted as stray.
bool StxScanner::SendManagement(const std::string& text) {
    return line_->Write(wire::ManagementFrame(text), "management message") ==
           SerialLine::WriteOutcome::kSent;
}

bool StxScanner::SendRaw(const std::string& bytes) {
    return line_->Write(bytes, "raw bytes") == SerialLine::WriteOutcome::kSent;
}

// Returns true once the frame is written, even if its ACKs never came; acks and gaveUp in the
// record tell the difference. The wait options are copied under the lock, so changing them affects
// the next frame and not this one.
bool StxScanner::SendFrame(const std::string& frame, const std::string& what) {
    std::size_t index = 0;
    bool waitForAcks = false;
    std::chrono::milliseconds ackWait{};
    {
        // Known before it is written, so its ACKs cannot arrive before it.
        std::lock_guard<std::mutex> guard(lock_);
        index = frames_.size();
        frames_.push_back(SentFrame{index, frame, 0, false});
        waitForAcks = options_.waitForAcks;
        ackWait = options_.ackWait;
    }
    if (line_->Write(frame, what + " (frame " + std::to_string(index) + ")") !=
        SerialLine::WriteOutcome::kSent) {
        // The unsent frame is the last entry, since scans come from one thread at a time. Its
        // index is used again by the next frame. The clamp keeps firstUnacked_ from pointing past
        // the shortened vector.
        std::lock_guard<std::mutex> guard(lock_);
        frames_.pop_back();
        firstUnacked_ = std::min(firstUnacked_, frames_.size());
        return false;
    }
    if (!waitForAcks) {
        return true;
    }
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate looks the frame up by index each time, as a reference would dangle if frames_
    // grew. Marking it gaveUp makes OnReceived pass over it, so late ACKs go to a later frame or
    // count as stray.
    if (!changed_.wait_for(lock, ackWait, [&] { return frames_[index].acks >= 2; })) {
        frames_[index].gaveUp = true;
        const int acks = frames_[index].acks;
        lock.unlock();
        line_->Note("frame " + std::to_string(index) + ": gave up waiting for its ACKs (got " +
                    std::to_string(acks) + ")");
    }
    return true;
}

// Works in two stages: records change under lock_, while notes and answers are only collected.
// After unlocking, the waits are woken and the collected output goes to the line.
void StxScanner::OnReceived(const std::string& bytes) {
    std::vector<std::string> notes;
    std::size_t statisticsRequests = 0;
    std::string record;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const char byte : bytes) {
            ++counts_[Index(byte)];
            if (byte == wire::kAck) {
                // Settled frames are skipped only when an ACK arrives. With frame 0 at two ACKs
                // and frame 1 at one, the next ACK moves firstUnacked_ to 1 and is noted as "ACK
                // 2/2 of frame 1".
                while (firstUnacked_ < frames_.size() &&
                       (frames_[firstUnacked_].acks >= 2 || frames_[firstUnacked_].gaveUp)) {
                    ++firstUnacked_;
                }
                if (firstUnacked_ < frames_.size()) {
                    SentFrame& frame = frames_[firstUnacked_];
                    ++frame.acks;
                    notes.push_back("ACK " + std::to_string(frame.acks) + "/2 of frame " +
                                    std::to_string(frame.index));
                } else {
                    ++strayAcks_;
                    notes.push_back("ACK without a frame to acknowledge");
                }
                continue;
            }
            if (byte == wire::kStatisticsRequest) {
                ++statisticsRequests;
                // Copied under the lock because SetIdentificationRecord may change it from another
                // thread before the answer is written.
                record = options_.identificationRecord;
            }
            notes.push_back(Meaning(byte));
        }
    }
    changed_.notify_all();
    for (const auto& note : notes) {
        line_->Note(note);
    }
    // Each request gets its own answer, so two 'U' bytes in one block produce two records.
    for (std::size_t i = 0; i < statisticsRequests; ++i) {
        line_->Write(wire::StatisticsAnswer(record), "identification record");
    }
}

std::string StxScanner::Meaning(char byte) const {
    switch (byte) {
        case wire::kStatisticsRequest:
            return "statistics request";
        case wire::kBeep:
            return "beep (07)";
        case wire::kZ:
            return "'z' command (7A)";
        default:
            break;
    }
    // These two bytes have a meaning only on POS-USB; on plain serial, FF is reported as "byte
    // FF".
    if (connection_ == Connection::kPosUsb) {
        if (byte == wire::kRz314Acknowledge) {
            return "RZ314 acknowledge (FF)";
        }
        if (byte == wire::kRz314Ready) {
            return "80: port opened, or RZ314 ready";
        }
    }
    return "byte " + ByteName(byte);
}

// Holds lock_ throughout, and std::mutex is not recursive, so it reads counts_ directly instead of
// calling Count(). Describe() is usable here because it does not take lock_.
std::string StxScanner::Status() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t acks = 0;
    std::string missing;
    std::size_t missingCount = 0;
    for (const auto& frame : frames_) {
        acks += static_cast<std::size_t>(frame.acks);
        if (frame.acks < 2) {
            // Counting goes on past ten while the list stops there. A frame given up after one ACK
            // appears as "3(1,gave up)".
            if (++missingCount <= 10) {
                missing += " " + std::to_string(frame.index) + "(" + std::to_string(frame.acks) +
                           (frame.gaveUp ? ",gave up" : "") + ")";
            }
        }
    }
    std::string text = Describe() + "\n";
    text += "  frames sent " + std::to_string(frames_.size()) + ", ACKs " + std::to_string(acks) +
            (strayAcks_ != 0 ? " (+" + std::to_string(strayAcks_) + " stray)" : "") + "\n";
    if (missingCount != 0) {
        text += "  frames short of two ACKs: " + std::to_string(missingCount) + ":" + missing +
                (missingCount > 10 ? " ..." : "") + "\n";
    }
    text += "  statistics requests " + std::to_string(counts_[Index(wire::kStatisticsRequest)]) +
            ", beeps " + std::to_string(counts_[Index(wire::kBeep)]) + ", 'z' " +
            std::to_string(counts_[Index(wire::kZ)]);
    if (connection_ == Connection::kPosUsb) {
        text += ", FF " + std::to_string(counts_[Index(wire::kRz314Acknowledge)]) + ", 80 " +
                std::to_string(counts_[Index(wire::kRz314Ready)]);
    }
    text += "\n  identification record \"" + options_.identificationRecord + "\"" +
            (options_.waitForAcks ? "\n  waits for ACKs" : "");
    return text;
}

void StxScanner::SetIdentificationRecord(const std::string& record) {
    std::lock_guard<std::mutex> guard(lock_);
    options_.identificationRecord = record;
}

std::string StxScanner::IdentificationRecord() const {
    std::lock_guard<std::mutex> guard(lock_);
    return options_.identificationRecord;
}

void StxScanner::SetWaitForAcks(bool wait) {
    std::lock_guard<std::mutex> guard(lock_);
    options_.waitForAcks = wait;
}

std::size_t StxScanner::Count(char byte) const {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_[Index(byte)];
}

// Counts run from construction and are never reset. To wait for one more byte, pass the current
// Count() plus one. Returns false if the limit passes first.
bool StxScanner::WaitForCount(char byte, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return counts_[Index(byte)] >= count; });
}

std::vector<SentFrame> StxScanner::Frames() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
}

std::vector<SentFrame> StxScanner::FramesMissingAcks() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<SentFrame> missing;
    for (const auto& frame : frames_) {
        if (frame.acks < 2) {
            missing.push_back(frame);
        }
    }
    return missing;
}

std::size_t StxScanner::StrayAcks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return strayAcks_;
}

// Frames before firstUnacked_ are already settled, so the check starts there. Given-up frames
// count as settled here, although FramesMissingAcks() still lists them. With no frames sent it
// returns true at once.
bool StxScanner::WaitForAllAcks(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, limit, [&] {
        for (std::size_t i = firstUnacked_; i < frames_.size(); ++i) {
            if (frames_[i].acks < 2 && !frames_[i].gaveUp) {
                return false;
            }
        }
        return true;
    });
}

SerialScanner::SerialScanner(std::shared_ptr<SerialLine> line, StxScannerOptions options)
    : StxScanner(std::move(line), Connection::kSerial, std::move(options), kSerialRecord) {}

PosUsbScanner::PosUsbScanner(std::shared_ptr<SerialLine> line, StxScannerOptions options)
    : StxScanner(std::move(line), Connection::kPosUsb, std::move(options), kPosUsbRecord) {}

}  // namespace devsim
