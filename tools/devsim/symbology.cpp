/*
 * Holds the table that ties each symbology to its wire forms and reported type, and answers
 * questions from it. The table is built on first use and then shared read-only. InfoOf finds a row
 * by enumerator, and Supports and ExpectedScanDataType build on it; the frame builders in
 * wire_format.cpp use the same rows. The type depends on more than the row in one case, the serial
 * identifier 'm', where the label length decides.
 */
#include "tools/devsim/symbology.h"

#include <stdexcept>

namespace devsim {

namespace {

// The byte before the code bytes of an IBM USB suffix. The driver drops it
// with the code; it must not be 0x10, which would make "0x10 ?? 0x0B" the
// mark of a label continued in the next report.
constexpr char kUsbFill = '\x00';

// The count-and-character constructor keeps a zero byte as a real character. The suffix of
// kUnknown is therefore one byte long and not empty, which would mean "no form".
std::string UsbCode(char code) {
    return std::string(1, code);
}
std::string UsbCode2(char code) {
    return std::string{kUsbFill, code};
}
// The closing 0B is part of the code: 00 11 is UPC-D1 while 00 11 0B is UPC-A with supplement. It
// is also what lets IbmUsbReports split a long label over several reports.
std::string UsbCode3(char code) {
    return std::string{kUsbFill, code, '\x0B'};
}

// Values follow the member order of SymbologyInfo, so a new member there needs a value in each
// row. A '\0' identifier means no serial form, and `false, 0, 0` no single-cable form. Labels of
// 'm' rows must have a length that StxSupplementType maps to the row's own type: the "upca+s"
// label has 15 characters, which gives 111.
std::vector<SymbologyInfo> MakeTable() {
    using S = Symbology;
    // clang-format off
    return {
        {S::kUnknown, "unknown", "SCAN_SDT_UNKNOWN", sdt::kUnknown,
         'f', true, 0x01, 0x05, {}, UsbCode('\x00'), {}, "ABC123"},
        {S::kUpcA, "upca", "SCAN_SDT_UPCA", sdt::kUpcA,
         'c', true, 0x01, 0x03, {}, UsbCode('\x0D'), {}, "012345678905"},
        {S::kUpcE, "upce", "SCAN_SDT_UPCE", sdt::kUpcE,
         'd', true, 0x01, 0x01, {}, UsbCode('\x0A'), {}, "01234565"},
        {S::kEan8, "ean8", "SCAN_SDT_EAN8", sdt::kEan8,
         'g', true, 0x01, 0x02, {}, UsbCode('\x0C'), {}, "96385074"},
        {S::kEan13, "ean13", "SCAN_SDT_EAN13", sdt::kEan13,
         'h', true, 0x01, 0x04, {}, UsbCode('\x16'), {}, "4006381333931"},
        {S::kUpcASupplement, "upca+s", "SCAN_SDT_UPCA_S", sdt::kUpcAS,
         'm', true, 0x01, 0x0D, {0x17, 0x21}, UsbCode3('\x11'), {UsbCode3('\x16')},
         "001234567890512"},
        {S::kUpcESupplement, "upce+s", "SCAN_SDT_UPCE_S", sdt::kUpcES,
         'm', true, 0x01, 0x0B, {0x15, 0x1F}, UsbCode3('\x12'), {UsbCode3('\x14')},
         "012345612"},
        {S::kEan8Supplement, "ean8+s", "SCAN_SDT_EAN8_S", sdt::kEan8S,
         'm', true, 0x01, 0x0C, {0x16, 0x20}, UsbCode3('\x17'), {UsbCode3('\x1D')},
         "96385074123"},
        {S::kEan13Supplement, "ean13+s", "SCAN_SDT_EAN13_S", sdt::kEan13S,
         'm', true, 0x01, 0x0E, {0x18, 0x22}, UsbCode3('\x13'), {UsbCode3('\x15')},
         "0400638133393112"},
        {S::kUpcD1, "upcd1", "SCAN_SDT_UPCD1", sdt::kUpcD1,
         '\0', false, 0, 0, {}, UsbCode2('\x11'), {}, "UPCD1-0001"},
        {S::kUpcD2, "upcd2", "SCAN_SDT_UPCD2", sdt::kUpcD2,
         '\0', false, 0, 0, {}, UsbCode2('\x12'), {}, "UPCD2-0002"},
        {S::kUpcD3, "upcd3", "SCAN_SDT_UPCD3", sdt::kUpcD3,
         '\0', false, 0, 0, {}, UsbCode2('\x14'), {}, "UPCD3-0003"},
        {S::kUpcD4, "upcd4", "SCAN_SDT_UPCD4", sdt::kUpcD4,
         '\0', false, 0, 0, {}, UsbCode2('\x17'), {}, "UPCD4-0004"},
        {S::kUpcD5, "upcd5", "SCAN_SDT_UPCD5", sdt::kUpcD5,
         '\0', false, 0, 0, {}, UsbCode2('\x1D'), {}, "UPCD5-0005"},
        {S::kInterleaved2of5, "itf", "SCAN_SDT_ITF", sdt::kItf,
         'e', true, 0x04, 0x00, {}, UsbCode3('\x0D'), {}, "1234567890"},
        {S::kCodabar, "codabar", "SCAN_SDT_Codabar", sdt::kCodabar,
         'a', true, 0x03, 0x00, {}, UsbCode3('\x0E'), {}, "A12345B"},
        {S::kCode39, "code39", "SCAN_SDT_Code39", sdt::kCode39,
         'b', true, 0x02, 0x00, {}, UsbCode3('\x0A'), {}, "CODE39-TEST"},
        {S::kCode93, "code93", "SCAN_SDT_Code93", sdt::kCode93,
         'i', true, 0x06, 0x00, {}, UsbCode3('\x19'), {}, "CODE93"},
        {S::kCode128, "code128", "SCAN_SDT_Code128", sdt::kCode128,
         'j', true, 0x05, 0x00, {}, UsbCode3('\x18'), {}, "Code128-Label"},
        {S::kEan128, "ean128", "SCAN_SDT_EAN128", sdt::kEan128,
         '\0', true, 0x07, 0x00, {}, UsbCode3('\x25'), {}, "0112345678901231"},
        {S::kPdf417, "pdf417", "SCAN_SDT_PDF417", sdt::kPdf417,
         '\0', false, 0, 0, {}, UsbCode3('\x2E'), {}, "PDF417 sample"},
        {S::kQrCode, "qr", "SCAN_SDT_QRCODE", sdt::kQrCode,
         's', true, 0xCC, 0x00, {}, "", {}, "https://example.com/qr"},
        {S::kOther, "other", "SCAN_SDT_OTHER", sdt::kOther,
         '\0', false, 0, 0, {}, UsbCode3('\x20'),
         {UsbCode3('\x21'), UsbCode3('\x22'), UsbCode3('\x23')}, "OTHER-CODE"},
    };
    // clang-format on
}

}  // namespace

// A function-local static is initialized once, even when several threads call first. References to
// rows stay valid because the table is never changed afterwards.
const std::vector<SymbologyInfo>& Symbologies() {
    static const std::vector<SymbologyInfo> table = MakeTable();
    return table;
}

// Throws for a value without a row, so an enumerator added without a table entry fails at its
// first use.
const SymbologyInfo& InfoOf(Symbology symbology) {
    for (const auto& row : Symbologies()) {
        if (row.symbology == symbology) {
            return row;
        }
    }
    throw std::invalid_argument("unknown symbology");
}

// Comparing a std::string with a C string compares the characters, not the pointers. An unknown
// name gives nullopt, not an exception.
std::optional<Symbology> SymbologyFromName(const std::string& name) {
    for (const auto& row : Symbologies()) {
        if (name == row.name) {
            return row.symbology;
        }
    }
    return std::nullopt;
}

const char* ConnectionName(Connection connection) {
    switch (connection) {
        case Connection::kSerial:
            return "serial";
        case Connection::kPosUsb:
            return "pos-usb";
        case Connection::kSingleCable:
            return "single-cable";
        case Connection::kIbmUsb:
            return "ibm-usb";
    }
    return "?";
}

// A symbology without a row throws in InfoOf before the connection is looked at. The final return
// serves connection values outside the enumeration.
bool Supports(Connection connection, Symbology symbology) {
    const SymbologyInfo& row = InfoOf(symbology);
    switch (connection) {
        case Connection::kSerial:
        case Connection::kPosUsb:
            return row.stxIdentifier != '\0';
        case Connection::kSingleCable:
            return row.hasSingleCable;
        case Connection::kIbmUsb:
            return !row.usbSuffix.empty();
    }
    return false;
}

// The two lengths of each pair are three apart, the difference between a two-digit and a
// five-digit supplement.
int StxSupplementType(std::size_t labelLength) {
    switch (labelLength) {
        case 9:
        case 12:
            return sdt::kUpcES;
        case 11:
        case 14:
            return sdt::kEan8S;
        case 15:
        case 18:
            return sdt::kUpcAS;
        case 16:
        case 19:
            return sdt::kEan13S;
        default:
            return sdt::kUnknown;
    }
}

// The test is on the identifier, so any row given 'm' follows the length rule. A kUpcASupplement
// label of 12 characters yields 112 over serial but 111 over single-cable. Whether the connection
// can send the symbology is not checked here; Supports tells that.
int ExpectedScanDataType(Connection connection, Symbology symbology, const std::string& label) {
    const SymbologyInfo& row = InfoOf(symbology);
    if ((connection == Connection::kSerial || connection == Connection::kPosUsb) &&
        row.stxIdentifier == 'm') {
        return StxSupplementType(label.size());
    }
    return row.scanDataType;
}

}  // namespace devsim
