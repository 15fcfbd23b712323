// Feeds arbitrary bytes to the three scan decoders (as a frame and as a USB
// label, DecodeData on and off) and, cut into reports, to the USB label
// assembler, and checks what comes out: the label is the input less its
// frame bytes, label and type follow DecodeData, every type is an OPOS scan
// data type, the assembler's kept bytes stay bounded and its payloads come
// from the reports' bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "scanner/scan_decoding.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsScanDataType(int32_t type) {
    return type == 0 || (type >= 101 && type <= 120 && type != 105) || type == 201 || type == 204 ||
           type == 501;
}

void CheckScan(const std::optional<DecodedScan>& on, const std::optional<DecodedScan>& off) {
    Require(on.has_value() == off.has_value());
    if (!on) {
        return;
    }
    Require(on->data == off->data);
    Require(on->label == on->data);
    Require(IsScanDataType(on->type));
    Require(off->label.empty() && off->type == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const auto stx = ParseScannerOnlyData(input, true);
    CheckScan(stx, ParseScannerOnlyData(input, false));
    if (stx) {
        // 0x02 ... <identifier> <label> 0x03: the label ends before the last byte.
        Require(input.size() >= 3 + stx->data.size());
        Require(input.compare(input.size() - 1 - stx->data.size(), stx->data.size(), stx->data) ==
                0);
    } else {
        Require(input.size() < 3 || input.find_first_not_of('\x02', 1) >= input.size() - 1);
    }

    const auto single = ParseScannerScaleData(input, true);
    CheckScan(single, ParseScannerScaleData(input, false));
    Require(single.has_value() == (input.size() >= 5));
    if (single) {
        Require(single->data.size() == input.size() - 5);
        Require(input.compare(3, single->data.size(), single->data) == 0);
    }

    const auto usb = ParseIbmUsbScannerData(input, true);
    CheckScan(usb, ParseIbmUsbScannerData(input, false));
    if (usb) {
        Require(usb->data.size() + 3 >= input.size() && usb->data.size() < input.size());
        Require(input.compare(0, usb->data.size(), usb->data) == 0);
    }

    // Reports: a length byte, then that many bytes, repeatedly.
    UsbLabelAssembler assembler;
    std::size_t fed = 0;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        const std::size_t take = length < size - at ? length : size - at;
        const std::string report(reinterpret_cast<const char*>(data + at), take);
        at += take;
        fed += take;
        const auto payload = assembler.Feed(report);
        Require(assembler.Pending().size() <= UsbLabelAssembler::kMaxPendingBytes);
        if (payload) {
            Require(!payload->empty() && payload->size() <= fed);
            CheckScan(ParseIbmUsbScannerData(*payload, true),
                      ParseIbmUsbScannerData(*payload, false));
        }
    }
    return 0;
}
