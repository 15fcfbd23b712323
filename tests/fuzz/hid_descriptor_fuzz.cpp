// Feeds arbitrary bytes as a HID report descriptor (it comes from the device)
// to the summary the hidraw backend uses, and checks what can be checked
// without a second parser: the parse stays inside the buffer (ASan), and once
// a top-level collection has been found, bytes appended after the input do
// not change its usage (the answer is fixed at its Collection item).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/posix/hid_report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::posix::SummariseReportDescriptor;
    // An exact-size copy, so ASan sees any read past the end.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto summary = SummariseReportDescriptor(bytes.data(), bytes.size());

    std::vector<std::uint8_t> longer = bytes;
    longer.insert(longer.end(), {0x0A, 0x00, 0x4B, 0xA1, 0x01, 0x85, 0x01, 0xC0});
    const auto extended = SummariseReportDescriptor(longer.data(), longer.size());
    if (summary.hasTopLevelCollection &&
        (!extended.hasTopLevelCollection || extended.usage != summary.usage ||
         extended.usagePage != summary.usagePage)) {
        std::abort();
    }
    if (summary.usesReportIds && !extended.usesReportIds) {
        std::abort();
    }
    return 0;
}
