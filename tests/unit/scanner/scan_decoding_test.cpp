// Scanner input decoding: tables of wire forms and what they decode to, the
// short inputs that are dropped, IBM USB report assembly, and every wire form
// of the device simulators' symbology table decoded back to its type.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "scanner/scan_decoding.h"
#include "tests/fixtures/bytes.h"
#include "tools/devsim/symbology.h"
#include "tools/devsim/wire_format.h"

namespace {

namespace wire = devsim::wire;

// "<02>c12<03>": bytes written readably (tests/fixtures/bytes.h).
std::string B(const std::string& text) {
    return fixtures::Bytes(text);
}

// One row feeds both passes of CheckTable. The expected data doubles as the expected label,
// because with decoding on the two are equal.
struct DecodeCase {
    const char* what;
    std::string input;
    std::optional<std::string> data;  // nullopt: dropped
    // Compared only for rows that have data, so the 0 in a dropped row is filler. In a decoded row
    // 0 is a real expectation: the label is delivered but its type is not known.
    int32_t type;
};

using Decoder = std::optional<DecodedScan> (*)(const std::string&, bool);

// Decodes every case with DecodeData on and off.
void CheckTable(Decoder decode, const std::vector<DecodeCase>& cases) {
    // The ASSERT macros return from this function at the first row whose presence is wrong, so
    // later rows of that table are not run. A wrong value is only an EXPECT and lets the loop go
    // on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto on = decode(c.input, true);
        const auto off = decode(c.input, false);
        // Whether an input is dropped must not depend on the flag, so presence is checked for both
        // results before either is dereferenced.
        ASSERT_EQ(on.has_value(), c.data.has_value());
        ASSERT_EQ(off.has_value(), c.data.has_value());
        // A dropped row has nothing to dereference in on, off or c.data, so it must end here.
        if (!c.data) {
            continue;
        }
        EXPECT_EQ(on->data, *c.data);
        EXPECT_EQ(on->label, *c.data);
        EXPECT_EQ(on->type, c.type);
        // Switching decoding off leaves the data as it was, without identifier and frame bytes.
        // Only the label and the type are blanked.
        EXPECT_EQ(off->data, *c.data);
        EXPECT_EQ(off->label, "");
        EXPECT_EQ(off->type, 0);
    }
}

TEST(ScanDecoding, StxFrames) {
    // The run of leading STX bytes is skipped, the next byte is the identifier, and what remains
    // before the final byte is the label. So <02><02>c<03> yields an empty label of type 101,
    // while <02><02><02><03> has no byte left for an identifier and is dropped.
    CheckTable(ParseScannerOnlyData,
               {
                   {"UPC-A", B("<02>c012345678905<03>"), "012345678905", 101},
                   {"two leading STX", B("<02><02>jABC<03>"), "ABC", 110},
                   {"STX inside the label stays", B("<02>cA<02>B<03>"), B("A<02>B"), 101},
                   {"Codabar", B("<02>aA1B<03>"), "A1B", 107},
                   {"unknown letter f", B("<02>fXY<03>"), "XY", 0},
                   {"letter outside the table", B("<02>zXY<03>"), "XY", 0},
                   {"QR", B("<02>shttp://x<03>"), "http://x", 204},
                   {"label bytes of any value", B("<02>j<00><FF><01><03>"), B("<00><FF><01>"), 110},
                   {"identifier, empty label", B("<02><02>c<03>"), "", 101},
                   {"no identifier after the STX bytes", B("<02><02><02><03>"), std::nullopt, 0},
                   {"STX ETX", B("<02><03>"), std::nullopt, 0},
                   {"one byte", B("<02>"), std::nullopt, 0},
                   {"empty", "", std::nullopt, 0},
               });
}

TEST(ScanDecoding, StxSupplementTypeByLabelLength) {
    // Lengths 9 to 19 are defined; 10, 13, 17 and everything outside give 0.
    const int32_t expected[] = {0,   0,   0, 0,   0,   0,   0, 0,   0,   112, 0,
                                118, 112, 0, 118, 111, 119, 0, 111, 119, 0,   0};
    // The index into expected is the label length, so the table runs from 0 to 21 and its order
    // matters. Length 15 expects 111 and length 16 expects 119.
    for (std::size_t length = 0; length < std::size(expected); ++length) {
        SCOPED_TRACE(length);
        const std::string label(length, '7');
        // Identifier m does not settle the type by itself; the number of label characters does. At
        // length 0 the frame is just <02>m<03>, which must still decode, with an empty label and
        // type 0.
        const auto scan = ParseScannerOnlyData(B("<02>m") + label + B("<03>"), true);
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->type, expected[length]);
        EXPECT_EQ(scan->data, label);
    }
}

TEST(ScanDecoding, SingleCableFrames) {
    // T1 and T2 follow the F3, and one trailer byte stands between the label and the final F1. T2
    // matters only when T1 is 01: 01 03 gives 101, but 02 gives 108 even with T2 at 7F. The
    // trailer is removed by position, so an F1 there is not taken for the end. The shortest
    // accepted frame is therefore five bytes with an empty label, and four bytes are dropped.
    CheckTable(ParseScannerScaleData,
               {
                   {"UPC-A", B("<F3><01><03>012345678905<00><F1>"), "012345678905", 101},
                   {"UPC-E", B("<F3><01><01>1234<00><F1>"), "1234", 102},
                   {"EAN-8", B("<F3><01><02>1234<00><F1>"), "1234", 103},
                   {"EAN-13", B("<F3><01><04>1234<00><F1>"), "1234", 104},
                   {"UPC-E+S 0x1F", B("<F3><01><1F>1234<00><F1>"), "1234", 112},
                   {"EAN-8+S 0x16", B("<F3><01><16>1234<00><F1>"), "1234", 118},
                   {"UPC-A+S 0x21", B("<F3><01><21>1234<00><F1>"), "1234", 111},
                   {"EAN-13+S 0x18", B("<F3><01><18>1234<00><F1>"), "1234", 119},
                   {"T1 1, T2 unknown", B("<F3><01><05>1234<00><F1>"), "1234", 0},
                   {"Code 39, T2 ignored", B("<F3><02><7F>AB<00><F1>"), "AB", 108},
                   {"Codabar", B("<F3><03><00>AB<00><F1>"), "AB", 107},
                   {"ITF", B("<F3><04><00>12<00><F1>"), "12", 106},
                   {"Code 128", B("<F3><05><00>AB<00><F1>"), "AB", 110},
                   {"Code 93", B("<F3><06><00>AB<00><F1>"), "AB", 109},
                   {"EAN-128", B("<F3><07><00>AB<00><F1>"), "AB", 120},
                   {"QR", B("<F3><CC><00>AB<00><F1>"), "AB", 204},
                   {"T1 unknown", B("<F3><08><01>AB<00><F1>"), "AB", 0},
                   {"trailer byte of any value", B("<F3><02><00>AB<F1><F1>"), "AB", 108},
                   {"empty label", B("<F3><01><03><00><F1>"), "", 101},
                   {"4 bytes: no room for T2 and trailer", B("<F3><01><00><F1>"), std::nullopt, 0},
                   {"3 bytes", B("<F3><01><F1>"), std::nullopt, 0},
                   {"empty", "", std::nullopt, 0},
               });
}

TEST(ScanDecoding, IbmUsbLabels) {
    // The code sits at the end, and the last byte decides how long it is. 0B means three bytes
    // with the type in the middle one, 11, 12, 14, 17 and 1D mean two, and the others here mean
    // one. The same value can thus differ by place: a final 16 gives 104, while 00 16 0B gives
    // 111. In ABC<0A><0B> the C falls within the three code bytes, which leaves AB. An input
    // shorter than its code is dropped, but one exactly as long gives an empty label.
    CheckTable(ParseIbmUsbScannerData,
               {
                   {"Code 39: last three bytes removed", B("ABC<0A><0B>"), "AB", 108},
                   {"UPC-E", B("123<0A>"), "123", 102},
                   {"EAN-8", B("123<0C>"), "123", 103},
                   {"UPC-A", B("123<0D>"), "123", 101},
                   {"EAN-13", B("123<16>"), "123", 104},
                   {"UPC-D1", B("123<00><11>"), "123", 113},
                   {"UPC-D2", B("123<00><12>"), "123", 114},
                   {"UPC-D3", B("123<00><14>"), "123", 115},
                   {"UPC-D4", B("123<00><17>"), "123", 116},
                   {"UPC-D5", B("123<00><1D>"), "123", 117},
                   {"ITF", B("12<00><0D><0B>"), "12", 106},
                   {"Codabar", B("12<00><0E><0B>"), "12", 107},
                   {"UPC-A+S 0x16", B("12<00><16><0B>"), "12", 111},
                   {"UPC-E+S 0x14", B("12<00><14><0B>"), "12", 112},
                   {"EAN-13+S 0x13", B("12<00><13><0B>"), "12", 119},
                   {"EAN-8+S 0x1D", B("12<00><1D><0B>"), "12", 118},
                   {"Code 128", B("12<00><18><0B>"), "12", 110},
                   {"Code 93", B("12<00><19><0B>"), "12", 109},
                   {"other 0x23", B("12<00><23><0B>"), "12", 501},
                   {"EAN-128", B("12<00><25><0B>"), "12", 120},
                   {"PDF417", B("12<00><2E><0B>"), "12", 201},
                   {"0x0B after an unknown byte", B("12<00><24><0B>"), "12", 0},
                   {"unknown code byte", "12Z", "12", 0},
                   {"code only", B("<0D>"), "", 101},
                   {"three code bytes only", B("<00><0A><0B>"), "", 108},
                   {"lone 0x0B", B("<0B>"), std::nullopt, 0},
                   {"0x0A 0x0B: shorter than its code", B("<0A><0B>"), std::nullopt, 0},
                   {"0x11 alone: shorter than its code", B("<11>"), std::nullopt, 0},
                   {"empty", "", std::nullopt, 0},
               });
}

// <report ID 02> <L> <s0> <s1> <s2> <payload>
std::string Report(const std::string& payload, int length, uint8_t s0 = 0, uint8_t s1 = 3,
                   uint8_t s2 = 0) {
    // The length is narrowed to one byte, so a caller can pass values such as 0x90 that the
    // assembler reads as negative. It is also independent of the payload's real size, which lets
    // the cases announce too much or too little.
    return B("<02>") + static_cast<char>(length) + static_cast<char>(s0) + static_cast<char>(s1) +
           static_cast<char>(s2) + payload;
}
std::string Report(const std::string& payload) {
    // L counts the payload plus four, one less than the five header bytes. A payload of 123<0D>
    // therefore gives L = 8.
    return Report(payload, static_cast<int>(payload.size()) + 4);
}

TEST(UsbLabelAssembler, SingleReports) {
    struct Case {
        const char* what;
        std::string report;
        std::optional<std::string> payload;
    };
    // L limits the payload from above, so bytes beyond it are padding, and the report's end limits
    // it too: L = 100 with two bytes present gives those two. An L of 4 or less leaves nothing. Of
    // the status bytes, s0 may be 30 but not 01, s1 may be 07 but not 02, and an s2 of 1 is
    // refused.
    const std::vector<Case> cases = {
        {"plain label", Report(B("123<0D>")), B("123<0D>")},
        {"padding after the payload", Report(B("123<0D>"), 8) + std::string(40, '\0'),
         B("123<0D>")},
        {"payload cut at the report's end", Report("12", 100), "12"},
        {"status bits that do not matter", Report(B("1<0D>"), 6, 0x30, 0x07), B("1<0D>")},
        {"one payload byte", Report("Z", 5), "Z"},
        {"L = 4: no payload", Report("123", 4), std::nullopt},
        {"L is signed: 0x90", Report("123", 0x90), std::nullopt},
        {"L announces bytes the report lacks", Report("", 10), std::nullopt},
        {"s0 wrong", Report(B("1<0D>"), 6, 0x01), std::nullopt},
        {"s1 wrong", Report(B("1<0D>"), 6, 0, 0x02), std::nullopt},
        {"s2 wrong", Report(B("1<0D>"), 6, 0, 3, 1), std::nullopt},
        {"four bytes", B("<02><05><00><03>"), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new assembler for each case keeps bytes held by one report from joining the next.
        UsbLabelAssembler assembler;
        EXPECT_EQ(assembler.Feed(c.report), c.payload);
        // Neither a finished label nor a refused report may leave anything behind.
        EXPECT_EQ(assembler.Pending(), "");
    }
}

TEST(UsbLabelAssembler, ContinuedLabels) {
    UsbLabelAssembler assembler;
    // The first payload ends 10 <any> 0B: kept without those three bytes.
    EXPECT_EQ(assembler.Feed(Report(B("PART1<10><7F><0B>"))), std::nullopt);
    // The middle byte of the mark may be anything, 7F in the first part and 00 here. Both parts
    // lose their three mark bytes and are joined in order of arrival.
    EXPECT_EQ(assembler.Feed(Report(B("PART2<10><00><0B>"))), std::nullopt);
    EXPECT_EQ(assembler.Pending(), "PART1PART2");
    // A report that is not a label leaves the kept bytes alone.
    EXPECT_EQ(assembler.Feed(Report(B("x<0B>"), 6, 0x01)), std::nullopt);
    // This payload also ends in 0B, but its third byte from the end is 00 and not 10, so it
    // completes the label. The code bytes stay on the result because ParseIbmUsbScannerData needs
    // them.
    EXPECT_EQ(assembler.Feed(Report(B("END<00><18><0B>"))), B("PART1PART2END<00><18><0B>"));
    EXPECT_EQ(assembler.Pending(), "");

    // A payload that does not end in 0B is a label of its own; the kept
    // bytes wait for one that does.
    EXPECT_EQ(assembler.Feed(Report(B("A<10><00><0B>"))), std::nullopt);
    // The A kept from the report before must neither be put in front of this label nor be lost;
    // the next step gets it back.
    EXPECT_EQ(assembler.Feed(Report(B("123<0D>"))), B("123<0D>"));
    EXPECT_EQ(assembler.Feed(Report(B("B<0B>"))), B("AB<0B>"));

    // 10 0B at the end (only two bytes of the mark) is no continuation.
    EXPECT_EQ(assembler.Feed(Report(B("<10><0B>"))), B("<10><0B>"));
}

TEST(UsbLabelAssembler, KeptBytesAreBounded) {
    UsbLabelAssembler assembler;
    // Each report adds 100 bytes once its mark is cut off. With the mark the payload is 103 bytes
    // and L is 107, which still fits a positive signed byte; a part longer than 123 bytes in all
    // would be refused.
    const std::string part = std::string(100, 'x') + B("<10><00><0B>");
    std::size_t most = 0;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(assembler.Feed(Report(part)), std::nullopt);
        most = std::max(most, assembler.Pending().size());
    }
    EXPECT_LE(most, UsbLabelAssembler::kMaxPendingBytes);
    // The kept bytes grow in steps of 100, so the peak must come within 100 of the limit. This
    // shows that they are not thrown away too early.
    EXPECT_GT(most, UsbLabelAssembler::kMaxPendingBytes - 100);
    // The overflow threw the kept bytes away; they grew again from nothing.
    EXPECT_LT(assembler.Pending().size(), most);
}

// Every wire form of the simulators' table (and its alternates), decoded
// with DecodeData on, gives the table's label and type. IBM USB labels go
// through the report assembly, in one report and, made long, in several.
TEST(ScanDecoding, SimulatorSymbologyTableDecodesToItsTypes) {
    using devsim::Connection;
    std::size_t checked = 0;
    auto check = [&checked](const std::optional<DecodedScan>& scan, const std::string& label,
                            int type) {
        // Inside the lambda this leaves only the lambda, so the remaining forms and rows are still
        // tried and the missing scan is not counted.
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
            // The expected type is computed from the label here, since a serial supplement's type
            // depends on its length. The other two connections take it straight from the row.
            check(ParseScannerOnlyData(wire::StxFrame(label, row.symbology), true), label,
                  devsim::ExpectedScanDataType(Connection::kSerial, row.symbology, label));
        }
        if (devsim::Supports(Connection::kSingleCable, row.symbology)) {
            // The row's own T2 and its alternates must all decode to the same type.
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
                    // The 150 added digits make the label too long for one report, so the
                    // continuation path is exercised as well.
                    texts.push_back(label + std::string(150, '9'));
                }
                for (const auto& text : texts) {
                    const auto reports = wire::IbmUsbReports(text + suffix);
                    UsbLabelAssembler assembler;
                    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
                        // Only the last report may deliver the label; an earlier one returning a
                        // payload would mean that it was cut in pieces.
                        ASSERT_EQ(assembler.Feed(reports[i]), std::nullopt);
                    }
                    const auto payload = assembler.Feed(reports.back());
                    // The joined payload must equal the text and suffix exactly, with no
                    // continuation marks left in it. This also proves that there is a value before
                    // it is dereferenced below.
                    ASSERT_EQ(payload, text + suffix);
                    check(ParseIbmUsbScannerData(*payload, true), text, row.scanDataType);
                }
            }
        }
    }
    EXPECT_GE(checked, devsim::Symbologies().size());  // every row has a wire form
}

}  // namespace
