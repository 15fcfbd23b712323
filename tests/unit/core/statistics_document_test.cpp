// UnifiedPOS statistics: the identification record's fields and the
// manufacture date, the selection of statistics, and the document, which a
// real XML parser (xmllint) must accept and read back, also when the device's
// record holds XML special characters.
//
// xmllint runs on the host: natively it must be there (scripts/deps.sh
// installs it); a Windows build under Wine reaches it through the host's
// /bin/sh and skips the parser checks only when it cannot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/statistics_document.h"
#include "platform/process.h"

namespace {

using namespace std::string_literals;

// ---- the XML parser

bool XmllintReachable() {
    // `command -v` exits with 0 only when the shell finds the program, and the redirection keeps
    // the path it prints out of the test output. Every result other than 0 counts as unreachable.
    return platform::RunProgram({"/bin/sh", "-c", "command -v xmllint >/dev/null"}) == 0;
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in:
// inside a helper they would end only the helper and the test would go on. It therefore fits only
// functions returning void, such as test bodies. kXmllintRequired may be defined further down,
// since the name is looked up where the macro is used.
#define REQUIRE_XMLLINT()                                                  \
    do {                                                                   \
        if (!XmllintReachable()) {                                         \
            if (kXmllintRequired) {                                        \
                FAIL() << "xmllint is not installed (scripts/deps.sh)";    \
            }                                                              \
            GTEST_SKIP() << "xmllint cannot be reached from this program"; \
        }                                                                  \
    } while (false)

#ifdef _WIN32
// Turns the FAIL branch off, so an unreachable parser ends the test as skipped.
constexpr bool kXmllintRequired = false;
#else
// Here a skip could hide that the documents were never parsed, so a missing parser fails the test.
constexpr bool kXmllintRequired = true;
#endif

// 0 when xmllint accepts every document (passed as arguments, read from
// standard input); its messages go to the test's error output.
int CheckWellFormed(const std::vector<std::string>& documents) {
    // The word after the script, "sh", becomes $0, so the documents begin at $1 and "$@" covers
    // them all. `printf '%s'` passes backslashes and percent signs through unchanged and adds no
    // newline. A pipeline's status is that of its last command, here xmllint, so the loop stops
    // with 1 at the first refused document. An empty list gives 0.
    std::vector<std::string> arguments = {
        "/bin/sh", "-c",
        "for d in \"$@\"; do printf '%s' \"$d\" | xmllint --noout - || exit 1; done", "sh"};
    // Each document is an argument of its own and is never parsed as shell text, so quotes,
    // ampersands and `$` in it need no quoting.
    arguments.insert(arguments.end(), documents.begin(), documents.end());
    return platform::RunProgram(arguments);
}

// 0 when each XPath expression, evaluated by xmllint on the document, gives
// the expected text.
int CheckXPath(const std::string& document,
               const std::vector<std::pair<std::string, std::string>>& expected) {
    // The script takes the document as $1, then consumes pairs of expression and expected text. It
    // exits with 2 when xmllint itself fails and with 1 on a different text, which it prints.
    // `$(...)` strips trailing newlines, so an expected text must not end in one; the Interface
    // value "?\t\r\n?" used below keeps its newline because a character follows it.
    std::vector<std::string> arguments = {
        "/bin/sh", "-c",
        "doc=$1; shift\n"
        "while [ $# -gt 1 ]; do\n"
        "  got=$(printf '%s' \"$doc\" | xmllint --xpath \"$1\" -) || exit 2\n"
        "  [ \"$got\" = \"$2\" ] || { printf 'xpath %s gave [%s], expected [%s]\\n' \"$1\" "
        "\"$got\" \"$2\" >&2; exit 1; }\n"
        "  shift 2\n"
        "done",
        "sh", document};
    // The order within a pair matters: the script reads the expression as $1 and the text as $2
    // before each `shift 2`.
    for (const auto& [xpath, text] : expected) {
        arguments.push_back(xpath);
        arguments.push_back(text);
    }
    return platform::RunProgram(arguments);
}

// The document declares a default namespace, so a plain `//SerialNumber` would match nothing;
// local-name() compares the name without it. string() gives the first match's text with entities
// decoded, and an empty text when there is no match.
std::string Item(const char* name) {
    return "string(//*[local-name()='"s + name + "'])";
}

// ---- equipment items

std::vector<std::string> Items(const EquipmentInfo& e) {
    // Flattens the record so that one EXPECT_EQ compares all of it and prints what differs. The
    // first nine items stand in the order of the identification record's fields; the installation
    // date is not among those fields.
    return {e.unifiedPosVersion, e.deviceCategory,  e.manufacturerName,   e.modelName,
            e.serialNumber,      e.manufactureDate, e.mechanicalRevision, e.firmwareRevision,
            e.interfaceName,     e.installationDate};
}

// The argument selects only the interface name: 2 gives "IBM OEM USB", 3 gives "POS USB", and 0, 1
// and -1 give "RS232".
TEST(StatisticsDocument, Defaults) {
    EXPECT_EQ(Items(ScannerEquipmentDefaults(1)),
              (std::vector<std::string>{"1.8.0", "Scanner", "Quorvan Instruments Inc.",
                                        "QUorvan Scanner", "0000000000", "yyyy-mm-dd", "x", "xxxxx",
                                        "RS232", "yyyy-mm-dd"}));
    // The scale's defaults differ from the scanner's in category and model name only.
    EXPECT_EQ(Items(ScaleEquipment(0)),
              (std::vector<std::string>{"1.8.0", "Scale", "Quorvan Instruments Inc.",
                                        "Belvarin Scale", "0000000000", "yyyy-mm-dd", "x", "xxxxx",
                                        "RS232", "yyyy-mm-dd"}));
    EXPECT_EQ(ScannerEquipmentDefaults(3).interfaceName, "POS USB");
    EXPECT_EQ(ScannerEquipmentDefaults(2).interfaceName, "IBM OEM USB");
    EXPECT_EQ(ScaleEquipment(2).interfaceName, "IBM OEM USB");
    EXPECT_EQ(ScannerEquipmentDefaults(-1).interfaceName, "RS232");
}

// Each record is applied to a fresh set of defaults, and a field that is empty, too short or not
// ended by a comma must leave its default in place.
TEST(StatisticsDocument, IdentificationRecords) {
    struct Case {
        const char* record;
        // The items that differ from the POS-USB scanner's defaults.
        void (*expect)(EquipmentInfo&);
    };
    // The date comes from the serial number: in AB0823CDEF characters 3 and 4, "08", give the year
    // 2008 and characters 5 and 6, "23", the week, while "99" gives 1999. Field 6 itself is not
    // used as the date, as the record holding "ignored" shows. Text before the version's digits is
    // dropped, so "UPOS v1.9" gives "1.9", and "x", which has no digits, keeps the default.
    const Case cases[] = {
        {"V1.8.0,Scanner,X,Y,AB0823CDEF,,r,12345,RS232,",
         [](EquipmentInfo& e) {
             e.manufacturerName = "X";
             e.modelName = "Y";
             e.serialNumber = "AB0823CDEF";
             e.manufactureDate = "2008-mm-dd (Week 23)";
             e.mechanicalRevision = "r";
             e.firmwareRevision = "12345";
             e.interfaceName = "RS232";
         }},
        // Without the final comma the last field is not taken.
        {"V1.8.0,Scanner,X,Y,AB0823CDEF,,r,12345,RS232",
         [](EquipmentInfo& e) {
             e.manufacturerName = "X";
             e.modelName = "Y";
             e.serialNumber = "AB0823CDEF";
             e.manufactureDate = "2008-mm-dd (Week 23)";
             e.mechanicalRevision = "r";
             e.firmwareRevision = "12345";
         }},
        // Too short: serial number of 9, firmware revision of 4 characters.
        {"1.13,Scanner,X,Y,AB0823CDE,,r,1234,RS232,",
         [](EquipmentInfo& e) {
             e.unifiedPosVersion = "1.13";
             e.manufacturerName = "X";
             e.modelName = "Y";
             e.mechanicalRevision = "r";
             e.interfaceName = "RS232";
         }},
        {"UPOS v1.9,Cat,,,AB9901CDEF,ignored,,,,",
         [](EquipmentInfo& e) {
             e.unifiedPosVersion = "1.9";
             e.deviceCategory = "Cat";
             e.serialNumber = "AB9901CDEF";
             e.manufactureDate = "1999-mm-dd (Week 01)";
         }},
        // Weeks outside 1..54 leave the date alone; 54 is in.
        {"x,,,,AB1054CDEF,,",
         [](EquipmentInfo& e) {
             e.serialNumber = "AB1054CDEF";
             e.manufactureDate = "2010-mm-dd (Week 54)";
         }},
        {"x,,,,AB1055CDEF,,", [](EquipmentInfo& e) { e.serialNumber = "AB1055CDEF"; }},
        {"x,,,,AB1000CDEF,,", [](EquipmentInfo& e) { e.serialNumber = "AB1000CDEF"; }},
        // The date needs exactly 10 characters, not the all-zero number, and
        // field 6 ended by its comma.
        {"x,,,,AB1012CDEFG,,", [](EquipmentInfo& e) { e.serialNumber = "AB1012CDEFG"; }},
        {"x,,,,0000000000,,", [](EquipmentInfo&) {}},
        {"x,,,,AB1012CDEF,", [](EquipmentInfo& e) { e.serialNumber = "AB1012CDEF"; }},
        // Fields after the ninth are ignored.
        {",,,,,,,,IF,ten,eleven,", [](EquipmentInfo& e) { e.interfaceName = "IF"; }},
        {",,,,,,,,,", [](EquipmentInfo&) {}},
        {"V1.8.0", [](EquipmentInfo&) {}},
        {"", [](EquipmentInfo&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        // Starts from 3, whose interface is "POS USB", so that a record's "RS232" shows as a
        // change.
        EquipmentInfo info = ScannerEquipmentDefaults(3);
        ApplyIdentificationRecord(c.record, info);
        // Built from the same defaults, so an item changed without being listed in the case fails
        // the comparison too.
        EquipmentInfo expected = ScannerEquipmentDefaults(3);
        c.expect(expected);
        EXPECT_EQ(Items(info), Items(expected));
    }
}

// ---- selection

TEST(StatisticsDocument, Selection) {
    // `parameters` is compared in order, and `illegalName` is independent of it: a request can
    // hold an unknown name and still select the valid ones.
    struct Case {
        std::string request;
        bool scale;
        std::vector<std::string> parameters;
        bool manufacturerSpecific;
        bool illegalName;
    };
    const std::string hours = statname::kHoursPoweredCount;
    const std::string errors = statname::kCommunicationErrorCount;
    const std::string scans = statname::kGoodScanCount;
    const std::string weights = statname::kGoodWeightReadCount;
    // "", "U_" and "M_" select groups only when they are the whole request; in a list "M_" is an
    // illegal name. The result follows the order of the device's name list, not the request:
    // "GoodScanCount,HoursPoweredCount" gives hours, then scans. A repeated name is taken once. A
    // leading or trailing comma makes an empty name, which is illegal, and names are
    // case-sensitive.
    const Case cases[] = {
        {"", false, {hours, errors, scans}, true, false},
        {"U_", false, {hours, errors, scans}, false, false},
        {"M_", false, {}, true, false},
        {"GoodScanCount,Foo", false, {scans}, false, true},
        {"GoodScanCount,HoursPoweredCount", false, {hours, scans}, false, false},
        {"GoodScanCount,GoodScanCount", false, {scans}, false, false},
        {"GoodScanCount,", false, {scans}, false, true},
        {",GoodScanCount", false, {scans}, false, true},
        {",", false, {}, false, true},
        {"M_,CommunicationErrorCount", false, {errors}, false, true},
        {"u_", false, {}, false, true},
        {"goodscancount", false, {}, false, true},
        {"", true, {hours, errors, weights}, true, false},
        {"GoodScanCount", true, {}, false, true},
        {"GoodWeightReadCount", true, {weights}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + (c.scale ? " (scale)" : ""));
        // The name list decides what is legal: GoodScanCount is selected for the scanner and
        // illegal for the scale.
        const auto selection =
            SelectStatistics(c.request, c.scale ? ScaleStatisticNames() : ScannerStatisticNames());
        EXPECT_EQ(selection.parameters, c.parameters);
        EXPECT_EQ(selection.manufacturerSpecific, c.manufacturerSpecific);
        EXPECT_EQ(selection.illegalName, c.illegalName);
    }
}

// ---- the document

std::string ScannerDocument(const std::string& record, const std::string& request) {
    // Starts from the "RS232" defaults and takes the same steps for each request. A request's
    // illegalName is not checked here, so a document is built for bad requests as well.
    EquipmentInfo info = ScannerEquipmentDefaults(1);
    ApplyIdentificationRecord(record, info);
    return BuildStatisticsDocument(SelectStatistics(request, ScannerStatisticNames()), info);
}

TEST(StatisticsDocument, WholeDocument) {
    const std::string document =
        ScannerDocument("V1.8.0,Scanner,X,Y,AB0823CDEF,,r,12345,RS232,", "");
    // Compared as one string, so element order, attribute spacing and the absence of white space
    // between elements are fixed too. ManufacturerSpecific appears though it is empty, and the
    // installation date keeps its default.
    EXPECT_EQ(document,
              "<?xml version=\"1.0\"?>"
              "<UPOSStat version=\"1.8.0\""
              " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
              " xmlns=\"http://www.nrf-arts.org/UnifiedPOS/namespace/\""
              " xsi:schemaLocation=\"http://www.nrf-arts.org/UnifiedPOS/namespace/ UPOSStat.xsd\">"
              "<Event>"
              "<Parameter><Name>HoursPoweredCount</Name><Value>0</Value></Parameter>"
              "<Parameter><Name>CommunicationErrorCount</Name><Value>0</Value></Parameter>"
              "<Parameter><Name>GoodScanCount</Name><Value>0</Value></Parameter>"
              "<ManufacturerSpecific></ManufacturerSpecific>"
              "</Event><Equipment>"
              "<UnifiedPOSVersion>1.8.0</UnifiedPOSVersion>"
              "<DeviceCategory UPOS=\"Scanner\" />"
              "<ManufacturerName>X</ManufacturerName>"
              "<ModelName>Y</ModelName>"
              "<SerialNumber>AB0823CDEF</SerialNumber>"
              "<ManufactureDate>2008-mm-dd (Week 23)</ManufactureDate>"
              "<MechanicalRevision>r</MechanicalRevision>"
              "<FirmwareRevision>12345</FirmwareRevision>"
              "<Interface>RS232</Interface>"
              "<InstallationDate>yyyy-mm-dd</InstallationDate>"
              "</Equipment></UPOSStat>");
}

TEST(StatisticsDocument, EventHoldsWhatWasSelected) {
    // The search text runs from the opening to the closing Event tag, so a match also proves that
    // nothing else stands between them.
    EXPECT_NE(ScannerDocument("", "M_").find(
                  "<Event><ManufacturerSpecific></ManufacturerSpecific></Event>"),
              std::string::npos);
    // The unknown name "Foo" leaves no trace, and naming single statistics leaves
    // ManufacturerSpecific out.
    EXPECT_NE(ScannerDocument("", "GoodScanCount,Foo")
                  .find("<Event><Parameter><Name>GoodScanCount</Name><Value>0</Value></Parameter>"
                        "</Event>"),
              std::string::npos);
    EXPECT_NE(ScannerDocument("", ",").find("<Event></Event>"), std::string::npos);
}

TEST(StatisticsDocument, ValuesAreEscaped) {
    EXPECT_EQ(XmlEscaped("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    // Written as character references because a parser turns a raw carriage return into a line
    // feed, and raw white space in an attribute into spaces.
    EXPECT_EQ(XmlEscaped("\t\n\r"), "&#9;&#10;&#13;");
    // XML 1.0 does not allow these control characters even as references, so each becomes "?".
    // Bytes 0x7F and 0xE9 pass through unchanged.
    EXPECT_EQ(XmlEscaped("\x01\x1F\x7F\xE9"s), "??\x7F\xE9");
    // The `s` suffix keeps the length of 1; as a plain C string this would be empty and the zero
    // byte would go untested.
    EXPECT_EQ(XmlEscaped("\x00"s), "?");
    EXPECT_EQ(XmlEscaped("plain 1.8.0 (Week 23)"), "plain 1.8.0 (Week 23)");
}

TEST(StatisticsDocument, ParserAcceptsDocuments) {
    // Must come first, as the checks below need the parser.
    REQUIRE_XMLLINT();
    // The check can fail: a raw ampersand is refused.
    EXPECT_NE(CheckWellFormed({"<a>&</a>"}), 0);

    // The values hold no commas, since a comma ends a field. The serial number has exactly 10
    // characters and the firmware revision more than 4, so both are taken over. "&amp;" in the
    // firmware field must itself be escaped, or it would read back as "&".
    const char* hostile =
        "V1.8.0<x>,A&B,\"Q\" & 'Co',<Model>,SN&<>\"'123,,r&</x>,fw<1>&amp;,"
        "\x01\t\r\n\x1F,";
    std::vector<std::string> documents;
    // Five requests with two records each give ten documents, covering an Event with and without
    // parameters and with and without ManufacturerSpecific.
    for (const char* request : {"", "U_", "M_", "GoodScanCount,Foo", ","}) {
        documents.push_back(
            ScannerDocument("V1.8.0,Scanner,X,Y,AB0823CDEF,,r,12345,RS232,", request));
        documents.push_back(ScannerDocument(hostile, request));
    }
    // The scale's document is built from its defaults alone, with no identification record
    // applied.
    const StatisticsSelection all = SelectStatistics("", ScaleStatisticNames());
    documents.push_back(BuildStatisticsDocument(all, ScaleEquipment(2)));
    EXPECT_EQ(CheckWellFormed(documents), 0);

    // Read back through the parser, the values are the device's texts.
    EXPECT_EQ(CheckXPath(ScannerDocument(hostile, ""),
                         {
                             {Item("UnifiedPOSVersion"), "1.8.0<x>"},
                             {"string(//*[local-name()='DeviceCategory']/@UPOS)", "A&B"},
                             {Item("ManufacturerName"), "\"Q\" & 'Co'"},
                             {Item("ModelName"), "<Model>"},
                             {Item("SerialNumber"), "SN&<>\"'123"},
                             {Item("MechanicalRevision"), "r&</x>"},
                             {Item("FirmwareRevision"), "fw<1>&amp;"},
                             {Item("Interface"), "?\t\r\n?"},
                             {"count(//*[local-name()='Parameter'])", "3"},
                             {"count(//*[local-name()='ManufacturerSpecific'])", "1"},
                         }),
              0);
    // XPath counts from 1, so Parameter[3] is the last of the scale's three statistics; this
    // checks their order as well as the name.
    EXPECT_EQ(CheckXPath(BuildStatisticsDocument(all, ScaleEquipment(2)),
                         {
                             {"string(//*[local-name()='Parameter'][3]/*[local-name()='Name'])",
                              "GoodWeightReadCount"},
                             {"string(//*[local-name()='DeviceCategory']/@UPOS)", "Scale"},
                             {Item("ModelName"), "Belvarin Scale"},
                             {Item("Interface"), "IBM OEM USB"},
                         }),
              0);
}

}  // namespace
