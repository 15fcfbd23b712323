// The UnifiedPOS statistics of the two service objects: the equipment items
// (defaults, and the scanner's identification record), which statistics a
// RetrieveStatistics argument asks for, and the UPOSStat XML document.
//
// The scanner fills EquipmentInfo from ScannerEquipmentDefaults and its
// device's record; the scale uses ScaleEquipment as it is. Both select with
// their own statistic names and build the document with the same function.
//
// The document is one line. Every value is escaped for XML (the five special
// characters as entity references, tab, line feed and carriage return as
// character references, other control characters, which XML cannot carry in
// any form, as '?'), so a device record holding '<', '&' or quotes still
// gives a document that XML parsers accept. Bytes from 0x80 up are text of
// the system code page and are left as they are (the COM boundary converts
// the document through that code page).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct EquipmentInfo {
    std::string unifiedPosVersion;
    std::string deviceCategory;
    std::string manufacturerName;
    std::string modelName;
    std::string serialNumber;
    std::string manufactureDate;
    std::string mechanicalRevision;
    std::string firmwareRevision;
    // Not "interface": the Windows COM headers define that word as a macro.
    std::string interfaceName;
    std::string installationDate;
};

namespace statname {
inline constexpr char kHoursPoweredCount[] = "HoursPoweredCount";
inline constexpr char kCommunicationErrorCount[] = "CommunicationErrorCount";
inline constexpr char kGoodScanCount[] = "GoodScanCount";              // scanner
inline constexpr char kGoodWeightReadCount[] = "GoodWeightReadCount";  // scale
}  // namespace statname

// The statistics of each device class, in the order of the document.
const std::vector<std::string>& ScannerStatisticNames();
const std::vector<std::string>& ScaleStatisticNames();

namespace uposstat {
inline constexpr char kNamespace[] = "http://www.nrf-arts.org/UnifiedPOS/namespace/";
inline constexpr char kSchemaLocation[] =
    "http://www.nrf-arts.org/UnifiedPOS/namespace/ UPOSStat.xsd";
inline constexpr char kSchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
}  // namespace uposstat

// The Interface item by CommProtocol: "POS USB" for 3, "IBM OEM USB" for 2,
// "RS232" for any other value.
std::string EquipmentInterfaceName(int32_t commProtocol);

// The scanner's items before its record is applied.
EquipmentInfo ScannerEquipmentDefaults(int32_t commProtocol);
// The scale's items (fixed; the scale reads no record).
EquipmentInfo ScaleEquipment(int32_t commProtocol);

// Applies the scanner's identification record (comma-separated fields,
// numbered from 1; a field counts only when a comma ends it, so text after
// the last comma is not used; fields 10 and later are ignored):
//   1 UnifiedPOSVersion   from its first decimal digit to its end, if it has one
//   2 DeviceCategory, 3 ManufacturerName, 4 ModelName, 7 MechanicalRevision,
//   9 Interface           when not empty
//   5 SerialNumber        when longer than 9 characters
//   8 FirmwareRevision    when longer than 4 characters
//   6                     its text is not used: when its comma is reached, a
//                         SerialNumber of exactly 10 characters other than
//                         "0000000000" gives ManufactureDate: the week is
//                         (c5 - '0') * 10 + (c6 - '0') of its characters
//                         (numbered from 1); for a week of 1 to 54 the date
//                         is "19" (c3 is '9') or "20", c3 c4, "-mm-dd (Week ",
//                         c5 c6, ")". AB0823CDEF -> "2008-mm-dd (Week 23)".
// Items whose field is missing, empty or too short keep their value.
void ApplyIdentificationRecord(const std::string& record, EquipmentInfo& info);

struct StatisticsSelection {
    std::vector<std::string> parameters;  // in the device's order, each once
    bool manufacturerSpecific = false;
    bool illegalName = false;  // the list named something else (OPOS_E_ILLEGAL)
};

// What a RetrieveStatistics argument asks for (compared exactly):
//   ""    every statistic and the manufacturer-specific block
//   "U_"  every statistic
//   "M_"  only the manufacturer-specific block
//   else  a comma-separated list of names; each of the device's names selects
//         its statistic; any other name, an empty one included (",", a
//         leading or a trailing comma), sets illegalName. A list never selects
//         the manufacturer-specific block.
StatisticsSelection SelectStatistics(const std::string& request,
                                     const std::vector<std::string>& deviceStatisticNames);

// The UPOSStat document: declaration, UPOSStat with its namespaces, Event
// (each selected statistic with the value 0, then the empty
// ManufacturerSpecific element when selected), Equipment.
std::string BuildStatisticsDocument(const StatisticsSelection& selection,
                                    const EquipmentInfo& info);

// `text` escaped as described above, for element text and attribute values.
std::string XmlEscaped(const std::string& text);
