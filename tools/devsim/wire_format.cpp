/*
 * Builds the byte strings exchanged between driver and devices, and turns bytes into readable
 * text. The functions keep no state and do no input or output; callers write the results to a line
 * or device. Overloads taking a Symbology look up its type bytes and pass them to the overload
 * that builds the frame. Input that would break a frame, such as a stop byte inside a label, is
 * mostly refused with std::invalid_argument. Long USB payloads go through IbmUsbReports, which
 * cuts them to MaxUsbPayload and wraps each piece with IbmUsbReport.
 */
#include "tools/devsim/wire_format.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace devsim::wire {

namespace {

constexpr std::size_t kMaxSignedLength = 127;  // L, read by the driver as a signed byte
constexpr std::size_t kUsbHeader = 5;          // report ID, L, s0, s1, s2
constexpr char kContinued = '\x10';
constexpr char kLabelEnd = '\x0B';

// A receiver ends the frame at the first stop byte, so one inside the label would cut it short and
// leave the rest as stray bytes.
void RefuseByte(const std::string& label, char stop, const char* what) {
    if (label.find(stop) != std::string::npos) {
        throw std::invalid_argument(std::string(what) + ": the label holds the frame's stop byte");
    }
}

}  // namespace

// Any identifier but the stop byte is accepted, whether or not the table knows it. UPC-A
// "012345678905" with 'c' gives 15 bytes: three of framing around twelve digits.
std::string StxFrame(const std::string& label, char identifier) {
    RefuseByte(label, kEtx, "StxFrame");
    if (identifier == kEtx) {
        throw std::invalid_argument("StxFrame: the identifier is the stop byte");
    }
    std::string frame;
    frame.reserve(label.size() + 3);
    frame += kStx;
    frame += identifier;
    frame += label;
    frame += kEtx;
    return frame;
}

std::string StxFrame(const std::string& label, Symbology symbology) {
    const char identifier = InfoOf(symbology).stxIdentifier;
    if (identifier == '\0') {
        throw std::invalid_argument(std::string("StxFrame: serial scanners cannot send ") +
                                    InfoOf(symbology).name);
    }
    return StxFrame(label, identifier);
}

std::string StatisticsAnswer(const std::string& record) {
    RefuseByte(record, kEtx, "StatisticsAnswer");
    return kSoh + record + kEtx;
}

std::string SingleCableFrame(const std::string& label, std::uint8_t t1, std::uint8_t t2,
                             std::uint8_t trailer) {
    RefuseByte(label, kSingleCableEnd, "SingleCableFrame");
    const char end = kSingleCableEnd;
    // The type bytes are cast to char before comparing. If char is signed, a stop byte above 7F is
    // negative as a char and would never equal the same value held as std::uint8_t.
    if (static_cast<char>(t1) == end || static_cast<char>(t2) == end ||
        static_cast<char>(trailer) == end) {
        throw std::invalid_argument("SingleCableFrame: a type or trailer byte is the stop byte");
    }
    std::string frame;
    frame.reserve(label.size() + 5);
    frame += kSingleCableStart;
    frame += static_cast<char>(t1);
    frame += static_cast<char>(t2);
    frame += label;
    frame += static_cast<char>(trailer);
    frame += kSingleCableEnd;
    return frame;
}

std::string SingleCableFrame(const std::string& label, Symbology symbology, std::uint8_t trailer) {
    const SymbologyInfo& row = InfoOf(symbology);
    if (!row.hasSingleCable) {
        throw std::invalid_argument(
            std::string("SingleCableFrame: single-cable scanners cannot send ") + row.name);
    }
    return SingleCableFrame(label, row.t1, row.t2, trailer);
}

std::string SingleCableCommand(std::uint8_t command, std::uint8_t argument) {
    return std::string{kSingleCableStart, static_cast<char>(command), static_cast<char>(argument),
                       kSingleCableEnd};
}

// Unlike a command, an answer has the answer marker in second place, which moves the command and
// argument one byte further on.
std::string SingleCableAnswer(std::uint8_t command, std::uint8_t argument) {
    return std::string{kSingleCableStart, kSingleCableAnswer, static_cast<char>(command),
                       static_cast<char>(argument), kSingleCableEnd};
}

std::string ManagementFrame(const std::string& text) {
    RefuseByte(text, kEtx, "ManagementFrame");
    return kSoh + text + kEtx;
}

// The tag has no separator after it, so its fixed length is what marks where the keyword begins.
// The stop-byte check on all three parts is done by the overload called here.
std::string ManagementFrame(const std::string& tag, const std::string& keyword,
                            const std::string& data) {
    if (tag.size() != 4) {
        throw std::invalid_argument("ManagementFrame: the device tag has 4 bytes");
    }
    return ManagementFrame(tag + keyword + data);
}

// A reportSize of 0 means no fixed size. Sizes 1 to 8 are refused, since IbmUsbReports needs room
// for the three-byte continuation mark and at least one label byte. The cap of 123 keeps the
// length byte, payload plus 4, within 127. A 64-byte report leaves 59.
std::size_t MaxUsbPayload(const UsbReportLayout& layout) {
    if (layout.reportSize != 0 && layout.reportSize <= kUsbHeader + 3) {
        throw std::invalid_argument("UsbReportLayout: reports too small for a label");
    }
    const std::size_t bySize =
        layout.reportSize == 0 ? kMaxSignedLength : layout.reportSize - kUsbHeader;
    return std::min(bySize, kMaxSignedLength - 4);
}

std::string IbmUsbLabel(const std::string& label, Symbology symbology) {
    const SymbologyInfo& row = InfoOf(symbology);
    if (row.usbSuffix.empty()) {
        throw std::invalid_argument(std::string("IbmUsbLabel: IBM USB scanners cannot send ") +
                                    row.name);
    }
    return label + row.usbSuffix;
}

// The length byte counts itself, s0 to s2 and the payload, but not the report ID or the padding. A
// 9-byte payload gives L = 13 and 14 bytes in all, so a 64-byte report gets 50 zeros. With
// reportSize 0 nothing is padded.
std::string IbmUsbReport(const std::string& payload, const UsbReportLayout& layout) {
    if (payload.size() > MaxUsbPayload(layout)) {
        throw std::invalid_argument("IbmUsbReport: payload too long for one report");
    }
    std::string report;
    report += static_cast<char>(layout.reportId);
    report += static_cast<char>(payload.size() + 4);
    report += static_cast<char>(layout.s0);
    report += static_cast<char>(layout.s1);
    report += static_cast<char>(layout.s2);
    report += payload;
    if (report.size() < layout.reportSize) {
        report.append(layout.reportSize - report.size(), '\0');
    }
    return report;
}

std::vector<std::string> IbmUsbReports(const std::string& payload, const UsbReportLayout& layout) {
    const std::size_t max = MaxUsbPayload(layout);
    if (payload.size() <= max) {
        return {IbmUsbReport(payload, layout)};
    }
    // Reading back() needs a non-empty payload, which holds here because the size is above max.
    if (payload.back() != kLabelEnd) {
        throw std::invalid_argument(
            "IbmUsbReports: only a payload ending in 0B can span several reports");
    }
    std::vector<std::string> reports;
    const std::size_t chunk = max - 3;  // room for the continuation mark
    std::size_t at = 0;
    // With 64-byte reports max is 59 and chunk 56, so a 120-byte payload goes out as 56, 56 and 8
    // bytes. The loop runs only while more than max bytes remain, so the last piece has at least 4
    // bytes. The three-byte suffix of a label is thus never split between reports.
    while (payload.size() - at > max) {
        reports.push_back(
            IbmUsbReport(payload.substr(at, chunk) + kContinued + '\0' + kLabelEnd, layout));
        at += chunk;
    }
    reports.push_back(IbmUsbReport(payload.substr(at), layout));
    return reports;
}

// The command sits in byte 1 and the other eleven bytes stay zero.
std::string IbmUsbEnableReport() {
    std::string report(12, '\0');
    report[1] = static_cast<char>(kCommandEnable);
    return report;
}

std::string IbmUsbDisableReport() {
    std::string report(12, '\0');
    report[1] = static_cast<char>(kCommandDisable);
    return report;
}

// Over capacity sets a bit in both the second and third byte, while motion sets only the one in
// the second. A moving scale in kilograms has 05 as its second byte.
std::string ScaleStatusBytes(const ScaleReading& reading, bool usbThreeBytes) {
    std::string status(3, '\0');
    status[0] = static_cast<char>(usbThreeBytes ? 0x04 : 0x00);
    status[1] = static_cast<char>((reading.kilograms ? 0x01 : 0) |
                                  (reading.motion || reading.overCapacity ? 0x04 : 0));
    status[2] =
        static_cast<char>((reading.overCapacity ? 0x04 : 0) | (reading.centerOfZero ? 0x08 : 0));
    return status;
}

// Fills from the right, so short weights get leading zeros: 1234 with 5 digits becomes "01234". A
// weight with more digits than fit loses its leading ones. With asValues the characters become the
// numbers 0 to 9.
std::string ScaleWeightDigits(const ScaleReading& reading, bool asValues) {
    std::string digits(reading.digits, '0');
    std::uint32_t rest = reading.weight;
    for (std::size_t i = digits.size(); i-- > 0;) {
        digits[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    if (asValues) {
        for (char& digit : digits) {
            digit = static_cast<char>(digit - '0');
        }
    }
    return digits;
}

std::string ScaleSerialAnswer(const std::string& status, const std::string& weight) {
    std::string frame(1, kScaleStart);
    for (const char byte : status) {
        const auto value = static_cast<unsigned char>(byte);
        // Each status byte is sent as exactly two decimal digits, so 99 is the highest that fits.
        // A value of 0C is sent as "12".
        if (value > 99) {
            throw std::invalid_argument("ScaleSerialAnswer: a status byte above 99");
        }
        frame += static_cast<char>('0' + value / 10);
        frame += static_cast<char>('0' + value % 10);
    }
    RefuseByte(weight, kScaleEnd, "ScaleSerialAnswer");
    return frame + weight + kScaleEnd;
}

std::string ScaleUsbReport(const std::string& status, const std::string& weight,
                           std::uint8_t reportId) {
    return static_cast<char>(reportId) + status + weight;
}

std::string ScaleStatisticsAnswer(const std::string& text) {
    RefuseByte(text, kEtx, "ScaleStatisticsAnswer");
    return kScaleStatisticsStart + text + kEtx;
}

namespace {

// Serial and USB requests share these pairs, so a command is defined once for both. ScaleCommandOf
// is the reverse mapping and has to change with it.
std::pair<char, char> ScaleCommandBytes(ScaleCommand command) {
    switch (command) {
        case ScaleCommand::kWeightPounds:
            return {'\x01', '\x00'};
        case ScaleCommand::kWeightKilograms:
            return {'\x02', '\x00'};
        case ScaleCommand::kZero:
            return {'\x03', '\x00'};
        case ScaleCommand::kStatus:
            return {'\x00', '\x20'};
        case ScaleCommand::kUnknown:
            break;
    }
    throw std::invalid_argument("ScaleCommandBytes: no such command");
}

}  // namespace

// The brace list gives the string its length, so the zero bytes are kept; a C string would end at
// the first one.
std::string ScaleSerialRequest(ScaleCommand command) {
    const auto [code, argument] = ScaleCommandBytes(command);
    return std::string{kScaleStart, code, argument, '\0', '\0', '\0', kScaleEnd};
}

// Same code and argument positions as the serial request, but with a zero in place of the start
// byte and no end byte.
std::string ScaleUsbRequest(ScaleCommand command) {
    const auto [code, argument] = ScaleCommandBytes(command);
    return std::string{'\0', code, argument, '\0', '\0', '\0'};
}

// The argument matters only for command 00. An unknown pair is returned as kUnknown and does not
// throw, so odd input from a driver can still be reported.
ScaleCommand ScaleCommandOf(std::uint8_t command, std::uint8_t argument) {
    switch (command) {
        case 0x01:
            return ScaleCommand::kWeightPounds;
        case 0x02:
            return ScaleCommand::kWeightKilograms;
        case 0x03:
            return ScaleCommand::kZero;
        case 0x00:
            return argument == 0x20 ? ScaleCommand::kStatus : ScaleCommand::kUnknown;
        default:
            return ScaleCommand::kUnknown;
    }
}

const char* ScaleCommandName(ScaleCommand command) {
    switch (command) {
        case ScaleCommand::kWeightPounds:
            return "weight request (pounds)";
        case ScaleCommand::kWeightKilograms:
            return "weight request (kilograms)";
        case ScaleCommand::kZero:
            return "zero";
        case ScaleCommand::kStatus:
            return "status request";
        case ScaleCommand::kUnknown:
            break;
    }
    return "unknown command";
}

std::string Printable(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // '<' is escaped too, so that a literal one cannot be mistaken for the start of a code:
        // "A<" becomes "A<3C>".
        if (byte >= 0x20 && byte < 0x7F && c != '<') {
            text += c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "<%02X>", byte);
            text += code;
        }
    }
    return text;
}

std::string Hex(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        // Four characters hold exactly a space, two digits and the terminator. The cast below
        // keeps bytes above 7F from being sign-extended into longer numbers.
        char code[4];
        std::snprintf(code, sizeof code, text.empty() ? "%02X" : " %02X",
                      static_cast<unsigned char>(c));
        text += code;
    }
    return text;
}

}  // namespace devsim::wire
