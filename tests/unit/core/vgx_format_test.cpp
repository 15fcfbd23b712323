// Vigilix management data on its way to the report channel: acceptance,
// formatting, the BLVR header, notices and the progress texts' bytes.
#include <gtest/gtest.h>

#include <string>

#include "core/vgx_format.h"

namespace {

using namespace std::string_literals;

TEST(VgxFormat, Acceptance) {
    EXPECT_TRUE(
        IsAcceptableVGXData("\x01"
                            "AB"s));
    EXPECT_TRUE(IsAcceptableVGXData("A\x01\x03"s));
    EXPECT_FALSE(IsAcceptableVGXData("\x01\x03"s));
    EXPECT_FALSE(IsAcceptableVGXData("\x01"s));
    EXPECT_TRUE(IsAcceptableVGXData("A"s));
    EXPECT_TRUE(IsAcceptableVGXData("\x00"s));
    EXPECT_FALSE(IsAcceptableVGXData(""s));
}

TEST(VgxFormat, DataAndHeader) {
    struct Case {
        const char* what;
        std::string data;
        std::string formatted;
        std::string withHeader;
    };
    const Case cases[] = {
        {"device tag replaced before AL", "\x01XXXXAL123\x03"s, "\x01XXXXAL123\x03"s,
         "\x01"
         "BLVRAL123\x03"s},
        {"no 01 and no 03: both added, tag after the 01", "AB"s,
         "\x01"
         "AB\x03"s,
         "\x01"
         "BLVRAB\x03"s},
        {"dropped bytes", "\x01\x00\x02TL\x06VX\x0B\x10\x15.ES@9.1\x03"s, "\x01TLVXES@91\x03"s,
         "\x01"
         "BLVRES@91\x03"s},
        {"device tag replaced before ES@", "\x01TLVXES@1\x03"s, "\x01TLVXES@1\x03"s,
         "\x01"
         "BLVRES@1\x03"s},
        {"ES@ replaces the 7 characters from position 1", "\x01TLVXYES@1\x03"s,
         "\x01TLVXYES@1\x03"s,
         "\x01"
         "BLVRES@@1\x03"s},
        {"BC", "\x01TLVXBC77\x03"s, "\x01TLVXBC77\x03"s,
         "\x01"
         "BLVRBC77\x03"s},
        {"already tagged",
         "\x01"
         "BLVRAL1\x03"s,
         "\x01"
         "BLVRAL1\x03"s,
         "\x01"
         "BLVRAL1\x03"s},
        {"AL wins over ES@ and BC", "\x01TLVXES@AL\x03"s, "\x01TLVXES@AL\x03"s,
         "\x01"
         "BLVRAL@AL\x03"s},
        {"tag after the last 01 that is not last",
         "\x01"
         "A\x01"
         "B\x03\x01"s,
         "\x01"
         "A\x01"
         "B\x03\x01"s,
         "\x01"
         "A\x01"
         "BLVRB\x03\x01"s},
        {"short text: the rest replaced", "AL"s,
         "\x01"
         "AL\x03"s,
         "\x01"
         "BLVRAL"s},
        {"03 kept, 01 added", "Z\x03"s, "\x01Z\x03"s,
         "\x01"
         "BLVRZ\x03"s},
        {"only dropped bytes", "..\x00"s, "\x01\x03"s,
         "\x01"
         "BLVR\x03"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string formatted = FormatVGXData(c.data);
        EXPECT_EQ(formatted, c.formatted);
        EXPECT_EQ(AddVGXHeader(formatted), c.withHeader);
    }
}

TEST(VgxFormat, HeaderOfTextsWithoutRoom) {
    // Called on any text: nothing is read outside it.
    EXPECT_EQ(AddVGXHeader(""), "");
    EXPECT_EQ(AddVGXHeader("\x01"), "\x01");
    EXPECT_EQ(AddVGXHeader("xy"), "xy");
    EXPECT_EQ(AddVGXHeader("BC"), "BBLVRBC");
    EXPECT_EQ(AddVGXHeader("ES@"), "EBLVRES@");
    EXPECT_EQ(AddVGXHeader("\x01\x01"),
              "\x01"
              "BLVR\x01");
}

TEST(VgxFormat, NoticesAndProgressTextBytes) {
    EXPECT_EQ(VGXNotice(vgxtext::kDestroyInterface),
              "\x05"
              "Destroy Interface\x05");
    EXPECT_EQ(VGXNotice(vgxtext::kReleaseInterface),
              "\x05"
              "Release Interface\x05");
    // Line feed first, then carriage return.
    const std::string seen = vgxtext::kCloseRequestSeen;
    EXPECT_EQ(seen.substr(0, 3), "\x0A\x0D ");
    EXPECT_EQ(seen.substr(seen.size() - 2), "\x0A\x0D");
    EXPECT_EQ(std::string(vgxtext::kCloseSucceeded),
              " Vigilix succeeded closing device ports \x0A\x0D");
}

}  // namespace
