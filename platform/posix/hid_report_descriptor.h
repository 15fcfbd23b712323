// The little that the hidraw backend reads from a HID report descriptor: the
// usage of the first top-level collection, exactly as Windows reports it in
// HIDP_CAPS (UsagePage, and Usage = the 16-bit usage ID), and whether the
// device numbers its reports.
//
// The descriptor comes from the device: the parser never reads past `size`,
// and a truncated or malformed descriptor ends the parse with what was found
// up to there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::posix {

struct ReportDescriptorSummary {
    bool hasTopLevelCollection = false;
    std::uint16_t usagePage = 0;  // of the first top-level application collection
    std::uint16_t usage = 0;      // its usage ID (low 16 bits of the full usage)
    bool usesReportIds = false;   // a Report ID item appears anywhere
};

// Rules (HID 1.11, section 6.2.2):
// - short items: a prefix byte (size code 0, 1, 2 or 3 = 4 data bytes, type,
//   tag) and little-endian data; long items (prefix 0xFE, data size, tag)
//   are skipped;
// - Usage Page is global (also saved and restored by Push and Pop); Usage and
//   Usage Minimum are local and cleared by every main item;
// - a 4-byte Usage or Usage Minimum is an extended usage: its high 16 bits
//   are the usage page, overriding the global Usage Page;
// - the top-level collection is the first Collection (Application) at depth 0;
//   its usage is the first Usage declared before it (else its Usage Minimum,
//   else usage ID 0), with the page in force at the Collection item.
ReportDescriptorSummary SummariseReportDescriptor(const std::uint8_t* data, std::size_t size);

}  // namespace platform::posix
