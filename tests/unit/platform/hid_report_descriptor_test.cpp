// The report-descriptor summary must give what Windows gives in HIDP_CAPS for
// the same device (UsagePage, Usage), since discovery compares those values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/hid_report_descriptor.h"
#include "tests/fixtures/hid_descriptors.h"

using platform::posix::ReportDescriptorSummary;
using platform::posix::SummariseReportDescriptor;

namespace {

// Passes the size along with the pointer, since descriptors contain 0x00 bytes and have no
// terminator.
ReportDescriptorSummary Summarise(const std::string& bytes) {
    return SummariseReportDescriptor(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
}

// One row for both table tests. The expected usagePage and usage count only where found is true;
// ItemRules does not compare them otherwise.
struct Case {
    const char* what;
    std::string descriptor;
    bool found;
    std::uint16_t usagePage;
    std::uint16_t usage;
    bool reportIds;
};

TEST(HidReportDescriptor, TopLevelUsageOfRealAndBuiltDescriptors) {
    using fixtures::AsBytes;
    // All rows are expected to be found, so every field is compared. The three scale rows differ
    // only in the usage, 0x6E00 to 0x6E02, which keeps the variants apart.
    const Case cases[] = {
        {"boot keyboard", AsBytes(fixtures::kBootKeyboard), true, 0x01, 0x06, false},
        {"boot mouse (nested physical collection)", AsBytes(fixtures::kBootMouse), true, 0x01, 0x02,
         false},
        {"two top-level collections: the first counts",
         AsBytes(fixtures::kKeyboardWithConsumerControl), true, 0x01, 0x06, true},
        {"IBM scanner 0x4B00", AsBytes(fixtures::kIbmScanner4B00), true, 0xFF45, 0x4B00, true},
        {"IBM scanner 0x4A00, extended usage", AsBytes(fixtures::kIbmScanner4A00Extended), true,
         0xFF45, 0x4A00, true},
        {"IBM scale 0x6E00", fixtures::IbmScale(0), true, 0xFF45, 0x6E00, true},
        {"IBM scale 0x6E01", fixtures::IbmScale(1), true, 0xFF45, 0x6E01, true},
        {"IBM scale 0x6E02", fixtures::IbmScale(2), true, 0xFF45, 0x6E02, true},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure inside the loop, which would otherwise show only the
        // values.
        SCOPED_TRACE(c.what);
        const ReportDescriptorSummary s = Summarise(c.descriptor);
        EXPECT_EQ(s.hasTopLevelCollection, c.found);
        EXPECT_EQ(s.usagePage, c.usagePage);
        EXPECT_EQ(s.usage, c.usage);
        EXPECT_EQ(s.usesReportIds, c.reportIds);
    }
}

// Takes the descriptor as a list of byte values, so that embedded zeros are kept.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) {
        bytes += static_cast<char>(v);
    }
    return bytes;
}

TEST(HidReportDescriptor, ItemRules) {
    // In a short item the low two bits of the first byte give the data length (0, 1, 2, or 3 for 4
    // bytes), and data is little-endian. In the first row 0A 00 4B is usage 0x4B00, 06 45 FF is
    // page 0xFF45 and A1 01 opens an application collection. An extended usage holds both:
    // 45FF6E02 stored as 02 6E 45 FF gives page 0xFF45, usage 0x6E02. In the long item row, FE 03
    // 10 announces three data bytes, so 09 05 A1 is skipped and reading resumes at 05 01.
    const Case cases[] = {
        {"page set after the usage still applies at the collection",
         Bytes({0x0A, 0x00, 0x4B, 0x06, 0x45, 0xFF, 0xA1, 0x01, 0xC0}), true, 0xFF45, 0x4B00,
         false},
        {"4-byte usage page data", Bytes({0x07, 0x45, 0xFF, 0x00, 0x00, 0x09, 0x01, 0xA1, 0x01}),
         true, 0xFF45, 0x0001, false},
        {"extended usage overrides the global page",
         Bytes({0x05, 0x01, 0x0B, 0x02, 0x6E, 0x45, 0xFF, 0xA1, 0x01}), true, 0xFF45, 0x6E02,
         false},
        {"1-byte usage", Bytes({0x05, 0x8C, 0x09, 0x02, 0xA1, 0x01}), true, 0x8C, 0x02, false},
        {"first of several usages", Bytes({0x05, 0x01, 0x09, 0x06, 0x09, 0x02, 0xA1, 0x01}), true,
         0x01, 0x06, false},
        {"usage minimum when there is no usage", Bytes({0x05, 0x01, 0x19, 0x04, 0xA1, 0x01}), true,
         0x01, 0x04, false},
        {"no usage at all", Bytes({0x05, 0x01, 0xA1, 0x01}), true, 0x01, 0x00, false},
        {"a main item clears the usages before it",
         Bytes({0x05, 0x01, 0x09, 0x06, 0x81, 0x02, 0xA1, 0x01}), true, 0x01, 0x00, false},
        {"Pop restores the pushed page",
         Bytes({0x05, 0x01, 0xA4, 0x06, 0x45, 0xFF, 0xB4, 0x09, 0x02, 0xA1, 0x01}), true, 0x01,
         0x02, false},
        {"Pop without Push is ignored", Bytes({0x05, 0x01, 0xB4, 0x09, 0x02, 0xA1, 0x01}), true,
         0x01, 0x02, false},
        {"long item skipped, its data not read as items",
         Bytes({0xFE, 0x03, 0x10, 0x09, 0x05, 0xA1, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}), true,
         0x01, 0x02, false},
        {"a top-level physical collection is not the interface's",
         Bytes({0x05, 0x01, 0x09, 0x01, 0xA1, 0x00, 0xC0, 0x09, 0x02, 0xA1, 0x01}), true, 0x01,
         0x02, false},
        {"report ID after the collection still counts",
         Bytes({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x07, 0xC0}), true, 0x01, 0x02, true},
        {"empty", "", false, 0, 0, false},
        {"truncated usage page", Bytes({0x06, 0x45}), false, 0, 0, false},
        {"truncated before the collection", Bytes({0x06, 0x45, 0xFF, 0x0A, 0x00}), false, 0, 0,
         false},
        {"truncated long item", Bytes({0xFE, 0x10, 0x00, 0x01}), false, 0, 0, false},
        {"collection never reached", Bytes({0x05, 0x01, 0x09, 0x02}), false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReportDescriptorSummary s = Summarise(c.descriptor);
        EXPECT_EQ(s.hasTopLevelCollection, c.found);
        // Without a collection the page and usage are left unchecked: in the last row both items
        // are read before the data ends, though the table lists 0.
        if (c.found) {
            EXPECT_EQ(s.usagePage, c.usagePage);
            EXPECT_EQ(s.usage, c.usage);
        }
        // Compared even when no collection is found; those rows all expect false.
        EXPECT_EQ(s.usesReportIds, c.reportIds);
    }
}

TEST(HidReportDescriptor, NeverReadsPastTheEnd) {
    // Every prefix of a real descriptor: the parser reads only what it is
    // given (ASan checks the copy's bounds) and finds the collection as soon
    // as the prefix contains its Collection item.
    const std::string full = fixtures::AsBytes(fixtures::kIbmScanner4B00);
    // Runs from the empty prefix to the whole descriptor, both included.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        // An exact-size copy puts the end of the allocation at the end of the prefix, so reading
        // one byte too far leaves the buffer. For n = 0 data() may be null, and the parser must
        // accept that with size 0.
        const std::vector<std::uint8_t> prefix(full.begin(), full.begin() + n);
        const ReportDescriptorSummary s = SummariseReportDescriptor(prefix.data(), prefix.size());
        // Page 0xFF45 and usage 0x4B00 need two data bytes each, so 3 + 3 bytes and a 2-byte
        // Collection item make 8. With 7 bytes the Collection item lacks its data and must not
        // count.
        EXPECT_EQ(s.hasTopLevelCollection, n >= 8) << n;
        if (s.hasTopLevelCollection) {
            EXPECT_EQ(s.usage, 0x4B00) << n;
        }
    }
}

}  // namespace
