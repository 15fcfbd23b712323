/*
 * Walks a HID report descriptor once, item by item, and condenses it into a
 * ReportDescriptorSummary. Global state (the usage page and its Push stack) lasts across items,
 * while the two LocalUsage records gather usages until a main item consumes and clears them. The
 * first application collection at depth 0 fixes the usage; the walk still goes on, because Report
 * ID items may follow. Bytes that end in mid-item stop the loop, and what was found so far is
 * returned.
 */
#include "platform/posix/hid_report_descriptor.h"

namespace platform::posix {

namespace {
enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

// Main item tags.
constexpr std::uint8_t kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB,
                       kEndCollection = 0xC;
// Global item tags.
constexpr std::uint8_t kUsagePage = 0x0, kReportId = 0x8, kPush = 0xA, kPop = 0xB;
// Local item tags.
constexpr std::uint8_t kUsage = 0x0, kUsageMinimum = 0x1;

constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint32_t kApplication = 0x01;
constexpr int kMaxPushDepth = 32;

// The first usage of one kind declared since the last main item.
struct LocalUsage {
    bool declared = false;
    bool extended = false;
    std::uint32_t value = 0;

    // Later declarations are ignored until the record is reset. The data size, not the value,
    // marks an extended usage: four bytes holding 1 mean page 0, usage 1.
    void Declare(std::uint32_t v, std::size_t dataSize) {
        if (!declared) {
            declared = true;
            extended = dataSize == 4;
            value = v;
        }
    }
};
}  // namespace

ReportDescriptorSummary SummariseReportDescriptor(const std::uint8_t* data, std::size_t size) {
    ReportDescriptorSummary summary;
    std::uint16_t usagePage = 0;
    std::uint16_t pushed[kMaxPushDepth];
    int pushDepth = 0;
    long depth = 0;
    LocalUsage usage;
    LocalUsage usageMinimum;

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t prefix = data[at];
        // Tested before the short form, which would misread 0xFE as an item with two data bytes.
        if (prefix == kLongItemPrefix) {
            // The bounds are tested by subtraction from size, since at < size holds here and a sum
            // could wrap.
            if (size - at < 3) {
                break;
            }
            const std::size_t length = data[at + 1];
            if (size - at - 3 < length) {
                break;
            }
            at += 3 + length;
            continue;
        }
        const std::size_t dataSize = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        if (size - at - 1 < dataSize) {
            break;  // truncated item
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < dataSize; ++i) {
            // Little-endian: the bytes 06 00 FF give the value 0xFF00. An item without data keeps
            // 0.
            value |= static_cast<std::uint32_t>(data[at + 1 + i]) << (8 * i);
        }
        at += 1 + dataSize;
        // For example, prefix 0xA1 splits into one data byte, type 0 (main) and tag 0xA
        // (Collection).
        const std::uint8_t type = (prefix >> 2) & 0x3;
        const std::uint8_t tag = prefix >> 4;

        if (type == kMain) {
            if (tag == kCollection) {
                if (depth == 0 && !summary.hasTopLevelCollection &&
                    (value & 0xFF) == kApplication) {
                    const LocalUsage& chosen = usage.declared ? usage : usageMinimum;
                    summary.hasTopLevelCollection = true;
                    // An extended 0xFF000001 gives page 0xFF00 and usage 1, whatever the global
                    // page is.
                    summary.usagePage = chosen.declared && chosen.extended
                                            ? static_cast<std::uint16_t>(chosen.value >> 16)
                                            : usagePage;
                    summary.usage = static_cast<std::uint16_t>(chosen.value & 0xFFFF);
                }
                // Collections of every kind count, so an application collection nested in another
                // kind is not taken as top-level.
                ++depth;
            } else if (tag == kEndCollection) {
                // A surplus End Collection leaves the depth at 0.
                if (depth > 0) {
                    --depth;
                }
            } else if (tag != kInput && tag != kOutput && tag != kFeature) {
                continue;  // a reserved main item: not a boundary of local items
            }
            // Cleared only after the Collection branch has read them.
            usage = LocalUsage{};
            usageMinimum = LocalUsage{};
        } else if (type == kGlobal) {
            if (tag == kUsagePage) {
                usagePage = static_cast<std::uint16_t>(value & 0xFFFF);
            } else if (tag == kReportId) {
                summary.usesReportIds = true;
            } else if (tag == kPush) {
                if (pushDepth < kMaxPushDepth) {
                    pushed[pushDepth++] = usagePage;
                }
            } else if (tag == kPop) {
                if (pushDepth > 0) {
                    usagePage = pushed[--pushDepth];
                }
            }
        } else if (type == kLocal) {
            if (tag == kUsage) {
                usage.Declare(value, dataSize);
            } else if (tag == kUsageMinimum) {
                usageMinimum.Declare(value, dataSize);
            }
        }
    }
    return summary;
}

}  // namespace platform::posix
