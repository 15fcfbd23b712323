// The simulators' wire encoders: exact bytes for a table of scans, and every
// wire form of the symbology table read back the way the driver decodes it.
#include <gtest/gtest.h>

#include <string>

#include "tools/devsim/symbology.h"
#include "tools/devsim/wire_format.h"

namespace {

using devsim::Connection;
using devsim::Symbology;
namespace wire = devsim::wire;

// Taking ints lets callers write bytes above 0x7F, such as 0xCC, without a cast at each use.
// Appending one char at a time also keeps zero bytes, which a string built from a C literal would
// stop at.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int value : values) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// What the driver decodes a wire form to (ScanData and ScanDataType with
// DecodeData on), written from the protocol's decoding rules, independently
// of the encoders under test.
struct Decoded {
    std::string label;
    int type = -1;
};

// Expects a complete frame: start byte, identifier, label, end byte. "\x02" "c012345678905" "\x03"
// loses its first and last byte, then 'c' selects type 101 and the other 12 characters are the
// label. An identifier that no branch knows leaves the type at 0.
Decoded DecodeStx(std::string frame) {
    frame = frame.substr(1, frame.size() - 2);
    // Further start bytes in front of the identifier are skipped, so a doubled 02 does not end up
    // being read as the identifier.
    while (!frame.empty() && frame[0] == '\x02') {
        frame.erase(0, 1);
    }
    const char id = frame[0];
    Decoded d{frame.substr(1), 0};
    // Indexed by the letter's distance from 'a': 'a' gives 107, 'c' gives 101, 'j' gives 110. The
    // 0 at 'f' is deliberate, since that letter marks an unknown symbology.
    const int letters[] = {107, 108, 101, 102, 106, 0, 103, 104, 109, 110};
    if (id >= 'a' && id <= 'j') {
        d.type = letters[id - 'a'];
    } else if (id == 'm') {
        // The identifier 'm' covers several supplement types, so the label length has to tell them
        // apart. Index 0 stands for 9 characters: a label of 11 reads entry 2, which is 118, while
        // 10, 13 and 17 have no type and give 0.
        const int byLength[] = {112, 0, 118, 112, 0, 118, 111, 119, 0, 111, 119};  // 9..19
        // The range test comes before the subtraction because size() is unsigned: for a label
        // shorter than 9, the difference would wrap to a huge index.
        d.type = d.label.size() >= 9 && d.label.size() <= 19 ? byLength[d.label.size() - 9] : 0;
    } else if (id == 's') {
        d.type = 204;
    }
    return d;
}

// The layout is F3, T1, T2, label, 00, F1, so a frame must have at least 5 bytes. T2 matters just
// when T1 is 01; for other values of T1 it is ignored.
Decoded DecodeSingleCable(const std::string& frame) {
    // Without the unsigned cast, a byte such as CC could become a negative number and never equal
    // 0xCC further down.
    const auto t1 = static_cast<unsigned char>(frame[1]);
    const auto t2 = static_cast<unsigned char>(frame[2]);
    // Three bytes lie before the label and two after it. The UPC-A frame in the table below has 17
    // bytes, so 17 - 5 = 12 characters are taken from offset 3.
    Decoded d{frame.substr(3, frame.size() - 5), 0};
    if (t1 == 0x01) {
        switch (t2) {
            case 0x01:
                d.type = 102;
                break;
            case 0x02:
                d.type = 103;
                break;
            case 0x03:
                d.type = 101;
                break;
            case 0x04:
                d.type = 104;
                break;
            // The supplement codes come in groups of three that lie ten apart: 0B, 15 and 1F are
            // 11, 21 and 31 in decimal. The driver reports one type for the whole group, so the
            // three cases share a result.
            case 0x0B:
            case 0x15:
            case 0x1F:
                d.type = 112;
                break;
            case 0x0C:
            case 0x16:
            case 0x20:
                d.type = 118;
                break;
            case 0x0D:
            case 0x17:
            case 0x21:
                d.type = 111;
                break;
            case 0x0E:
            case 0x18:
            case 0x22:
                d.type = 119;
                break;
            default:
                d.type = 0;
        }
    } else {
        // Entries 0 and 1 are placeholders that let T1 be used as the index directly; T1 01 has
        // been dealt with above. T1 02 gives 108 and T1 07 gives 120.
        const int byT1[] = {0, 0, 108, 107, 106, 110, 109, 120};  // 0x02..0x07
        d.type = t1 < 8 ? byT1[t1] : t1 == 0xCC ? 204 : 0;
    }
    return d;
}

// The symbology follows the label, so decoding starts from the last byte. The suffix has one byte,
// or two, or three when it ends in 0B. The payload must not be empty and must be at least as long
// as the suffix its last byte announces.
Decoded DecodeUsb(const std::string& payload) {
    const auto c = static_cast<unsigned char>(payload.back());
    // Counts the suffix bytes to cut off the end. An unknown last byte keeps this 1, so it is
    // still removed from the label and the type is 0.
    std::size_t k = 1;
    int type = 0;
    switch (c) {
        case 0x0A:
            type = 102;
            break;
        case 0x0C:
            type = 103;
            break;
        case 0x0D:
            type = 101;
            break;
        case 0x16:
            type = 104;
            break;
        case 0x11:
            type = 113;
            k = 2;
            break;
        case 0x12:
            type = 114;
            k = 2;
            break;
        case 0x14:
            type = 115;
            k = 2;
            break;
        case 0x17:
            type = 116;
            k = 2;
            break;
        case 0x1D:
            type = 117;
            k = 2;
            break;
        // 0B says that the byte before it holds the real code. "CODE39" 00 0A 0B has 0A there,
        // which gives type 108, and three bytes are cut to leave "CODE39". The same 0A as the last
        // byte would mean type 102, so the two switches cannot be merged.
        case 0x0B: {
            k = 3;
            const auto c2 = static_cast<unsigned char>(payload[payload.size() - 2]);
            switch (c2) {
                case 0x0A:
                    type = 108;
                    break;
                case 0x0D:
                    type = 106;
                    break;
                case 0x0E:
                    type = 107;
                    break;
                case 0x11:
                case 0x16:
                    type = 111;
                    break;
                case 0x12:
                case 0x14:
                    type = 112;
                    break;
                case 0x13:
                case 0x15:
                    type = 119;
                    break;
                case 0x17:
                case 0x1D:
                    type = 118;
                    break;
                case 0x18:
                    type = 110;
                    break;
                case 0x19:
                    type = 109;
                    break;
                case 0x20:
                case 0x21:
                case 0x22:
                case 0x23:
                    type = 501;
                    break;
                case 0x25:
                    type = 120;
                    break;
                case 0x2E:
                    type = 201;
                    break;
                default:
                    type = 0;
            }
            break;
        }
        default:
            type = 0;
    }
    return {payload.substr(0, payload.size() - k), type};
}

// One scan with both results expected for it: the exact bytes the encoder must produce and the
// type the driver must report.
struct Case {
    Connection connection;
    Symbology symbology;
    std::string label;
    std::string wire;  // the frame, or the USB label payload
    int type;
};

// Compares the encoders with bytes written out by hand. The decoders above are not used, so an
// encoder and a decoder that were wrong in the same way would still be caught here.
TEST(DevsimWireFormat, ScansAreEncodedByteForByte) {
    const std::string f3 = "\xF3";
    const std::string f1 = "\xF1";
    // Some literals in the table are split after "\x02" because a hex escape takes in each hex
    // digit that follows. "\x02c0" would be read as one oversized character, whereas "\x02" "c0"
    // is the start byte and the letter. 's', 'm' and 'j' are not hex digits and need no split.
    const Case cases[] = {
        {Connection::kSerial, Symbology::kUpcA, "012345678905",
         "\x02"
         "c012345678905\x03",
         101},
        {Connection::kSerial, Symbology::kCodabar, "A12345B",
         "\x02"
         "aA12345B\x03",
         107},
        {Connection::kSerial, Symbology::kUnknown, "X",
         "\x02"
         "fX\x03",
         0},
        {Connection::kSerial, Symbology::kQrCode, "QR", "\x02sQR\x03", 204},
        {Connection::kSerial, Symbology::kUpcESupplement, "012345612", "\x02m012345612\x03", 112},
        // Supplements over serial: the length decides; 13 characters are unknown.
        {Connection::kSerial, Symbology::kEan13Supplement, "4006381333931",
         "\x02m4006381333931\x03", 0},
        {Connection::kPosUsb, Symbology::kCode128, "ABC", "\x02jABC\x03", 110},
        {Connection::kSingleCable, Symbology::kUpcA, "012345678905",
         f3 + Bytes({0x01, 0x03}) + "012345678905" + Bytes({0x00}) + f1, 101},
        {Connection::kSingleCable, Symbology::kEan8Supplement, "96385074123",
         f3 + Bytes({0x01, 0x0C}) + "96385074123" + Bytes({0x00}) + f1, 118},
        {Connection::kSingleCable, Symbology::kCode39, "CODE39",
         f3 + Bytes({0x02, 0x00}) + "CODE39" + Bytes({0x00}) + f1, 108},
        {Connection::kSingleCable, Symbology::kEan128, "0112",
         f3 + Bytes({0x07, 0x00}) + "0112" + Bytes({0x00}) + f1, 120},
        {Connection::kSingleCable, Symbology::kQrCode, "QR",
         f3 + Bytes({0xCC, 0x00}) + "QR" + Bytes({0x00}) + f1, 204},
        {Connection::kIbmUsb, Symbology::kUpcE, "01234565", "01234565\x0A", 102},
        {Connection::kIbmUsb, Symbology::kUpcD3, "D", "D" + Bytes({0x00, 0x14}), 115},
        {Connection::kIbmUsb, Symbology::kCode39, "CODE39", "CODE39" + Bytes({0x00, 0x0A, 0x0B}),
         108},
        {Connection::kIbmUsb, Symbology::kPdf417, "P", "P" + Bytes({0x00, 0x2E, 0x0B}), 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(devsim::ConnectionName(c.connection)) + " " +
                     devsim::InfoOf(c.symbology).name + " " + c.label);
        std::string wireForm;
        switch (c.connection) {
            case Connection::kSerial:
            // The serial and POS USB connections share one frame format, so both go through the
            // same encoder.
            case Connection::kPosUsb:
                wireForm = wire::StxFrame(c.label, c.symbology);
                break;
            case Connection::kSingleCable:
                wireForm = wire::SingleCableFrame(c.label, c.symbology);
                break;
            case Connection::kIbmUsb:
                wireForm = wire::IbmUsbLabel(c.label, c.symbology);
                break;
        }
        // Compared as hex so that a failure shows the control bytes in readable form.
        EXPECT_EQ(wire::Hex(wireForm), wire::Hex(c.wire));
        // The label is passed too, because over serial a supplement's type depends on its length:
        // the 13 characters of the EAN-13 supplement case give 0 although the symbology is known.
        EXPECT_EQ(devsim::ExpectedScanDataType(c.connection, c.symbology, c.label), c.type);
    }
}

// Every row, every connection that has a form for it, every alternate code:
// the driver reads back the example label and the row's type.
TEST(DevsimWireFormat, EveryWireFormDecodesToItsRow) {
    for (const auto& row : devsim::Symbologies()) {
        SCOPED_TRACE(row.name);
        const std::string label = row.exampleLabel;
        // Counts the wire forms tried for this row. Each block below is skipped when the row lacks
        // that form, so without the count a row with no form at all would pass unnoticed.
        int forms = 0;
        if (row.stxIdentifier != '\0') {
            ++forms;
            const Decoded d = DecodeStx(wire::StxFrame(label, row.symbology));
            EXPECT_EQ(d.label, label);
            // For supplement rows this also ties the example label to the length table: the label
            // must have a length that decodes to the row's own type.
            EXPECT_EQ(d.type, row.scanDataType);
            EXPECT_EQ(devsim::ExpectedScanDataType(Connection::kSerial, row.symbology, label),
                      row.scanDataType);
        }
        if (row.hasSingleCable) {
            // The encoder picks row.t2 by itself; the alternates are codes the driver must
            // understand as well. They are sent through the overload that takes T1 and T2
            // explicitly.
            std::vector<std::uint8_t> t2s{row.t2};
            t2s.insert(t2s.end(), row.singleCableT2Alternates.begin(),
                       row.singleCableT2Alternates.end());
            for (const auto t2 : t2s) {
                ++forms;
                const Decoded d = DecodeSingleCable(wire::SingleCableFrame(label, row.t1, t2));
                EXPECT_EQ(d.label, label);
                // T2 is a byte type, which a stream would print as a character, so it is converted
                // to int.
                EXPECT_EQ(d.type, row.scanDataType) << "T2 " << int(t2);
            }
        }
        if (!row.usbSuffix.empty()) {
            std::vector<std::string> suffixes{row.usbSuffix};
            suffixes.insert(suffixes.end(), row.usbSuffixAlternates.begin(),
                            row.usbSuffixAlternates.end());
            // The encoder must write the main suffix. The alternates are appended by hand below,
            // as they are checked against the decoder alone.
            EXPECT_EQ(wire::IbmUsbLabel(label, row.symbology), label + row.usbSuffix);
            for (const auto& suffix : suffixes) {
                ++forms;
                const Decoded d = DecodeUsb(label + suffix);
                EXPECT_EQ(d.label, label);
                EXPECT_EQ(d.type, row.scanDataType) << wire::Hex(suffix);
                // A final label report must not look continued (10 ?? 0B at its end).
                const std::string payload = label + suffix;
                // The size test comes first because size() - 3 would wrap around on a shorter
                // payload.
                EXPECT_FALSE(payload.size() >= 3 && payload.back() == '\x0B' &&
                             payload[payload.size() - 3] == '\x10');
            }
        }
        EXPECT_GT(forms, 0);
        // The name must lead back to the same row, so two symbologies cannot share a name.
        EXPECT_EQ(devsim::SymbologyFromName(row.name), row.symbology);
    }
}

TEST(DevsimWireFormat, CommandsAnswersAndManagementFrames) {
    EXPECT_EQ(wire::Hex(wire::SingleCableCommand(0x11, 0x00)), "F3 11 00 F1");
    // An answer carries an extra 53 after the F3 start byte, which sets it apart from a command
    // with the same layout.
    EXPECT_EQ(wire::Hex(wire::SingleCableAnswer(0x14, 0x01)), "F3 53 14 01 F1");
    EXPECT_EQ(wire::StatisticsAnswer("V1.8.0,Scanner,"), "\x01V1.8.0,Scanner,\x03");
    EXPECT_EQ(wire::ManagementFrame("XXXX", "AL", "123"), "\x01XXXXAL123\x03");
    // The enable and disable reports have 12 bytes each and differ in the second byte alone: 11
    // against 12.
    EXPECT_EQ(wire::Hex(wire::IbmUsbEnableReport()), "00 11 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(wire::Hex(wire::IbmUsbDisableReport()), "00 12 00 00 00 00 00 00 00 00 00 00");
}

TEST(DevsimWireFormat, UsbReportsCarryLengthStatusAndPadding) {
    const std::string report = wire::IbmUsbReport("ABC\x0D");
    ASSERT_EQ(report.size(), 64u);
    // The bytes are the report id, the length, three status bytes and the payload. The length
    // counts itself, the status and the payload, but not the id: 1 + 3 + 4 = 8.
    EXPECT_EQ(wire::Hex(report.substr(0, 9)), "02 08 00 03 00 41 42 43 0D");
    EXPECT_EQ(report.substr(9), std::string(55, '\0'));

    wire::UsbReportLayout exact;
    // A size of 0 turns padding off, so the report ends with its payload. For "Z" the length byte
    // is 1 + 3 + 1 = 5.
    exact.reportSize = 0;
    exact.reportId = 0x04;
    EXPECT_EQ(wire::Hex(wire::IbmUsbReport("Z", exact)), "04 05 00 03 00 5A");
    // L is a signed byte: at most 123 bytes of payload per report.
    EXPECT_EQ(wire::MaxUsbPayload(exact), 123u);
    // The length byte may reach 127, and 4 of that go to itself and the status, which leaves 123.
    // A payload of 124 would need 128 and must be refused, not cut short.
    EXPECT_THROW(wire::IbmUsbReport(std::string(124, 'x'), exact), std::invalid_argument);
}

TEST(DevsimWireFormat, LongUsbLabelsSpanContinuationReports) {
    wire::UsbReportLayout small;
    small.reportSize = 16;  // 11 bytes of payload per report
    const std::string payload =
        wire::IbmUsbLabel("ABCDEFGHIJKLMNOPQRST", Symbology::kCode128);  // 23 bytes
    // A continued report gives up 3 of its 11 payload bytes to the marker 10 00 0B, so it carries
    // 8 label characters. Of the 20 characters, 16 go into two reports; the last takes "QRST" and
    // the real suffix 00 18 0B, 7 bytes in all, followed by 4 bytes of padding.
    const auto reports = wire::IbmUsbReports(payload, small);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(wire::Hex(reports[0]), "02 0F 00 03 00 41 42 43 44 45 46 47 48 10 00 0B");
    EXPECT_EQ(wire::Hex(reports[1]), "02 0F 00 03 00 49 4A 4B 4C 4D 4E 4F 50 10 00 0B");
    EXPECT_EQ(wire::Hex(reports[2]), "02 0B 00 03 00 51 52 53 54 00 18 0B 00 00 00 00");

    // Only a payload ending in 0B can be continued; a short one is not split.
    EXPECT_THROW(wire::IbmUsbReports(std::string(30, 'x') + "\x0D", small), std::invalid_argument);
    EXPECT_EQ(wire::IbmUsbReports("x\x0D", small).size(), 1u);
}

TEST(DevsimWireFormat, RefusesWhatNoDeviceSends) {
    // 03 ends the frame, so inside a label it would cut the scan short at the receiver. The
    // literal is split because 'C' is a hex digit and would join the escape.
    EXPECT_THROW(wire::StxFrame("AB\x03"
                                "C",
                                Symbology::kCode128),
                 std::invalid_argument);
    EXPECT_THROW(wire::StxFrame("ABC", Symbology::kPdf417), std::invalid_argument);
    // F1 is this format's end byte and is refused inside a label for the same reason.
    EXPECT_THROW(wire::SingleCableFrame("AB\xF1", Symbology::kCode128), std::invalid_argument);
    EXPECT_THROW(wire::SingleCableFrame("ABC", Symbology::kUpcD1), std::invalid_argument);
    EXPECT_THROW(wire::IbmUsbLabel("ABC", Symbology::kQrCode), std::invalid_argument);
    // The tag here has three characters; the one accepted in the test of management frames has
    // four.
    EXPECT_THROW(wire::ManagementFrame("TAG", "AL", ""), std::invalid_argument);
    // Support belongs to the pair of connection and symbology: the same symbology is refused over
    // serial and accepted over the single cable.
    EXPECT_FALSE(devsim::Supports(Connection::kSerial, Symbology::kEan128));
    EXPECT_TRUE(devsim::Supports(Connection::kSingleCable, Symbology::kEan128));
}

}  // namespace
