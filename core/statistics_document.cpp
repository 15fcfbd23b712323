/*
 * Turns a statistics request and a set of equipment items into one XML text. The items start as
 * defaults, and an identification record may then overwrite some of them, so the defaults must be
 * filled in first. Separately, the request is matched against a device's statistic names. The
 * document builder joins both results and escapes the values only at that point, so everything
 * before it holds raw text. The name lists are the only shared state, and they are constant.
 */
#include "core/statistics_document.h"

#include <algorithm>

namespace {

constexpr char kNoSerialNumber[] = "0000000000";
constexpr char kNoDate[] = "yyyy-mm-dd";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The date a serial number of the maker's form tells (see the header), or
// nothing.
bool ManufactureDateFrom(const std::string& serialNumber, std::string& date) {
    // The length is tested first because the code below indexes characters 2 to 5. On every false
    // return `date` is left untouched, which the caller relies on.
    if (serialNumber.size() != 10 || serialNumber == kNoSerialNumber) {
        return false;
    }
    const int week = (serialNumber[4] - '0') * 10 + (serialNumber[5] - '0');
    if (week < 1 || week > 54) {
        return false;
    }
    // AB9823CDEF has '9' at index 2, so it gives "1998-mm-dd (Week 23)"; any other character there
    // selects "20".
    const char* century = serialNumber[2] == '9' ? "19" : "20";
    date = century + serialNumber.substr(2, 2) + "-mm-dd (Week " + serialNumber.substr(4, 2) + ")";
    return true;
}

// Fields must arrive in ascending order: field 6 reads the serial number that field 5 may just
// have stored. A field that fails its test leaves the item as it was, which is how defaults
// survive a partial record.
void ApplyField(int number, const std::string& field, EquipmentInfo& info) {
    switch (number) {
        case 1: {
            // Skips any prefix before the version: "V1.8" is stored as "1.8", and a field without
            // a digit changes nothing.
            const auto digit = std::find_if(field.begin(), field.end(), IsDigit);
            if (digit != field.end()) {
                info.unifiedPosVersion.assign(digit, field.end());
            }
            break;
        }
        case 2:
            if (!field.empty()) {
                info.deviceCategory = field;
            }
            break;
        case 3:
            if (!field.empty()) {
                info.manufacturerName = field;
            }
            break;
        case 4:
            if (!field.empty()) {
                info.modelName = field;
            }
            break;
        case 5:
            // A serial number of 11 or more characters is stored too, but yields no manufacture
            // date, since that needs exactly 10.
            if (field.size() > 9) {
                info.serialNumber = field;
            }
            break;
        case 6:
            // The result can be ignored because a failure keeps the current date. If field 5 was
            // too short, the serial number already in `info` is used; the default one gives no
            // date.
            ManufactureDateFrom(info.serialNumber, info.manufactureDate);
            break;
        case 7:
            if (!field.empty()) {
                info.mechanicalRevision = field;
            }
            break;
        case 8:
            if (field.size() > 4) {
                info.firmwareRevision = field;
            }
            break;
        case 9:
            if (!field.empty()) {
                info.interfaceName = field;
            }
            break;
        default:
            break;
    }
}

// Only the value is escaped. `name` goes in as it is, so it must already be a valid element name.
void AppendElement(std::string& document, const char* name, const std::string& value) {
    document += '<';
    document += name;
    document += '>';
    document += XmlEscaped(value);
    document += "</";
    document += name;
    document += '>';
}

}  // namespace

const std::vector<std::string>& ScannerStatisticNames() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. C++ makes this initialization thread-safe.
    static const std::vector<std::string> names = {
        statname::kHoursPoweredCount, statname::kCommunicationErrorCount, statname::kGoodScanCount};
    return names;
}

const std::vector<std::string>& ScaleStatisticNames() {
    static const std::vector<std::string> names = {statname::kHoursPoweredCount,
                                                   statname::kCommunicationErrorCount,
                                                   statname::kGoodWeightReadCount};
    return names;
}

std::string EquipmentInterfaceName(int32_t commProtocol) {
    switch (commProtocol) {
        case 3:
            return "POS USB";
        case 2:
            return "IBM OEM USB";
        default:
            return "RS232";
    }
}

EquipmentInfo ScannerEquipmentDefaults(int32_t commProtocol) {
    EquipmentInfo info;
    info.unifiedPosVersion = "1.8.0";
    info.deviceCategory = "Scanner";
    info.manufacturerName = "Quorvan Instruments Inc.";
    info.modelName = "QUorvan Scanner";
    // This placeholder is also the value that ManufactureDateFrom rejects, so the date placeholder
    // stays until a real serial number arrives.
    info.serialNumber = kNoSerialNumber;
    info.manufactureDate = kNoDate;
    info.mechanicalRevision = "x";
    info.firmwareRevision = "xxxxx";
    info.interfaceName = EquipmentInterfaceName(commProtocol);
    info.installationDate = kNoDate;
    return info;
}

EquipmentInfo ScaleEquipment(int32_t commProtocol) {
    // Whatever isn't replaced below is shared with the scanner, so changing a scanner default
    // changes the scale's document as well.
    EquipmentInfo info = ScannerEquipmentDefaults(commProtocol);
    info.deviceCategory = "Scale";
    info.modelName = "Belvarin Scale";
    return info;
}

void ApplyIdentificationRecord(const std::string& record, EquipmentInfo& info) {
    int number = 1;
    std::size_t start = 0;
    // With "1.8,,X" the loop applies "1.8" as field 1 and an empty field 2, then finds no further
    // comma and leaves "X" unused. An empty record applies nothing.
    for (std::size_t comma = record.find(','); comma != std::string::npos;
         comma = record.find(',', start)) {
        ApplyField(number, record.substr(start, comma - start), info);
        start = comma + 1;
        ++number;
    }
}

StatisticsSelection SelectStatistics(const std::string& request,
                                     const std::vector<std::string>& deviceStatisticNames) {
    StatisticsSelection selection;
    // One flag per device statistic, at the same index. Collecting flags instead of names removes
    // duplicates and keeps the device's order whatever order the request uses.
    std::vector<bool> wanted(deviceStatisticNames.size(), false);
    if (request.empty() || request == "U_") {
        wanted.assign(wanted.size(), true);
        selection.manufacturerSpecific = request.empty();
    } else if (request == "M_") {
        selection.manufacturerSpecific = true;
    } else {
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = request.find(',', start);
            // After a trailing comma `start` equals the length, which substr permits; it returns
            // an empty name, and that counts as illegal.
            const std::string name = request.substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            const auto known =
                std::find(deviceStatisticNames.begin(), deviceStatisticNames.end(), name);
            // An unknown name doesn't end the scan, so known names after it are still selected
            // along with illegalName.
            if (known == deviceStatisticNames.end()) {
                selection.illegalName = true;
            } else {
                wanted[static_cast<std::size_t>(known - deviceStatisticNames.begin())] = true;
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    // "GoodScanCount,HoursPoweredCount,GoodScanCount" on the scanner list gives HoursPoweredCount,
    // then GoodScanCount once.
    for (std::size_t i = 0; i < deviceStatisticNames.size(); ++i) {
        if (wanted[i]) {
            selection.parameters.push_back(deviceStatisticNames[i]);
        }
    }
    return selection;
}

std::string BuildStatisticsDocument(const StatisticsSelection& selection,
                                    const EquipmentInfo& info) {
    std::string document;
    // Only saves reallocations; a longer document still grows as needed.
    document.reserve(1024);
    document += "<?xml version=\"1.0\"?>";
    document += "<UPOSStat version=\"1.8.0\"";
    document += " xmlns:xsi=\"";
    document += uposstat::kSchemaInstanceNamespace;
    document += "\" xmlns=\"";
    document += uposstat::kNamespace;
    document += "\" xsi:schemaLocation=\"";
    document += uposstat::kSchemaLocation;
    document += "\">";
    document += "<Event>";
    for (const auto& name : selection.parameters) {
        document += "<Parameter><Name>";
        document += XmlEscaped(name);
        document += "</Name><Value>0</Value></Parameter>";
    }
    if (selection.manufacturerSpecific) {
        document += "<ManufacturerSpecific></ManufacturerSpecific>";
    }
    document += "</Event><Equipment>";
    AppendElement(document, "UnifiedPOSVersion", info.unifiedPosVersion);
    // The category is an attribute, not element text, so a raw quote in it would end the value
    // early.
    document += "<DeviceCategory UPOS=\"";
    document += XmlEscaped(info.deviceCategory);
    document += "\" />";
    AppendElement(document, "ManufacturerName", info.manufacturerName);
    AppendElement(document, "ModelName", info.modelName);
    AppendElement(document, "SerialNumber", info.serialNumber);
    AppendElement(document, "ManufactureDate", info.manufactureDate);
    AppendElement(document, "MechanicalRevision", info.mechanicalRevision);
    AppendElement(document, "FirmwareRevision", info.firmwareRevision);
    AppendElement(document, "Interface", info.interfaceName);
    AppendElement(document, "InstallationDate", info.installationDate);
    document += "</Equipment></UPOSStat>";
    return document;
}

// Each input character is handled once, so inserted ampersands aren't escaped again. Calling this
// on already escaped text would escape them, so pass raw text only.
std::string XmlEscaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            // XML parsers turn a literal tab or line break in an attribute into a space, while a
            // character reference survives.
            case '\t':
                escaped += "&#9;";
                break;
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            // The cast matters where char is signed: bytes from 0x80 up would be negative and
            // wrongly become '?'.
            default:
                // Other control characters have no XML form at all.
                escaped += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
                break;
        }
    }
    return escaped;
}
