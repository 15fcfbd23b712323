// Bar-code symbologies as the simulated scanners send them, and the OPOS
// ScanDataType a driver reports for each.
//
// One row per symbology: how each connection puts it on the wire (the
// identifier character of the STX frames of plain serial and POS-USB
// scanners, the two type bytes of single-cable frames, the bytes that follow
// the label in IBM USB labels) and the ScanDataType that a driver decoding
// that wire form reports with DecodeData on. A connection that has no form for
// a symbology cannot send it. The same table serves the decoder tests in
// reverse: every wire form in it, with the type it must decode to.
//
// Plain serial and POS-USB send every supplemented symbology with the
// identifier "m"; the driver then tells the type from the label's length
// alone (StxSupplementType), so the example labels have lengths that give the
// row's type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

// The OPOS scanner data types (ScanDataType values).
namespace sdt {
inline constexpr int kUnknown = 0;
inline constexpr int kUpcA = 101;
inline constexpr int kUpcE = 102;
inline constexpr int kEan8 = 103;
inline constexpr int kEan13 = 104;
inline constexpr int kItf = 106;
inline constexpr int kCodabar = 107;
inline constexpr int kCode39 = 108;
inline constexpr int kCode93 = 109;
inline constexpr int kCode128 = 110;
inline constexpr int kUpcAS = 111;
inline constexpr int kUpcES = 112;
inline constexpr int kUpcD1 = 113;
inline constexpr int kUpcD2 = 114;
inline constexpr int kUpcD3 = 115;
inline constexpr int kUpcD4 = 116;
inline constexpr int kUpcD5 = 117;
inline constexpr int kEan8S = 118;
inline constexpr int kEan13S = 119;
inline constexpr int kEan128 = 120;
inline constexpr int kPdf417 = 201;
inline constexpr int kQrCode = 204;
inline constexpr int kOther = 501;
}  // namespace sdt

enum class Symbology {
    kUnknown,  // a code the driver does not know: ScanDataType 0
    kUpcA,
    kUpcE,
    kEan8,
    kEan13,
    kUpcASupplement,
    kUpcESupplement,
    kEan8Supplement,
    kEan13Supplement,
    kUpcD1,
    kUpcD2,
    kUpcD3,
    kUpcD4,
    kUpcD5,
    kInterleaved2of5,
    kCodabar,
    kCode39,
    kCode93,
    kCode128,
    kEan128,
    kPdf417,
    kQrCode,
    kOther,  // a symbology the IBM USB scanner reports as "other": ScanDataType 501
};

// The four ways a scanner reaches the driver.
enum class Connection {
    kSerial,       // plain RS-232: STX frames, two ACKs per frame
    kPosUsb,       // USB virtual COM port: STX frames, RZ314 bytes
    kSingleCable,  // scanner half of a scanner/scale unit: F3 ... F1 frames
    kIbmUsb,       // IBM OEM USB (HID) input reports
};

struct SymbologyInfo {
    Symbology symbology;
    const char* name;      // short name for programs and test names: "upca"
    const char* oposName;  // "SCAN_SDT_UPCA"
    int scanDataType;      // what a driver reports for the wire forms below

    // Plain serial and POS-USB: the identifier character; '\0' = no form.
    char stxIdentifier;
    // Single-cable: T1 and T2; hasSingleCable false = no form. Further T2
    // values that decode to the same type are listed in singleCableT2Alternates.
    bool hasSingleCable;
    std::uint8_t t1;
    std::uint8_t t2;
    std::vector<std::uint8_t> singleCableT2Alternates;
    // IBM USB: the bytes after the label; empty = no form. Further suffixes
    // that decode to the same type are listed in usbSuffixAlternates.
    std::string usbSuffix;
    std::vector<std::string> usbSuffixAlternates;

    // A label that every connection with a form decodes to scanDataType.
    const char* exampleLabel;
};

// Every symbology, in the order of the enumeration.
const std::vector<SymbologyInfo>& Symbologies();
const SymbologyInfo& InfoOf(Symbology symbology);
// By short name ("upca", "code128", ...), case-sensitive.
std::optional<Symbology> SymbologyFromName(const std::string& name);
const char* ConnectionName(Connection connection);

// True if the connection has a wire form for the symbology.
bool Supports(Connection connection, Symbology symbology);

// The ScanDataType a driver reports (DecodeData on) for `label` sent as
// `symbology` over `connection`: the row's type, except for supplemented
// symbologies over plain serial and POS-USB, where the label's length decides.
int ExpectedScanDataType(Connection connection, Symbology symbology, const std::string& label);

// The type the driver gives a label sent with the identifier "m": by the
// label's length 9 and 12 -> 112, 11 and 14 -> 118, 15 and 18 -> 111,
// 16 and 19 -> 119, any other length -> 0.
int StxSupplementType(std::size_t labelLength);

}  // namespace devsim
