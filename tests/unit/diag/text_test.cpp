/*
 * Table-driven checks of the text helpers and the exception classes. Inputs with raw bytes come
 * from Bytes, and a failed DataToAsc row prints its input through DataToHex, so that message
 * depends on another function under test. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diag/errors.h"
#include "diag/text.h"

namespace {

// Appends byte by byte, so 0x00 stays in the string: {0x00, 0x00} gives length 2, where a C string
// literal would end at once.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

TEST(DataToAsc, NamesEveryControlByteAndPassesTheRest) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The rows 0xEF, 0xF0, 0xF9 and 0xFA pin both edges of the range shown as bracketed hex; the
    // bytes just outside it pass unchanged.
    const Case cases[] = {
        {Bytes({0x02, 'A', 0x0D, 0x0A}), "<STX>A<CR><LF>"},
        {Bytes({0x07}), "<BEl>"},
        {Bytes({0x19}), "<EN>"},
        {Bytes({0xF3}), "<F3>"},
        {Bytes({0xF0, 0xF9}), "<F0><F9>"},
        {Bytes({0xFA}), Bytes({0xFA})},
        {Bytes({0xEF}), Bytes({0xEF})},
        {Bytes({0x80}), Bytes({0x80})},
        {Bytes({0x7F}), "<DEL>"},
        {Bytes({0x00, 0x00}), "<NUL><NUL>"},
        {Bytes({0x1F, 0x20, 0x7E}), "<US> ~"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DataToAsc(c.input), c.expected) << "input hex: " << DataToHex(c.input);
    }
}

TEST(DataToAsc, FullControlTableInOrder) {
    std::string all;
    for (int b = 0; b < 32; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(DataToAsc(all),
              "<NUL><SOH><STX><ETX><EOT><ENQ><ACK><BEl><BS><HT><LF><VT><FF><CR><SO><SI>"
              "<DLE><DC1><DC2><DC3><DC4><NAK><SYN><ETB><CAN><EN><SUB><ESC><FS><GS><RS><US>");
}

TEST(DataToHex, UpperCaseBlankSeparated) {
    EXPECT_EQ(DataToHex(""), "");
    EXPECT_EQ(DataToHex(Bytes({0x0A})), "0A");
    EXPECT_EQ(DataToHex(Bytes({0xFF, 0x00})), "FF 00");
    EXPECT_EQ(DataToHex(Bytes({0x02, 0x41, 0x0D})), "02 41 0D");
    EXPECT_EQ(DataToHex(Bytes({0xAB, 0xCD, 0xEF, 0x10})), "AB CD EF 10");
}

TEST(NumToString, DefaultStreamForms) {
    EXPECT_EQ(NumToString(true), "1");
    EXPECT_EQ(NumToString(false), "0");
    EXPECT_EQ(NumToString(-5), "-5");
    EXPECT_EQ(NumToString(1200), "1200");
    EXPECT_EQ(NumToString(static_cast<int16_t>(-32768)), "-32768");
    EXPECT_EQ(NumToString(static_cast<uint32_t>(4294967295u)), "4294967295");
}

TEST(NumToString, PointerIsUpperCaseHexWithLeadingZeros) {
    const std::string text = NumToString(reinterpret_cast<void*>(static_cast<uintptr_t>(0xAB12)));
    // Fatal, because the size - 4 below would wrap on a shorter text. With 8-byte pointers the
    // text has 16 characters, so the first non-zero digit stands at 12.
    ASSERT_EQ(text.size(), sizeof(void*) * 2);
    EXPECT_EQ(text.substr(text.size() - 4), "AB12");
    EXPECT_EQ(text.find_first_not_of('0'), text.size() - 4);
}

TEST(StringToNum, ReadsLeadingNumberLikeAStream) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Leading white space is skipped and reading stops at the first character that does not fit: "
    // 42abc" gives 42. "0009" is read as decimal.
    const Case cases[] = {
        {" 42abc", 42}, {"7", 7}, {" 7", 7}, {"7 ", 7}, {"-1", -1}, {"+3", 3},
        {"\t\n12", 12}, {"0009", 9}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringToNum<int32_t>(c.text), c.expected) << "text: '" << c.text << "'";
    }
}

TEST(StringToNum, ThrowsStringErrorWhenNoNumberStartsTheText) {
    // The last text is INT32_MAX + 1: a value out of range throws as well, it is not clamped.
    for (const char* text : {"", "abc", "yes", "quorvan", "-", "+", " - 5", "2147483648"}) {
        try {
            StringToNum<int32_t>(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const StringError& e) {
            EXPECT_STREQ(e.what(), "StringToNum");
        }
    }
}

TEST(Errors, FamilyCarriesTheMessageThroughItsBases) {
    try {
        throw CommArbiterError("Device already in use.");
    } catch (const BelvaError& e) {
        // Copying to the base slices the object, so the message survives only if the base part
        // holds it.
        BelvaError copy = e;
        EXPECT_STREQ(copy.what(), "Device already in use.");
    }
    EXPECT_THROW(throw SerialCommError("x"), CommError);
    EXPECT_THROW(throw IbmUsbCommError("x"), CommError);
    EXPECT_THROW(throw OposQueueError("x"), OposError);
    EXPECT_THROW(throw OposRegistryError("x"), BelvaError);
    // StringError is deliberately outside the family.
    EXPECT_FALSE((std::is_base_of_v<BelvaError, StringError>));
    // The extra parentheses keep the macro from splitting its argument at the template's comma.
    EXPECT_TRUE((std::is_base_of_v<std::runtime_error, StringError>));
}

}  // namespace
