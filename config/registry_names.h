// The configuration layout under HKEY_LOCAL_MACHINE: key paths, value names
// and the defaults the readers use when a value is absent or unreadable.
// Every value is stored as a string (REG_SZ), numbers as decimal text. Value
// names compare without regard to case ("LOGVERBOSITY" is "LogVerbosity").
#pragma once

#include <cstdint>

namespace RegistryKeys {
// A device entry: DeviceEntryPrefix + <DeviceClass> + "\" + <DeviceName> + "\".
inline constexpr char DeviceEntryPrefix[] = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\";
// The service-wide settings: ServiceInfoPrefix + VendorKey + "\".
inline constexpr char ServiceInfoPrefix[] = "SOFTWARE\\OLEforRetail\\ServiceInfo\\";
inline constexpr char VendorKey[] = "quorvan";
// Device classes.
inline constexpr char Scanner[] = "Scanner";
inline constexpr char Scale[] = "Scale";
}  // namespace RegistryKeys

// The ProgIDs a device entry names as its default value (the service
// objects' classes).
namespace ProgIds {
inline constexpr char Scanner[] = "Quorvan.Opos.Scanner";
inline constexpr char Scale[] = "Belvarin.OPOS.Scale";
}  // namespace ProgIds

// Value names of a device entry.
namespace RegistryValues {
inline constexpr char Model[] = "Model";                      // text; the scanner's model
inline constexpr char ScannerVersion[] = "Scanner Version";   // number; the scanner's protocol
inline constexpr char SerialPort[] = "Serial Port";           // number n of COM n
inline constexpr char FirstPosUsbUnit[] = "FirstPosUsbUnit";  // number; POS-USB search start
inline constexpr char ScaleVersion[] = "Scale Version";       // number; the scale's interface
inline constexpr char ScaleDisplay[] = "Display";             // number; the scale has a display
inline constexpr char WeightUnits[] = "WeightUnit";           // number; 1 kilograms, else pounds
// Written by the setup tool, not read by the service objects.
inline constexpr char Manufacturer[] = "MANUFACTURER";
inline constexpr char DiableOnClose[] = "DiableOnClose";  // sic, as the setup tool spells it

// Value names of the service-wide settings.
inline constexpr char LogVerbosity[] = "LogVerbosity";
// number; kilobytes the trace file may reach before it is rolled over to
// "<file>.1" (the one rollover file beside it); at least 64
inline constexpr char LogFileSizeLimit[] = "LogFileSizeLimit";
inline constexpr char RZ314Handling[] = "RZ314Handling";
inline constexpr char ZeroWeightReject[] = "ZeroWeightReject";
inline constexpr char VendorEnforcement[] = "VendorEnforcement";
inline constexpr char VGXEnabled[] = "VGXEnabled";
inline constexpr char VGXServerPort[] = "VGXServerPort";  // text
inline constexpr char VGXClientPort[] = "VGXClientPort";  // text
inline constexpr char VGXServerIP[] = "VGXServerIP";      // text
inline constexpr char VGXClientIP[] = "VGXClientIP";      // text
inline constexpr char DisableOnClose[] = "DisableOnClose";
}  // namespace RegistryValues

// What a reader uses when the value is absent or unreadable. Values without a
// default here make their reader fail or warn instead (Model, Serial Port of a
// serial device, WeightUnit).
namespace RegistryDefaults {
inline constexpr int32_t ScannerVersion = 1;
inline constexpr int32_t PosUsbSerialPort = -1;  // "Serial Port" of a POS-USB scanner
inline constexpr int32_t FirstPosUsbUnit = 0;    // search from COM1
inline constexpr int32_t ScaleVersion = 0;
inline constexpr int32_t ScaleDisplay = 0;
inline constexpr int32_t LogVerbosity = -1;
inline constexpr int32_t LogFileSizeLimit = 10240;  // 10 MB
inline constexpr int32_t RZ314Handling = 0;
inline constexpr int32_t ZeroWeightReject = 0;
inline constexpr int32_t VendorEnforcement = 1;
inline constexpr bool VGXEnabled = false;
inline constexpr char VGXServerPort[] = "10089";
inline constexpr char VGXClientPort[] = "10088";
inline constexpr char VGXServerIP[] = "127.0.0.1";
inline constexpr char VGXClientIP[] = "127.0.0.1";
inline constexpr bool DisableOnClose = false;
}  // namespace RegistryDefaults
