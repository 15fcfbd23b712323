// BinaryConversion of outgoing texts by the Flags bits: which bit wins, and
// the nibble and decimal forms of every byte value.
#include <gtest/gtest.h>

#include <string>

#include "core/binary_conversion.h"
#include "core/device.h"

namespace {

using namespace std::string_literals;
constexpr uint32_t kNone = deviceflag::kBinaryConversionNone;
constexpr uint32_t kNibble = deviceflag::kBinaryConversionNibble;
constexpr uint32_t kDecimal = deviceflag::kBinaryConversionDecimal;

// None wins over nibble and nibble over decimal; decimal also applies when none of the three bits
// is set.
TEST(BinaryConversion, FlagsChooseTheForm) {
    struct Case {
        uint32_t flags;
        std::string text;
        std::string converted;
    };
    const Case cases[] = {
        {kNone, "AB", "AB"},
        {kNibble, "AB", "4142"},
        {kDecimal, "AB", "065066"},
        {0, "AB", "065066"},  // none of the three bits: decimal
        {kNone | kNibble | kDecimal, "AB", "AB"},
        {kNibble | kDecimal, "AB", "4142"},
        // Other bits do not matter.
        {deviceflag::kDecodeData | deviceflag::kClaimed, "AB", "065066"},
        {kNibble | deviceflag::kDeviceEnabled, ":", "3:"},
        {kNone, "\x00\xFF"s, "\x00\xFF"s},
        {kNibble, "\x00\xFF\x3A"s, "00??3:"},
        {kDecimal, "\x00\xFF\x3A"s, "000255058"},
        {kNibble, "", ""},
        {kDecimal, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(ApplyBinaryConversion(c.text, c.flags), c.converted);
    }
}

TEST(BinaryConversion, EveryByteValue) {
    for (int value = 0; value < 256; ++value) {
        // Where char is signed, bytes from 128 up become negative here, and the conversion must
        // still treat them as 128 to 255.
        const std::string byte(1, static_cast<char>(value));
        const std::string nibble = ApplyBinaryConversion(byte, kNibble);
        ASSERT_EQ(nibble.size(), 2u);
        // Undoes the conversion: "3:" is 3 * 16 + 10 = 58.
        EXPECT_EQ((nibble[0] - '0') * 16 + (nibble[1] - '0'), value);
        // Pads to three digits: 7 gives "007", 58 gives "058".
        EXPECT_EQ(
            ApplyBinaryConversion(byte, kDecimal),
            std::string(value < 100 ? "0" : "") + (value < 10 ? "0" : "") + std::to_string(value));
    }
}

}  // namespace
