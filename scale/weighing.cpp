/*
 * Translates between the scale's bytes and the values the weighing rules work on. Outgoing, one
 * table of command bytes feeds both the serial frame and the USB report. Incoming, each connection
 * has its own decoder, but both yield the same status and weight text, so the decision that
 * follows doesn't depend on the connection. That decision reads the status flags first and parses
 * the weight text only when they leave the question open. The functions keep no state between
 * calls.
 */
#include "scale/weighing.h"

#include "diag/errors.h"
#include "diag/text.h"

#include <utility>

namespace scale {

namespace {

constexpr char kStart = '\xF8';
constexpr char kStop = '\xF1';
constexpr std::size_t kSerialStatusCharacters = 6;
constexpr std::size_t kShortestSerialAnswer = 1 + kSerialStatusCharacters + 1;

// The command byte and the byte after it.
std::pair<char, char> CommandBytes(Command command) {
    switch (command) {
        case Command::kWeightPounds:
            return {'\x01', '\x00'};
        case Command::kWeightKilograms:
            return {'\x02', '\x00'};
        case Command::kZero:
            return {'\x03', '\x00'};
        case Command::kStatus:
            return {'\x00', '\x20'};
    }
    // Reached only by a value outside the enumerators; the switch returns for each of the four
    // commands.
    return {'\x00', '\x00'};
}

int LowNibble(char c) {
    return static_cast<unsigned char>(c) & 0x0F;
}

// A byte beyond the end reads as clear, which lets ReadStatus take a two-byte status without a
// length check.
bool Bit(const std::string& status, std::size_t index, unsigned mask) {
    return index < status.size() && (static_cast<unsigned char>(status[index]) & mask) != 0;
}

}  // namespace

std::string SerialCommand(Command command) {
    const auto [first, second] = CommandBytes(command);
    std::string frame(7, '\0');
    frame[0] = kStart;
    frame[1] = first;
    frame[2] = second;
    frame[6] = kStop;
    return frame;
}

std::string UsbCommand(Command command) {
    const auto [first, second] = CommandBytes(command);
    // Byte 0 stays 0 as the report ID, so the command bytes sit at the same indexes as in the
    // serial frame.
    std::string report(6, '\0');
    report[1] = first;
    report[2] = second;
    return report;
}

std::optional<ScaleAnswer> DecodeSerialAnswer(const std::string& frame) {
    // This minimum also keeps the unsigned length subtraction below from wrapping: 8 bytes leave 0
    // weight digits, 12 leave 4.
    if (frame.size() < kShortestSerialAnswer) {
        return std::nullopt;
    }
    ScaleAnswer answer;
    for (std::size_t k = 0; k < 3; ++k) {
        // Characters "1" "2" give 1 * 10 + 2 = 12; even two nibbles of 15 make 165, which still
        // fits a byte.
        const int value = LowNibble(frame[1 + 2 * k]) * 10 + LowNibble(frame[2 + 2 * k]);
        answer.status += static_cast<char>(value);
    }
    // The weight digits lie between the status and the stop byte.
    answer.weight =
        frame.substr(1 + kSerialStatusCharacters, frame.size() - 1 - (1 + kSerialStatusCharacters));
    return answer;
}

std::optional<ScaleAnswer> DecodeUsbAnswer(const std::string& report) {
    if (report.size() < 2) {
        return std::nullopt;
    }
    // Index 1 is the first status byte, since the report ID precedes it. With the bit set the
    // report needs at least 4 bytes; exactly 4 give an empty weight.
    const std::size_t length = Bit(report, 1, 0x04) ? 3 : 2;
    if (report.size() < 1 + length) {
        return std::nullopt;
    }
    ScaleAnswer answer;
    answer.status = report.substr(1, length);
    answer.weight = report.substr(1 + length);
    return answer;
}

ScaleStatus ReadStatus(const std::string& status) {
    ScaleStatus flags;
    flags.kilograms = Bit(status, 1, 0x01);
    flags.noDataOrMotion = Bit(status, 1, 0x04);
    flags.overCapacity = Bit(status, 2, 0x04);
    flags.centerOfZero = Bit(status, 2, 0x08);
    return flags;
}

std::optional<int32_t> WeightValue(const std::string& weightText) {
    std::string digits;
    digits.reserve(weightText.size() + 1);
    for (const char c : weightText) {
        digits += static_cast<char>(static_cast<unsigned char>(c) | 0x30);
    }
    // Bytes 01 02 05 00 become "1250", then "12500", which is 12.5 units in thousandths; other
    // lengths are read unscaled.
    if (digits.size() == 4) {
        digits += '0';
    }
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') {
        return std::nullopt;  // no number starts it (a sign cannot survive the OR)
    }
    try {
        return StringToNum<int32_t>(digits);
    } catch (const StringError&) {
        return std::nullopt;  // more digits than 32 bits hold
    }
}

WeightDecision DecideWeight(const ScaleStatus& status, const std::string& weightText,
                            int32_t zeroWeightReject, bool asyncMode) {
    WeightDecision decision;
    // Centre of zero takes precedence over the no-data bit. The decision starts as kReject, so the
    // bare returns below ask the scale again.
    if (status.noDataOrMotion && !status.centerOfZero) {
        if (status.overCapacity && !asyncMode) {
            decision.kind = WeightDecision::Kind::kOverCapacity;
        }
        return decision;
    }
    if (status.centerOfZero) {
        if (zeroWeightReject == 0) {
            decision.kind = WeightDecision::Kind::kAccept;
            decision.weight = 0;
        }
        return decision;
    }
    const std::optional<int32_t> value = WeightValue(weightText);
    if (!value || (*value == 0 && zeroWeightReject == 1)) {
        return decision;
    }
    decision.kind = WeightDecision::Kind::kAccept;
    decision.weight = *value;
    return decision;
}

}  // namespace scale
