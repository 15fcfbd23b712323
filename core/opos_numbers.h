// The OPOS numbers the service objects use: result codes, states, the values
// of the common properties, property indices (common, scanner, scale),
// scanner data types, scale values, and the event kinds of the event queue.
// The OPOS constants keep their standard names and values (those of the
// public OPOS headers); every value here is checked against them by
// tests/unit/core/opos_numbers_test.cpp.
#pragma once

#include <cstdint>

// ---- States
constexpr int32_t OPOS_S_CLOSED = 1;
constexpr int32_t OPOS_S_IDLE = 2;
constexpr int32_t OPOS_S_BUSY = 3;
constexpr int32_t OPOS_S_ERROR = 4;

// ---- Result codes
constexpr int32_t OPOS_SUCCESS = 0;
constexpr int32_t OPOSERR = 100;  // base of the error codes
constexpr int32_t OPOS_E_CLOSED = 101;
constexpr int32_t OPOS_E_CLAIMED = 102;
constexpr int32_t OPOS_E_NOTCLAIMED = 103;
constexpr int32_t OPOS_E_NOSERVICE = 104;
constexpr int32_t OPOS_E_DISABLED = 105;
constexpr int32_t OPOS_E_ILLEGAL = 106;
constexpr int32_t OPOS_E_NOHARDWARE = 107;
constexpr int32_t OPOS_E_OFFLINE = 108;
constexpr int32_t OPOS_E_NOEXIST = 109;
constexpr int32_t OPOS_E_EXISTS = 110;
constexpr int32_t OPOS_E_FAILURE = 111;
constexpr int32_t OPOS_E_TIMEOUT = 112;
constexpr int32_t OPOS_E_BUSY = 113;
constexpr int32_t OPOS_E_EXTENDED = 114;
constexpr int32_t OPOS_E_DEPRECATED = 115;
constexpr int32_t OPOSERREXT = 200;  // base of the extended result codes

// ---- OpenResult values of the service object
constexpr int32_t OPOS_ORS_NOPORT = 401;
constexpr int32_t OPOS_ORS_NOTSUPPORTED = 402;
constexpr int32_t OPOS_ORS_CONFIG = 403;
constexpr int32_t OPOS_ORS_SPECIFIC = 450;

// ---- Values of common properties and arguments
constexpr int32_t OPOS_BC_NONE = 0;  // BinaryConversion
constexpr int32_t OPOS_BC_NIBBLE = 1;
constexpr int32_t OPOS_BC_DECIMAL = 2;
constexpr int32_t OPOS_CH_INTERNAL = 1;  // CheckHealth levels
constexpr int32_t OPOS_CH_EXTERNAL = 2;
constexpr int32_t OPOS_CH_INTERACTIVE = 3;
constexpr int32_t OPOS_PR_NONE = 0;  // CapPowerReporting
constexpr int32_t OPOS_PR_STANDARD = 1;
constexpr int32_t OPOS_PR_ADVANCED = 2;
constexpr int32_t OPOS_PN_DISABLED = 0;  // PowerNotify
constexpr int32_t OPOS_PN_ENABLED = 1;
constexpr int32_t OPOS_PS_UNKNOWN = 2000;  // PowerState
constexpr int32_t OPOS_PS_ONLINE = 2001;
constexpr int32_t OPOS_PS_OFF = 2002;
constexpr int32_t OPOS_PS_OFFLINE = 2003;
constexpr int32_t OPOS_PS_OFF_OFFLINE = 2004;
constexpr int32_t OPOS_EL_OUTPUT = 1;  // ErrorLocus
constexpr int32_t OPOS_EL_INPUT = 2;
constexpr int32_t OPOS_EL_INPUT_DATA = 3;
constexpr int32_t OPOS_ER_RETRY = 11;  // ErrorResponse
constexpr int32_t OPOS_ER_CLEAR = 12;
constexpr int32_t OPOS_ER_CONTINUEINPUT = 13;
constexpr int32_t OPOS_FOREVER = -1;  // a time-out without limit

// ---- Property indices common to every device class
constexpr int32_t PIDX_NUMBER = 0;  // numeric properties lie below PIDX_STRING
constexpr int32_t PIDX_STRING = 1000000;
constexpr int32_t PIDX_Claimed = 1;
constexpr int32_t PIDX_DataEventEnabled = 2;
constexpr int32_t PIDX_DeviceEnabled = 3;
constexpr int32_t PIDX_FreezeEvents = 4;
constexpr int32_t PIDX_OutputID = 5;
constexpr int32_t PIDX_ResultCode = 6;
constexpr int32_t PIDX_ResultCodeExtended = 7;
constexpr int32_t PIDX_ServiceObjectVersion = 8;
constexpr int32_t PIDX_State = 9;
constexpr int32_t PIDX_AutoDisable = 10;
constexpr int32_t PIDX_BinaryConversion = 11;
constexpr int32_t PIDX_DataCount = 12;
constexpr int32_t PIDX_PowerNotify = 13;
constexpr int32_t PIDX_PowerState = 14;
constexpr int32_t PIDX_CapPowerReporting = 501;
constexpr int32_t PIDX_CapStatisticsReporting = 502;
constexpr int32_t PIDX_CapUpdateStatistics = 503;
constexpr int32_t PIDX_CheckHealthText = 1000001;
constexpr int32_t PIDX_DeviceDescription = 1000002;
constexpr int32_t PIDX_DeviceName = 1000003;
constexpr int32_t PIDX_ServiceObjectDescription = 1000004;

// Bases of the device-class property indices.
constexpr int32_t PIDX_SCAL = 9000;
constexpr int32_t PIDX_SCAN = 10000;

// ---- Scanner
constexpr int32_t PIDXScan_DecodeData = 10001;
constexpr int32_t PIDXScan_ScanDataType = 10002;
constexpr int32_t PIDXScan_ScanData = 1010001;
constexpr int32_t PIDXScan_ScanDataLabel = 1010002;

// ScanDataType values the scanner reports.
constexpr int32_t SCAN_SDT_UNKNOWN = 0;
constexpr int32_t SCAN_SDT_UPCA = 101;
constexpr int32_t SCAN_SDT_UPCE = 102;
constexpr int32_t SCAN_SDT_JAN8 = 103;
constexpr int32_t SCAN_SDT_EAN8 = 103;
constexpr int32_t SCAN_SDT_JAN13 = 104;
constexpr int32_t SCAN_SDT_EAN13 = 104;
constexpr int32_t SCAN_SDT_TF = 105;
constexpr int32_t SCAN_SDT_ITF = 106;
constexpr int32_t SCAN_SDT_Codabar = 107;
constexpr int32_t SCAN_SDT_Code39 = 108;
constexpr int32_t SCAN_SDT_Code93 = 109;
constexpr int32_t SCAN_SDT_Code128 = 110;
constexpr int32_t SCAN_SDT_UPCA_S = 111;
constexpr int32_t SCAN_SDT_UPCE_S = 112;
constexpr int32_t SCAN_SDT_UPCD1 = 113;
constexpr int32_t SCAN_SDT_UPCD2 = 114;
constexpr int32_t SCAN_SDT_UPCD3 = 115;
constexpr int32_t SCAN_SDT_UPCD4 = 116;
constexpr int32_t SCAN_SDT_UPCD5 = 117;
constexpr int32_t SCAN_SDT_EAN8_S = 118;
constexpr int32_t SCAN_SDT_EAN13_S = 119;
constexpr int32_t SCAN_SDT_EAN128 = 120;
constexpr int32_t SCAN_SDT_PDF417 = 201;
constexpr int32_t SCAN_SDT_QRCODE = 204;
constexpr int32_t SCAN_SDT_OTHER = 501;

// ---- Scale
constexpr int32_t PIDXScal_MaximumWeight = 9001;
constexpr int32_t PIDXScal_WeightUnit = 9002;
constexpr int32_t PIDXScal_AsyncMode = 9003;
constexpr int32_t PIDXScal_MaxDisplayTextChars = 9004;
constexpr int32_t PIDXScal_TareWeight = 9005;
constexpr int32_t PIDXScal_CapDisplay = 9501;
constexpr int32_t PIDXScal_CapDisplayText = 9502;
constexpr int32_t PIDXScal_CapPriceCalculating = 9503;
constexpr int32_t PIDXScal_CapTareWeight = 9504;
constexpr int32_t PIDXScal_CapZeroScale = 9505;

// WeightUnit values.
constexpr int32_t SCAL_WU_GRAM = 1;
constexpr int32_t SCAL_WU_KILOGRAM = 2;
constexpr int32_t SCAL_WU_OUNCE = 3;
constexpr int32_t SCAL_WU_POUND = 4;

// Extended result codes of the scale.
constexpr int32_t OPOS_ESCAL_OVERWEIGHT = 201;
constexpr int32_t OPOS_ESCAL_UNDER_ZERO = 202;
constexpr int32_t OPOS_ESCAL_SAME_WEIGHT = 203;

// ---- Event kinds of the event queue. The five OPOS kinds are single bits, so
// sets of kinds fit in a mask (0 to kAll). These are the service objects' own
// numbers, not OPOS constants.
namespace eventkind {
constexpr int32_t kAutoDisable = -1;  // made up by the delivery thread, never queued
constexpr int32_t kNone = 0;          // a default-constructed record
constexpr int32_t kData = 1;
constexpr int32_t kDirectIO = 2;
constexpr int32_t kError = 4;
constexpr int32_t kOutputComplete = 8;
constexpr int32_t kStatusUpdate = 16;
constexpr int32_t kAll = 31;
}  // namespace eventkind
