// The list of scanner entries over the two registry views (what
// quorvan-setup list prints and the window's name list shows), on entries
// given directly: no store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/entry_listing.h"
#include "setup/scanner_entry.h"

namespace {

// The scanner list over two views: each device once, in the first view's
// order, with a note where the views do not hold it alike.
TEST(SetupListing, EachDeviceOnceWithWhatTheViewsHoldOfIt) {
    using platform::registry::View;
    const auto entry = [](const std::string& name, const std::string& port) {
        return setup::ScannerEntry(name, "COM" + port);
    };
    DeviceEntry otherProgId = entry("ProgId", "3");
    otherProgId.SetProgId("Other.Scanner");
    DeviceEntry moreValues = entry("Extra", "3");
    moreValues.Set("FirstPosUsbUnit", "4");
    // The same entry as the service object reads it: value names in other
    // letters, in another order.
    DeviceEntry otherCase("Scanner", "Case");
    otherCase.SetProgId("Quorvan.Opos.Scanner")
        .Set("serial port", "3")
        .Set("diableonclose", "false")
        .Set("Manufacturer", "Quorvan")
        .Set("model", "7200")
        .Set("Scanner Version", "1");
    const struct {
        const char* what;
        std::vector<DeviceEntry> in32;
        std::vector<DeviceEntry> in64;
        std::vector<std::string> listed;  // name, then the note when there is one
    } cases[] = {
        {"only 32", {entry("A", "3")}, {}, {"A", "(32-bit view only)"}},
        {"only 64", {}, {entry("A", "3")}, {"A", "(64-bit view only)"}},
        {"both alike", {entry("A", "3")}, {entry("A", "3")}, {"A"}},
        {"a value differs",
         {entry("A", "3")},
         {entry("A", "4")},
         {"A", "(differs between the 32-bit view and the 64-bit view)"}},
        {"the ProgID differs",
         {entry("ProgId", "3")},
         {otherProgId},
         {"ProgId", "(differs between the 32-bit view and the 64-bit view)"}},
        {"a value more in one",
         {entry("Extra", "3")},
         {moreValues},
         {"Extra", "(differs between the 32-bit view and the 64-bit view)"}},
        {"value names in other letters", {entry("Case", "3")}, {otherCase}, {"Case"}},
        {"device names in other letters", {entry("Lane", "3")}, {entry("LANE", "3")}, {"Lane"}},
        {"different sets, different orders",
         {entry("B", "3"), entry("A", "3")},
         {entry("C", "3"), entry("A", "3"), entry("B", "3")},
         {"B", "A", "C", "(64-bit view only)"}},
    };
    for (const auto& c : cases) {
        const auto listed = setup::MergeListings({{View::k32Bit, c.in32}, {View::k64Bit, c.in64}});
        std::vector<std::string> lines;
        for (const setup::ListedEntry& e : listed) {
            lines.push_back(e.name);
            if (const std::string note = setup::ListingNote(e, 2); !note.empty()) {
                lines.push_back(note);
            }
        }
        EXPECT_EQ(lines, c.listed) << c.what;
    }
    // From one view there is nothing to note.
    const auto one = setup::MergeListings({{View::k32Bit, {entry("A", "3")}}});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(setup::ListingNote(one[0], 1), "");
}

}  // namespace
