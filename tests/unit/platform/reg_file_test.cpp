// The REGEDIT4 text format of the Linux registry file.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/reg_file.h"

namespace {

using namespace platform::regfile;
using namespace std::string_literals;

// The one key these tests share: ValueIn looks values up under it, and the sample texts build
// their section headers from it.
const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan";

// type:data of a value of kKey in the parsed text, or "absent".
std::string ValueIn(const std::string& text, const std::string& name) {
    // Every call parses the text afresh. A missing key and a missing value both give "absent", so
    // that result alone does not tell which of the two was missing.
    Document document = Parse(text);
    Key* key = FindKey(document, kKey);
    Value* value = key ? FindValue(*key, name) : nullptr;
    return value ? std::to_string(value->type) + ":" + value->data : "absent";
}

TEST(RegFile, ValueForms) {
    struct Case {
        const char* what;
        std::string line;
        std::string expected;
    };
    // The s suffix keeps the NUL bytes: without it a literal would end at its first \0 when it
    // becomes a std::string. Quoted strings gain a terminating NUL, and a dword is held least
    // significant byte first, so 0000000a becomes 0a 00 00 00. "name with escapes" is absent
    // because the parsed name is A"B while the lookup asks for A. The bad dword has nine digits.
    const Case cases[] = {
        {"string", R"("A"="127.0.0.1")", "1:127.0.0.1\0"s},
        {"empty string", R"("A"="")", "1:\0"s},
        {"escapes", R"("A"="C:\\logs \"x\"")", "1:C:\\logs \"x\"\0"s},
        {"other backslashes stay", R"("A"="a\nb")", "1:a\\nb\0"s},
        {"name with escapes", R"("A\"B"="1")", "absent"},
        {"dword", R"("A"=dword:0000000a)", "4:\x0a\0\0\0"s},
        {"dword upper case", R"("A"=DWORD:FFFFFFFF)", "4:\xff\xff\xff\xff"},
        {"hex binary", R"("A"=hex:01,ff,20)", "3:\x01\xff "},
        {"hex string type", R"("A"=hex(1):37,00)", "1:7\0"s},
        {"blanks around =", "\"A\" =  \"x\"  ", "1:x\0"s},
        {"unterminated string", R"("A"="x)", "absent"},
        {"bad dword", R"("A"=dword:12345678a)", "absent"},
        {"bad hex", R"("A"=hex:1g)", "absent"},
        {"unknown form", R"("A"=7)", "absent"},
    };
    for (const Case& c : cases) {
        const std::string text = "REGEDIT4\r\n\r\n[" + kKey + "]\r\n" + c.line + "\r\n";
        EXPECT_EQ(ValueIn(text, "A"), c.expected) << c.what;
    }
}

TEST(RegFile, StructureAndNames) {
    const std::string text =
        "\xEF\xBB\xBFREGEDIT4\n"
        "; a comment line\n"
        "\"Orphan\"=\"before any key\"\n"
        "\n"
        "[hkey_local_machine\\software\\oleforretail\\serviceinfo\\QUORVAN\\]\n"
        "  \"LOGVERBOSITY\"=\"0\"\n"
        "@=\"default\"\n"
        "\"Long\"=hex:01,02,\\\n"
        "  03,04\n"
        "\"Gone\"=\"x\"\n"
        "\"Gone\"=-\n"
        "[" +
        kKey +
        "\\Sub]\n"
        "\"S\"=\"1\"\n"
        "[" +
        kKey +
        "]\n"
        "\"LogVerbosity\"=\"5\"\n";
    Document document = Parse(text);
    ASSERT_EQ(document.keys.size(), 2u) << "one key however spelled, plus its subkey";
    // The first section sets LOGVERBOSITY to 0; the key is opened again after its subkey and sets
    // 5, so both the section and the value name have to match regardless of case.
    EXPECT_EQ(ValueIn(text, "logverbosity"), "1:5\0"s) << "later line wins";
    // The empty name stands for the key's default value, written as @ in the text.
    EXPECT_EQ(ValueIn(text, ""), "1:default\0"s);
    EXPECT_EQ(ValueIn(text, "Long"), "3:\x01\x02\x03\x04");
    EXPECT_EQ(ValueIn(text, "Gone"), "absent");
    EXPECT_EQ(ValueIn(text, "Orphan"), "absent");
    // Parents count as existing though only two keys are stored, but a match must end at a whole
    // name: the last path lacks one letter and fails.
    EXPECT_TRUE(KeyExists(document, "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail"));
    EXPECT_TRUE(KeyExists(document, "HKEY_LOCAL_MACHINE"));
    EXPECT_FALSE(KeyExists(document, "HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetai"));

    // Deleting a key takes its subkeys with it.
    document = Parse(text + "[-" + kKey + "]\n");
    EXPECT_TRUE(document.keys.empty());
}

TEST(RegFile, SerializeParsesBackToTheSameDocument) {
    Document document;
    // The quoted form adds one NUL when read, so "abc" without a terminator would come back as
    // four bytes if written that way; NoNul and Inner check that such data survives unchanged.
    document.keys.push_back({kKey,
                             {{"LogVerbosity", kTypeString, "4\0"s},
                              {"", kTypeString, "default\0"s},
                              {"Path \"q\" \\", kTypeString, "C:\\x \"y\"\0"s},
                              {"NoNul", kTypeString, "abc"},
                              {"Inner", kTypeString, "a\0b\0"s},
                              {"Dword", kTypeDword, "\x01\x02\x03\x04"s},
                              {"Big", kTypeBinary, std::string(300, '\xAB')},
                              {"Multi", 7, "a\0b\0\0"s}}});
    // A key without values must survive the round trip too.
    document.keys.push_back({kKey + "\\Sub", {}});
    const std::string text = Serialize(document);
    EXPECT_EQ(text.substr(0, 10), "REGEDIT4\r\n");
    EXPECT_NE(text.find("\"LogVerbosity\"=\"4\"\r\n"), std::string::npos) << text;
    // Bytes 01 02 03 04 are the number 0x04030201, since the first byte is the lowest.
    EXPECT_NE(text.find("\"Dword\"=dword:04030201\r\n"), std::string::npos) << text;
    const Document back = Parse(text);
    EXPECT_TRUE(back.keys == document.keys) << text;
}

}  // namespace
