/*
 * Sends scans and management messages as frames on a serial line and follows the command frames
 * that come back. Outgoing calls run on the caller's thread and end in the line's Write. Incoming
 * blocks reach OnReceived on the line's reader thread, which rebuilds frames, records them,
 * updates the enabled state and answers some of them. That state, guarded by lock_, is what can
 * hold back later scans, and changed_ wakes callers waiting for it or for a number of commands.
 */
#include "tools/devsim/single_cable_scanner.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "tools/devsim/wire_format.h"

namespace devsim {

namespace {

// The count includes the start byte: a start followed by 16 bytes without an end makes 17 and is
// dropped, and what follows is ignored until the next start byte.
constexpr std::size_t kLongestCommand = 16;  // longer runs without F1 are not commands

std::string CommandName(std::uint8_t command, std::uint8_t argument) {
    char text[48];
    switch (command) {
        case wire::kCommandEnable:
            return "enable";
        case wire::kCommandDisable:
            return "disable";
        case wire::kCommandBeep:
            std::snprintf(text, sizeof text, "beep %02X", argument);
            return text;
        default:
            std::snprintf(text, sizeof text, "command %02X %02X", command, argument);
            return text;
    }
}

}  // namespace

// Attaching comes last, because the reader thread may call OnReceived from that moment. A wrong
// tag length throws before it, so no receiver is left pointing at an object that was never
// finished.
SingleCableScanner::SingleCableScanner(std::shared_ptr<SerialLine> line, SingleCableOptions options)
    : line_(std::move(line)), options_(std::move(options)), enabled_(options_.startEnabled) {
    if (options_.deviceTag.size() != 4) {
        throw std::invalid_argument("SingleCableScanner: the device tag has 4 bytes");
    }
    receiverId_ = line_->Attach([this](const std::string& bytes) { OnReceived(bytes); });
}

// Detach waits for an OnReceived under way, so the callback cannot touch members already
// destroyed. For the same reason the scanner must not be destroyed from a receiver.
SingleCableScanner::~SingleCableScanner() {
    line_->Detach(receiverId_);
}

std::string SingleCableScanner::Describe() const {
    return "single-cable scanner on " + line_->Describe();
}

bool SingleCableScanner::Scan(const std::string& label, Symbology symbology) {
    return SendScanFrame(wire::SingleCableFrame(label, symbology, options_.trailer),
                         std::string("scan ") + InfoOf(symbology).name + " " + label);
}

// The type bytes go into the frame without a symbology lookup, so a test can send combinations
// that Scan would not produce.
bool SingleCableScanner::ScanCodes(const std::string& label, std::uint8_t t1, std::uint8_t t2) {
    char codes[16];
    std::snprintf(codes, sizeof codes, "%02X %02X", t1, t2);
    return SendScanFrame(wire::SingleCableFrame(label, t1, t2, options_.trailer),
                         std::string("scan ") + codes + " " + label);
}

// Only scans pass this gate; management messages and raw bytes go out while the unit is disabled
// too. Enabled() releases lock_ before the write, so a paced write does not hold up OnReceived. An
// unplugged line, a closed port and a failed write all come back as false.
bool SingleCableScanner::SendScanFrame(const std::string& frame, const std::string& what) {
    if (options_.scanOnlyWhileEnabled && !Enabled()) {
        line_->Note("not scanned, the unit is disabled: " + what);
        return false;
    }
    return line_->Write(frame, what) == SerialLine::WriteOutcome::kSent;
}

bool SingleCableScanner::SendManagement(const std::string& text) {
    return line_->Write(wire::ManagementFrame(text), "management message") ==
           SerialLine::WriteOutcome::kSent;
}

bool SingleCableScanner::SendManagement(const std::string& keyword, const std::string& data) {
    return line_->Write(wire::ManagementFrame(options_.deviceTag, keyword, data),
                        "management message " + keyword) == SerialLine::WriteOutcome::kSent;
}

bool SingleCableScanner::SendRaw(const std::string& bytes) {
    return line_->Write(bytes, "raw bytes") == SerialLine::WriteOutcome::kSent;
}

// partial_ lives on between calls, so a frame split over two blocks is still put together. With
// the default options F3 14 05 F1 is recorded as command 14 with argument 05, noted as "beep 05"
// and answered. Notes and answers are only collected under lock_ and go to the line afterwards,
// since a paced write can sleep.
void SingleCableScanner::OnReceived(const std::string& bytes) {
    std::vector<std::string> notes;
    std::vector<std::string> answers;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const char byte : bytes) {
            // A start byte begins a new frame even inside an unfinished one, whose bytes are
            // discarded.
            if (byte == wire::kSingleCableStart) {
                partial_.assign(1, byte);
                continue;
            }
            if (partial_.empty()) {
                continue;
            }
            partial_ += byte;
            if (byte != wire::kSingleCableEnd) {
                if (partial_.size() > kLongestCommand) {
                    partial_.clear();
                }
                continue;
            }
            UnitCommand command;
            command.frame = partial_;
            partial_.clear();
            // A command is exactly start, command, argument and end. Frames of another length are
            // recorded with command and argument left at 0, so they count for WaitForCommands but
            // change no state and get no answer.
            if (command.frame.size() != 4) {
                commands_.push_back(command);
                notes.push_back("frame " + wire::Hex(command.frame) + " (not a command)");
                continue;
            }
            command.command = static_cast<std::uint8_t>(command.frame[1]);
            command.argument = static_cast<std::uint8_t>(command.frame[2]);
            commands_.push_back(command);
            if (command.command == wire::kCommandEnable) {
                enabled_ = true;
            } else if (command.command == wire::kCommandDisable) {
                enabled_ = false;
            }
            notes.push_back(CommandName(command.command, command.argument));
            const auto& answered = options_.answeredCommands;
            if (std::find(answered.begin(), answered.end(), command.command) != answered.end()) {
                answers.push_back(wire::SingleCableAnswer(command.command, command.argument));
            }
        }
    }
    changed_.notify_all();
    for (const auto& note : notes) {
        line_->Note(note);
    }
    for (const auto& answer : answers) {
        line_->Write(answer, "answer 'S'");
    }
}

std::string SingleCableScanner::Status() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text = Describe() + "\n";
    text += std::string("  ") + (enabled_ ? "enabled" : "disabled") +
            (options_.scanOnlyWhileEnabled ? " (scans only while enabled)" : "") + ", " +
            std::to_string(commands_.size()) + " commands received";
    // Shows the last eight frames: with 11 recorded, it starts at index 3. The size is compared
    // first because the unsigned subtraction would wrap around for fewer than eight.
    for (std::size_t i = commands_.size() > 8 ? commands_.size() - 8 : 0; i < commands_.size();
         ++i) {
        text += "\n    " + wire::Hex(commands_[i].frame);
    }
    return text;
}

bool SingleCableScanner::Enabled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return enabled_;
}

// Looks at the current state, so it returns at once if the unit is already as asked, and false if
// the limit passes first.
bool SingleCableScanner::WaitForEnabled(bool enabled, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return enabled_ == enabled; });
}

std::vector<UnitCommand> SingleCableScanner::Commands() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}

// `count` is the total since the scanner was made, as commands_ is not cleared. To wait for one
// more command, pass the present number plus one.
bool SingleCableScanner::WaitForCommands(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return commands_.size() >= count; });
}

}  // namespace devsim
