// Scanner input decoding: tables of wire forms and what they decode to, the
// short inputs that are dropped, IBM USB report assembly, and every wire form
// of the device simulators' symbology table decoded back to its type.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scanner/scan_decoding.h"
#include "tools/devsim/symbology.h"
#include "tools/devsim/wire_format.h"

namespace {

using namespace std::string_literals;
namespace wire = devsim::wire;

struct DecodeCase {
    const char* what;
    std::string input;
    std::optional<std::string> data;  // nullopt: dropped
    int32_t type;
};

using Decoder = std::optional<DecodedScan> (*)(const std::string&, bool);

// Decodes every case with DecodeData on and off.
void CheckTable(Decoder decode, const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto on = decode(c.input, true);
        const auto off = decode(c.input, false);
        ASSERT_EQ(on.has_value(), c.data.has_value());
        ASSERT_EQ(off.has_value(), c.data.has_value());
        if (!c.data) {
            continue;
        }
        EXPECT_EQ(on->data, *c.data);
        EXPECT_EQ(on->label, *c.data);
        EXPECT_EQ(on->type, c.type);
        EXPECT_EQ(off->data, *c.data);
        EXPECT_EQ(off->label, "");
        EXPECT_EQ(off->type, 0);
    }
}

TEST(ScanDecoding, StxFrames) {
    CheckTable(ParseScannerOnlyData,
               {
                   {"UPC-A",
                    "\x02"
                    "c012345678905\x03"s,
                    "012345678905", 101},
                   {"two leading STX",
                    "\x02\x02"
                    "jABC\x03"s,
                    "ABC", 110},
                   {"STX inside the label stays",
                    "\x02"
                    "cA\x02"
                    "B\x03"s,
                    "A\x02"
                    "B",
                    101},
                   {"Codabar",
                    "\x02"
                    "aA1B\x03"s,
                    "A1B", 107},
                   {"unknown letter f",
                    "\x02"
                    "fXY\x03"s,
                    "XY", 0},
                   {"letter outside the table",
                    "\x02"
                    "zXY\x03"s,
                    "XY", 0},
                   {"QR",
                    "\x02"
                    "shttp://x\x03"s,
                    "http://x", 204},
                   {"label bytes of any value",
                    "\x02"
                    "j\x00\xFF\x01\x03"s,
                    "\x00\xFF\x01"s, 110},
                   {"identifier, empty label",
                    "\x02\x02"
                    "c\x03"s,
                    "", 101},
                   {"no identifier after the STX bytes", "\x02\x02\x02\x03"s, std::nullopt, 0},
                   {"STX ETX", "\x02\x03"s, std::nullopt, 0},
                   {"one byte", "\x02"s, std::nullopt, 0},
                   {"empty", ""s, std::nullopt, 0},
               });
}

TEST(ScanDecoding, StxSupplementTypeByLabelLength) {
    // Lengths 9 to 19 are defined; 10, 13, 17 and everything outside give 0.
    const int32_t expected[] = {0,   0,   0, 0,   0,   0,   0, 0,   0,   112, 0,
                                118, 112, 0, 118, 111, 119, 0, 111, 119, 0,   0};
    for (std::size_t length = 0; length < std::size(expected); ++length) {
        SCOPED_TRACE(length);
        const std::string label(length, '7');
        const auto scan = ParseScannerOnlyData(
            "\x02"
            "m"s +
                label + "\x03",
            true);
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->type, expected[length]);
        EXPECT_EQ(scan->data, label);
    }
}

TEST(ScanDecoding, SingleCableFrames) {
    const std::string digits = "012345678905";
    CheckTable(ParseScannerScaleData,
               {
                   {"UPC-A", "\xF3\x01\x03"s + digits + "\x00\xF1"s, digits, 101},
                   {"UPC-E",
                    "\xF3\x01\x01"
                    "1234\x00\xF1"s,
                    "1234", 102},
                   {"EAN-8",
                    "\xF3\x01\x02"
                    "1234\x00\xF1"s,
                    "1234", 103},
                   {"EAN-13",
                    "\xF3\x01\x04"
                    "1234\x00\xF1"s,
                    "1234", 104},
                   {"UPC-E+S 0x1F",
                    "\xF3\x01\x1F"
                    "1234\x00\xF1"s,
                    "1234", 112},
                   {"EAN-8+S 0x16",
                    "\xF3\x01\x16"
                    "1234\x00\xF1"s,
                    "1234", 118},
                   {"UPC-A+S 0x21",
                    "\xF3\x01\x21"
                    "1234\x00\xF1"s,
                    "1234", 111},
                   {"EAN-13+S 0x18",
                    "\xF3\x01\x18"
                    "1234\x00\xF1"s,
                    "1234", 119},
                   {"T1 1, T2 unknown",
                    "\xF3\x01\x05"
                    "1234\x00\xF1"s,
                    "1234", 0},
                   {"Code 39, T2 ignored",
                    "\xF3\x02\x7F"
                    "AB\x00\xF1"s,
                    "AB", 108},
                   {"Codabar",
                    "\xF3\x03\x00"
                    "AB\x00\xF1"s,
                    "AB", 107},
                   {"ITF",
                    "\xF3\x04\x00"
                    "12\x00\xF1"s,
                    "12", 106},
                   {"Code 128",
                    "\xF3\x05\x00"
                    "AB\x00\xF1"s,
                    "AB", 110},
                   {"Code 93",
                    "\xF3\x06\x00"
                    "AB\x00\xF1"s,
                    "AB", 109},
                   {"EAN-128",
                    "\xF3\x07\x00"
                    "AB\x00\xF1"s,
                    "AB", 120},
                   {"QR",
                    "\xF3\xCC\x00"
                    "AB\x00\xF1"s,
                    "AB", 204},
                   {"T1 unknown",
                    "\xF3\x08\x01"
                    "AB\x00\xF1"s,
                    "AB", 0},
                   {"trailer byte of any value",
                    "\xF3\x02\x00"
                    "AB\xF1\xF1"s,
                    "AB", 108},
                   {"empty label", "\xF3\x01\x03\x00\xF1"s, "", 101},
                   {"4 bytes: no room for T2 and trailer", "\xF3\x01\x00\xF1"s, std::nullopt, 0},
                   {"3 bytes", "\xF3\x01\xF1"s, std::nullopt, 0},
                   {"empty", ""s, std::nullopt, 0},
               });
}

TEST(ScanDecoding, IbmUsbLabels) {
    CheckTable(ParseIbmUsbScannerData,
               {
                   {"Code 39: last three bytes removed", "ABC\x0A\x0B"s, "AB", 108},
                   {"UPC-E", "123\x0A"s, "123", 102},
                   {"EAN-8", "123\x0C"s, "123", 103},
                   {"UPC-A", "123\x0D"s, "123", 101},
                   {"EAN-13", "123\x16"s, "123", 104},
                   {"UPC-D1", "123\x00\x11"s, "123", 113},
                   {"UPC-D2", "123\x00\x12"s, "123", 114},
                   {"UPC-D3", "123\x00\x14"s, "123", 115},
                   {"UPC-D4", "123\x00\x17"s, "123", 116},
                   {"UPC-D5", "123\x00\x1D"s, "123", 117},
                   {"ITF", "12\x00\x0D\x0B"s, "12", 106},
                   {"Codabar", "12\x00\x0E\x0B"s, "12", 107},
                   {"UPC-A+S 0x16", "12\x00\x16\x0B"s, "12", 111},
                   {"UPC-E+S 0x14", "12\x00\x14\x0B"s, "12", 112},
                   {"EAN-13+S 0x13", "12\x00\x13\x0B"s, "12", 119},
                   {"EAN-8+S 0x1D", "12\x00\x1D\x0B"s, "12", 118},
                   {"Code 128", "12\x00\x18\x0B"s, "12", 110},
                   {"Code 93", "12\x00\x19\x0B"s, "12", 109},
                   {"other 0x23", "12\x00\x23\x0B"s, "12", 501},
                   {"EAN-128", "12\x00\x25\x0B"s, "12", 120},
                   {"PDF417", "12\x00\x2E\x0B"s, "12", 201},
                   {"0x0B after an unknown byte", "12\x00\x24\x0B"s, "12", 0},
                   {"unknown code byte", "12Z"s, "12", 0},
                   {"code only", "\x0D"s, "", 101},
                   {"three code bytes only", "\x00\x0A\x0B"s, "", 108},
                   {"lone 0x0B", "\x0B"s, std::nullopt, 0},
                   {"0x0A 0x0B: shorter than its code", "\x0A\x0B"s, std::nullopt, 0},
                   {"0x11 alone: shorter than its code", "\x11"s, std::nullopt, 0},
                   {"empty", ""s, std::nullopt, 0},
               });
}

// <report ID 02> <L> <s0> <s1> <s2> <payload>
std::string Report(const std::string& payload, int length, uint8_t s0 = 0, uint8_t s1 = 3,
                   uint8_t s2 = 0) {
    return "\x02"s + static_cast<char>(length) + static_cast<char>(s0) + static_cast<char>(s1) +
           static_cast<char>(s2) + payload;
}
std::string Report(const std::string& payload) {
    return Report(payload, static_cast<int>(payload.size()) + 4);
}

TEST(UsbLabelAssembler, SingleReports) {
    struct Case {
        const char* what;
        std::string report;
        std::optional<std::string> payload;
    };
    const std::vector<Case> cases = {
        {"plain label", Report("123\x0D"), "123\x0D"},
        {"padding after the payload", Report("123\x0D", 8) + std::string(40, '\0'), "123\x0D"},
        {"payload cut at the report's end", Report("12", 100), "12"},
        {"status bits that do not matter", Report("1\x0D", 6, 0x30, 0x07), "1\x0D"},
        {"one payload byte", Report("Z", 5), "Z"},
        {"L = 4: no payload", Report("123", 4), std::nullopt},
        {"L is signed: 0x90", Report("123", 0x90), std::nullopt},
        {"L announces bytes the report lacks", Report("", 10), std::nullopt},
        {"s0 wrong", Report("1\x0D", 6, 0x01), std::nullopt},
        {"s1 wrong", Report("1\x0D", 6, 0, 0x02), std::nullopt},
        {"s2 wrong", Report("1\x0D", 6, 0, 3, 1), std::nullopt},
        {"four bytes", "\x02\x05\x00\x03"s, std::nullopt},
        {"empty", ""s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsbLabelAssembler assembler;
        EXPECT_EQ(assembler.Feed(c.report), c.payload);
        EXPECT_EQ(assembler.Pending(), "");
    }
}

TEST(UsbLabelAssembler, ContinuedLabels) {
    UsbLabelAssembler assembler;
    // The first payload ends 10 <any> 0B: kept without those three bytes.
    EXPECT_EQ(assembler.Feed(Report("PART1\x10\x7F\x0B")), std::nullopt);
    EXPECT_EQ(assembler.Feed(Report("PART2\x10\x00\x0B"s)), std::nullopt);
    EXPECT_EQ(assembler.Pending(), "PART1PART2");
    // A report that is not a label leaves the kept bytes alone.
    EXPECT_EQ(assembler.Feed(Report("x\x0B", 6, 0x01)), std::nullopt);
    EXPECT_EQ(assembler.Feed(Report("END\x00\x18\x0B"s)), "PART1PART2END\x00\x18\x0B"s);
    EXPECT_EQ(assembler.Pending(), "");

    // A payload that does not end in 0B is a label of its own; the kept
    // bytes wait for one that does.
    EXPECT_EQ(assembler.Feed(Report("A\x10\x00\x0B"s)), std::nullopt);
    EXPECT_EQ(assembler.Feed(Report("123\x0D")), "123\x0D");
    EXPECT_EQ(assembler.Feed(Report("B\x0B")), "AB\x0B");

    // 10 0B at the end (only two bytes of the mark) is no continuation.
    EXPECT_EQ(assembler.Feed(Report("\x10\x0B")), "\x10\x0B");
}

TEST(UsbLabelAssembler, KeptBytesAreBounded) {
    UsbLabelAssembler assembler;
    const std::string part = std::string(100, 'x') + "\x10\x00\x0B"s;
    std::size_t most = 0;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(assembler.Feed(Report(part)), std::nullopt);
        most = std::max(most, assembler.Pending().size());
    }
    EXPECT_LE(most, UsbLabelAssembler::kMaxPendingBytes);
    EXPECT_GT(most, UsbLabelAssembler::kMaxPendingBytes - 100);
    // After the overflow the kept bytes start again from nothing.
    EXPECT_LT(assembler.Pending().size(), 1000 * 100 - UsbLabelAssembler::kMaxPendingBytes);
}

// Every wire form of the simulators' table (and its alternates), decoded
// with DecodeData on, gives the table's label and type. IBM USB labels go
// through the report assembly, in one report and, made long, in several.
TEST(ScanDecoding, SimulatorSymbologyTableDecodesToItsTypes) {
    using devsim::Connection;
    std::size_t checked = 0;
    auto check = [&checked](const std::optional<DecodedScan>& scan, const std::string& label,
                            int type) {
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->data, label);
        EXPECT_EQ(scan->label, label);
        EXPECT_EQ(scan->type, type);
        ++checked;
    };
    for (const auto& row : devsim::Symbologies()) {
        SCOPED_TRACE(row.name);
        const std::string label = row.exampleLabel;
        if (devsim::Supports(Connection::kSerial, row.symbology)) {
            check(ParseScannerOnlyData(wire::StxFrame(label, row.symbology), true), label,
                  devsim::ExpectedScanDataType(Connection::kSerial, row.symbology, label));
        }
        if (devsim::Supports(Connection::kSingleCable, row.symbology)) {
            std::vector<uint8_t> t2s = {row.t2};
            t2s.insert(t2s.end(), row.singleCableT2Alternates.begin(),
                       row.singleCableT2Alternates.end());
            for (const auto t2 : t2s) {
                check(ParseScannerScaleData(wire::SingleCableFrame(label, row.t1, t2), true), label,
                      row.scanDataType);
            }
        }
        if (devsim::Supports(Connection::kIbmUsb, row.symbology)) {
            std::vector<std::string> suffixes = {row.usbSuffix};
            suffixes.insert(suffixes.end(), row.usbSuffixAlternates.begin(),
                            row.usbSuffixAlternates.end());
            for (const auto& suffix : suffixes) {
                std::vector<std::string> texts = {label};
                if (suffix.back() == '\x0B') {  // only such labels span reports
                    texts.push_back(label + std::string(150, '9'));
                }
                for (const auto& text : texts) {
                    const auto reports = wire::IbmUsbReports(text + suffix);
                    UsbLabelAssembler assembler;
                    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
                        ASSERT_EQ(assembler.Feed(reports[i]), std::nullopt);
                    }
                    const auto payload = assembler.Feed(reports.back());
                    ASSERT_EQ(payload, text + suffix);
                    check(ParseIbmUsbScannerData(*payload, true), text, row.scanDataType);
                }
            }
        }
    }
    EXPECT_GE(checked, devsim::Symbologies().size());  // every row has a wire form
}

}  // namespace
