// Vigilix management data on its way to the report channel: acceptance,
// formatting, the BLVR header, notices and the progress texts' bytes.
#include <gtest/gtest.h>

#include <string>

#include "core/vgx_format.h"
#include "tests/fixtures/bytes.h"

namespace {

// "<01>AL<03>": bytes written readably (tests/fixtures/bytes.h).
std::string B(const std::string& text) {
    // The notation lets a const char* case carry a zero byte as <00>; a real one would end the
    // text early.
    return fixtures::Bytes(text);
}

// Refused are the empty text, a lone 01 and an 01 directly followed by 03. One other byte is
// enough, even a zero byte, although FormatVGXData drops those.
TEST(VgxFormat, Acceptance) {
    EXPECT_TRUE(IsAcceptableVGXData(B("<01>AB")));
    EXPECT_TRUE(IsAcceptableVGXData(B("A<01><03>")));
    EXPECT_FALSE(IsAcceptableVGXData(B("<01><03>")));
    EXPECT_FALSE(IsAcceptableVGXData(B("<01>")));
    EXPECT_TRUE(IsAcceptableVGXData("A"));
    EXPECT_TRUE(IsAcceptableVGXData(B("<00>")));
    EXPECT_FALSE(IsAcceptableVGXData(""));
}

TEST(VgxFormat, DataAndHeader) {
    struct Case {
        const char* what;
        const char* data;
        // Formatting puts an 01 in front and a 03 at the end where they are missing. A 03 anywhere
        // counts, so <01>A<01>B<03><01> gets no second one.
        const char* formatted;
        const char* withHeader;
    };
    // With AL, ES@ or BC in the text, the tag and that marker overwrite from position 1, wherever
    // the marker stood: six characters for AL and BC, seven for ES@. So <01>TLVXYES@1<03> loses
    // TLVXYES, gains BLVRES@ and keeps its own @, which makes two. A shorter text is overwritten
    // to its end, so <01>AL<03> loses its 03. Without a marker BLVR is inserted and the text grows
    // by four.
    const Case cases[] = {
        {"device tag replaced before AL", "<01>XXXXAL123<03>", "<01>XXXXAL123<03>",
         "<01>BLVRAL123<03>"},
        {"no 01 and no 03: both added, tag after the 01", "AB", "<01>AB<03>", "<01>BLVRAB<03>"},
        {"dropped bytes", "<01><00><02>TL<06>VX<0B><10><15>.ES@9.1<03>", "<01>TLVXES@91<03>",
         "<01>BLVRES@91<03>"},
        {"device tag replaced before ES@", "<01>TLVXES@1<03>", "<01>TLVXES@1<03>",
         "<01>BLVRES@1<03>"},
        {"ES@ replaces the 7 characters from position 1", "<01>TLVXYES@1<03>", "<01>TLVXYES@1<03>",
         "<01>BLVRES@@1<03>"},
        {"BC", "<01>TLVXBC77<03>", "<01>TLVXBC77<03>", "<01>BLVRBC77<03>"},
        {"already tagged", "<01>BLVRAL1<03>", "<01>BLVRAL1<03>", "<01>BLVRAL1<03>"},
        {"AL wins over ES@ and BC", "<01>TLVXES@AL<03>", "<01>TLVXES@AL<03>", "<01>BLVRAL@AL<03>"},
        {"tag after the last 01 that is not last", "<01>A<01>B<03><01>", "<01>A<01>B<03><01>",
         "<01>A<01>BLVRB<03><01>"},
        {"short text: the rest replaced", "AL", "<01>AL<03>", "<01>BLVRAL"},
        {"03 kept, 01 added", "Z<03>", "<01>Z<03>", "<01>BLVRZ<03>"},
        {"only dropped bytes", "..<00>", "<01><03>", "<01>BLVR<03>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string formatted = FormatVGXData(B(c.data));
        EXPECT_EQ(formatted, B(c.formatted));
        // The header goes on the formatted text, because bytes still to be dropped would shift the
        // positions it overwrites.
        EXPECT_EQ(AddVGXHeader(formatted), B(c.withHeader));
    }
}

TEST(VgxFormat, HeaderOfTextsWithoutRoom) {
    // Called on any text: nothing is read outside it.
    EXPECT_EQ(AddVGXHeader(""), "");
    EXPECT_EQ(AddVGXHeader(B("<01>")), B("<01>"));
    EXPECT_EQ(AddVGXHeader("xy"), "xy");
    // Position 0 stays whatever it holds: B is kept and BLVRBC replaces the C.
    EXPECT_EQ(AddVGXHeader("BC"), "BBLVRBC");
    EXPECT_EQ(AddVGXHeader("ES@"), "EBLVRES@");
    // The first 01 takes the tag, since the second is the last byte.
    EXPECT_EQ(AddVGXHeader(B("<01><01>")), B("<01>BLVR<01>"));
}

TEST(VgxFormat, NoticesAndProgressTexts) {
    EXPECT_EQ(VGXNotice(vgxtext::kDestroyInterface), B("<05>Destroy Interface<05>"));
    EXPECT_EQ(VGXNotice(vgxtext::kReleaseInterface), B("<05>Release Interface<05>"));
    // Every progress text: a blank and "Vigilix " (after a line break for the
    // first text of a command), ending with line feed then carriage return.
    const char* texts[] = {vgxtext::kCloseRequestSeen,
                           vgxtext::kClosingPorts,
                           vgxtext::kReleasingMutex,
                           vgxtext::kWaitingForRelease,
                           vgxtext::kScaleWaitingForReleaseCompletion,
                           vgxtext::kCloseSucceeded,
                           vgxtext::kCloseFailed,
                           vgxtext::kOpenRequestSeen,
                           vgxtext::kClaimingMutex,
                           vgxtext::kOpeningPorts,
                           vgxtext::kOpenSucceeded,
                           vgxtext::kOpenFailed};
    for (const std::string text : texts) {
        SCOPED_TRACE(text);
        const bool first = text == vgxtext::kCloseRequestSeen || text == vgxtext::kOpenRequestSeen;
        // 11 is the two line-break bytes plus the nine of " Vigilix ".
        EXPECT_EQ(text.substr(0, first ? 11 : 9), (first ? B("<0A><0D>") : "") + " Vigilix ");
        EXPECT_EQ(text.substr(text.size() - 2), B("<0A><0D>"));
        // The search starts behind a leading break, so a first hit at size - 2 proves that no
        // break stands inside the text.
        EXPECT_EQ(text.find_first_of(B("<0A><0D>"), first ? 2 : 0), text.size() - 2);
    }
    EXPECT_EQ(std::string(vgxtext::kCloseSucceeded),
              B(" Vigilix succeeded closing device ports <0A><0D>"));
}

}  // namespace
