/*
 * Turns the bytes of a received scan into label text and a symbology number. Each Parse function
 * checks the size of its wire form, cuts out the label, maps the code bytes around it to a type
 * through the lookup functions, and lets one shared helper fill the result. USB reports pass
 * through UsbLabelAssembler::Feed first, which strips the report header and joins continued
 * payloads; its result is the input of ParseIbmUsbScannerData. The assembler alone keeps state
 * between calls.
 */
#include "scanner/scan_decoding.h"

#include <utility>

#include "core/opos_numbers.h"

namespace {

// Plain char may be signed, and then 0xF3 would read as a negative number and match no hex
// constant in the switches below.
uint8_t Byte(char c) {
    return static_cast<uint8_t>(c);
}

DecodedScan Decoded(std::string label, int32_t type, bool decodeData) {
    DecodedScan scan;
    // The copy into scan.label has to come before the move into scan.data, which leaves the
    // parameter without a usable value.
    if (decodeData) {
        scan.label = label;
        scan.type = type;
    }
    scan.data = std::move(label);
    return scan;
}

// An IBM USB symbology code: the type and how many trailing bytes the code
// takes (the code byte, and the bytes before it that belong to it).
struct UsbCode {
    int32_t type;
    std::size_t length;
};

// Kept apart from the table in UsbCodeOf because the same byte means different things: 0x16 before
// 0x0B is UPC-A with supplement, while 0x16 as the last byte is EAN-13.
int32_t UsbTwoByteCodeType(uint8_t before) {
    switch (before) {
        case 0x0A:
            return SCAN_SDT_Code39;
        case 0x0D:
            return SCAN_SDT_ITF;
        case 0x0E:
            return SCAN_SDT_Codabar;
        case 0x11:
        case 0x16:
            return SCAN_SDT_UPCA_S;
        case 0x12:
        case 0x14:
            return SCAN_SDT_UPCE_S;
        case 0x13:
        case 0x15:
            return SCAN_SDT_EAN13_S;
        case 0x17:
        case 0x1D:
            return SCAN_SDT_EAN8_S;
        case 0x18:
            return SCAN_SDT_Code128;
        case 0x19:
            return SCAN_SDT_Code93;
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
            return SCAN_SDT_OTHER;
        case 0x25:
            return SCAN_SDT_EAN128;
        case 0x2E:
            return SCAN_SDT_PDF417;
        default:
            return SCAN_SDT_UNKNOWN;
    }
}

// Reads only the last byte, and the one before it when the last is 0x0B and
// there is one (`label` is not empty).
UsbCode UsbCodeOf(const std::string& label) {
    switch (Byte(label.back())) {
        case 0x0A:
            return {SCAN_SDT_UPCE, 1};
        case 0x0C:
            return {SCAN_SDT_EAN8, 1};
        case 0x0D:
            return {SCAN_SDT_UPCA, 1};
        case 0x16:
            return {SCAN_SDT_EAN13, 1};
        // For the two-byte codes the last byte alone decides the type; the byte before it is
        // counted in the length and so removed, but not compared.
        case 0x11:
            return {SCAN_SDT_UPCD1, 2};
        case 0x12:
            return {SCAN_SDT_UPCD2, 2};
        case 0x14:
            return {SCAN_SDT_UPCD3, 2};
        case 0x17:
            return {SCAN_SDT_UPCD4, 2};
        case 0x1D:
            return {SCAN_SDT_UPCD5, 2};
        case 0x0B:
            if (label.size() < 2) {
                return {SCAN_SDT_UNKNOWN, 3};  // no byte before the code: too short
            }
            // For a label ending 0x18 0x0B the byte at size - 2 is 0x18, giving Code 128. Of 8
            // bytes, 3 belong to the code and 5 are label.
            return {UsbTwoByteCodeType(Byte(label[label.size() - 2])), 3};
        default:
            // An unknown last byte still counts as a one-byte code, so the scan is delivered
            // without it and with the unknown type.
            return {SCAN_SDT_UNKNOWN, 1};
    }
}

}  // namespace

int32_t StxScanDataType(char identifier, std::size_t labelLength) {
    static constexpr int32_t kLetters[] = {
        SCAN_SDT_Codabar, SCAN_SDT_Code39, SCAN_SDT_UPCA,  SCAN_SDT_UPCE,   SCAN_SDT_ITF,
        SCAN_SDT_UNKNOWN, SCAN_SDT_EAN8,   SCAN_SDT_EAN13, SCAN_SDT_Code93, SCAN_SDT_Code128};
    // The range check keeps the index within the ten entries: 'a' is 0 and 'j' is 9. The table
    // order must follow the letters.
    if (identifier >= 'a' && identifier <= 'j') {
        return kLetters[identifier - 'a'];
    }
    if (identifier == 's') {
        return SCAN_SDT_QRCODE;
    }
    if (identifier != 'm') {
        return SCAN_SDT_UNKNOWN;
    }
    switch (labelLength) {
        case 9:
        case 12:
            return SCAN_SDT_UPCE_S;
        case 11:
        case 14:
            return SCAN_SDT_EAN8_S;
        case 15:
        case 18:
            return SCAN_SDT_UPCA_S;
        case 16:
        case 19:
            return SCAN_SDT_EAN13_S;
        default:
            return SCAN_SDT_UNKNOWN;
    }
}

int32_t SingleCableScanDataType(uint8_t t1, uint8_t t2) {
    switch (t1) {
        case 0x01:
            // T2 matters only under T1 0x01. The supplement codes are the plain code plus 10, 20
            // or 30: UPC-E 0x01 becomes 0x0B, 0x15 or 0x1F.
            switch (t2) {
                case 0x01:
                    return SCAN_SDT_UPCE;
                case 0x02:
                    return SCAN_SDT_EAN8;
                case 0x03:
                    return SCAN_SDT_UPCA;
                case 0x04:
                    return SCAN_SDT_EAN13;
                case 0x0B:
                case 0x15:
                case 0x1F:
                    return SCAN_SDT_UPCE_S;
                case 0x0C:
                case 0x16:
                case 0x20:
                    return SCAN_SDT_EAN8_S;
                case 0x0D:
                case 0x17:
                case 0x21:
                    return SCAN_SDT_UPCA_S;
                case 0x0E:
                case 0x18:
                case 0x22:
                    return SCAN_SDT_EAN13_S;
                default:
                    return SCAN_SDT_UNKNOWN;
            }
        case 0x02:
            return SCAN_SDT_Code39;
        case 0x03:
            return SCAN_SDT_Codabar;
        case 0x04:
            return SCAN_SDT_ITF;
        case 0x05:
            return SCAN_SDT_Code128;
        case 0x06:
            return SCAN_SDT_Code93;
        case 0x07:
            return SCAN_SDT_EAN128;
        case 0xCC:
            return SCAN_SDT_QRCODE;
        default:
            return SCAN_SDT_UNKNOWN;
    }
}

std::optional<DecodedScan> ParseScannerScaleData(const std::string& frame, bool decodeData) {
    // 0xF3 T1 T2 <label> <byte> 0xF1: five bytes around the label.
    if (frame.size() < 5) {
        return std::nullopt;
    }
    const int32_t type = SingleCableScanDataType(Byte(frame[1]), Byte(frame[2]));
    // A 12-byte frame gives 7 label bytes from index 3. With exactly 5 bytes the count is 0 and
    // the label is empty.
    return Decoded(frame.substr(3, frame.size() - 5), type, decodeData);
}

std::optional<DecodedScan> ParseScannerOnlyData(const std::string& frame, bool decodeData) {
    // 0x02... C <label> 0x03: the first and last byte, then every 0x02 in front.
    if (frame.size() < 3) {
        return std::nullopt;
    }
    std::size_t first = 1;
    const std::size_t end = frame.size() - 1;
    // The bound stops the loop at the last byte even when the whole frame is 0x02. For 02 02 'c'
    // '1' '2' 03, end is 5, first stops at 2 and the label is "12".
    while (first < end && frame[first] == '\x02') {
        ++first;
    }
    if (first == end) {
        return std::nullopt;  // no identifier character
    }
    const char identifier = frame[first];
    std::string label = frame.substr(first + 1, end - first - 1);
    // The type must be worked out before the label is moved away, since it may depend on the
    // label's length.
    const int32_t type = StxScanDataType(identifier, label.size());
    return Decoded(std::move(label), type, decodeData);
}

std::optional<DecodedScan> ParseIbmUsbScannerData(const std::string& label, bool decodeData) {
    if (label.empty()) {
        return std::nullopt;
    }
    const UsbCode code = UsbCodeOf(label);
    // Without this check the unsigned subtraction below would wrap round for a label shorter than
    // its code.
    if (label.size() < code.length) {
        return std::nullopt;  // shorter than its own symbology code
    }
    return Decoded(label.substr(0, label.size() - code.length), code.type, decodeData);
}

std::optional<std::string> UsbLabelAssembler::Feed(const std::string& report) {
    // <report ID> <L> <s0> <s1> <s2> <payload>
    constexpr std::size_t kHeader = 5;
    if (report.size() < kHeader) {
        return std::nullopt;
    }
    // Read as signed, 0x85 is -123 and fails the test below, so the largest usable payload is 127
    // - 4 = 123 bytes.
    const int length = static_cast<int8_t>(Byte(report[1]));
    const uint8_t s0 = Byte(report[2]);
    const uint8_t s1 = Byte(report[3]);
    const uint8_t s2 = Byte(report[4]);
    // The masks ignore bits 4 and 5 of s0 and bit 2 of s1, so s1 may be 3 or 7.
    const bool labelReport = (s0 & 0xCF) == 0 && (s1 & 0xFB) == 3 && s2 == 0;
    if (!labelReport || length - 4 <= 0) {
        return std::nullopt;
    }
    std::string payload = report.substr(kHeader, static_cast<std::size_t>(length - 4));
    if (payload.empty()) {
        return std::nullopt;  // announced a payload, carries none
    }
    const std::size_t size = payload.size();
    // Tested before the completing case because a continuation also ends in 0x0B and would
    // otherwise be returned as a finished label.
    if (size >= 3 && payload[size - 1] == '\x0B' && payload[size - 3] == '\x10') {
        if (m_Pending.size() + (size - 3) > kMaxPendingBytes) {
            m_Pending.clear();
            return std::nullopt;
        }
        m_Pending.append(payload, 0, size - 3);
        return std::nullopt;
    }
    // A payload with another last byte is returned by itself and leaves the kept bytes in place.
    if (payload.back() == '\x0B' && !m_Pending.empty()) {
        payload.insert(0, m_Pending);
        m_Pending.clear();
    }
    return payload;
}
