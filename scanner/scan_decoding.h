// Scanner input decoding: the wire forms of a scan turned into ScanData,
// ScanDataLabel and ScanDataType, and the assembly of IBM USB label reports.
//
// Every function here is a pure function of its input (the assembler keeps
// only its own continuation bytes), so the service object calls them on
// whatever thread it decodes on and they are tested and fuzzed on their own.
//
// Short input. A decoder never reads outside its input. Input too short to
// hold the bytes its layout puts around the label is dropped (std::nullopt,
// no data event): a single-cable frame of fewer than 5 bytes, an STX frame
// with no identifier character after its 0x02 bytes, an IBM USB label with
// fewer bytes than its symbology code takes (a lone 0x0B, or 0x0A 0x0B).
// Input that holds the layout's bytes and no label bytes gives an empty label
// with the type of its code (0x02 0x02 'c' 0x03 is an empty UPC-A).
//
// With decodeData false, `label` is empty and `type` 0; `data` is always the
// bare label (frame bytes, identifiers and symbology bytes removed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct DecodedScan {
    std::string data;   // ScanData
    std::string label;  // ScanDataLabel
    int32_t type = 0;   // ScanDataType
};

// A single-cable frame as routed: 0xF3, T1, T2, label, one byte, 0xF1.
std::optional<DecodedScan> ParseScannerScaleData(const std::string& frame, bool decodeData);

// A plain serial or POS-USB frame as routed: 0x02 (one or more), the
// identifier character, label, 0x03.
std::optional<DecodedScan> ParseScannerOnlyData(const std::string& frame, bool decodeData);

// An assembled IBM USB label (UsbLabelAssembler's result): label bytes
// followed by one, two or three symbology bytes.
std::optional<DecodedScan> ParseIbmUsbScannerData(const std::string& label, bool decodeData);

// ScanDataType of an STX identifier character; `labelLength` matters only
// for 'm' (a label with supplement), whose type the length tells: 9 and 12
// UPC-E+S, 11 and 14 EAN-8+S, 15 and 18 UPC-A+S, 16 and 19 EAN-13+S; any
// other length (10, 13, 17, and below 9 or above 19) gives 0.
int32_t StxScanDataType(char identifier, std::size_t labelLength);

// ScanDataType of the single-cable type bytes T1, T2.
int32_t SingleCableScanDataType(uint8_t t1, uint8_t t2);

// Turns IBM USB input reports into label payloads.
//
// Feed takes one input report (report ID first) and returns the payload of a
// completed label, or nothing: reports shorter than 5 bytes, reports that
// are not label reports (status bytes, or a length byte L, read as a signed
// byte, with L - 4 <= 0), reports that carry no payload bytes, and reports
// that announce a continuation (payload ending 0x10 <any> 0x0B: the payload
// less those three bytes is kept). A payload ending in 0x0B completes the
// kept bytes: the result is the kept bytes followed by it. The payload is the
// first L - 4 bytes after the five header bytes, or fewer if the report ends
// sooner. The caller decides what the payload is (management data when it
// contains "BLVR", else a label for ParseIbmUsbScannerData).
//
// The kept bytes are bounded: a continuation that would make them exceed
// kMaxPendingBytes throws away what was kept together with it (no label is
// that long; a device that never ends its continuation cannot make the
// driver's memory grow).
//
// Threads: one thread at a time (the USB reader thread); no lock inside.
class UsbLabelAssembler {
  public:
    static constexpr std::size_t kMaxPendingBytes = 64 * 1024;

    std::optional<std::string> Feed(const std::string& report);

    // The bytes kept from continuation reports, not yet completed.
    const std::string& Pending() const { return m_Pending; }
    // Forgets the kept bytes.
    void Reset() { m_Pending.clear(); }

  private:
    std::string m_Pending;
};
