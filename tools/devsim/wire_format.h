// The bytes the simulated scanners put on the wire and the commands they
// understand, as pure functions: label + symbology -> frame or reports.
//
// Device -> driver:
//   plain serial, POS-USB    02 <identifier> <label> 03
//   statistics answer        01 <identification record> 03
//   single-cable scan        F3 <T1> <T2> <label> <trailer> F1
//   single-cable answer      F3 'S' <command> <argument> F1
//   management message       01 <4-byte device tag> <keyword> <data> 03
//   single-cable scale       F8 <six status characters> [weight digits] F1;
//                            status byte b as the two characters '0'+b/10,
//                            '0'+b%10 (the driver reads low nibble * 10 + low
//                            nibble)
//   scale statistics         18 <text> 03
//   IBM USB scale report     <report ID> <s0> <s1> [<s2>] <weight digits>;
//                            three status bytes when s0 has bit 04
//   IBM USB input report     <report ID> <L> <s0> <s1> <s2> <payload> [padding]
//                            payload = <label> <symbology bytes>, L = 4 + payload
//                            length; a label too long for one report goes in
//                            several, each but the last ending 10 <fill> 0B
// Driver -> device:
//   plain serial             06 ACK (two after each frame), 'U' statistics
//                            request, 07 beep, 'z' (7A), any bytes (DirectIO)
//   POS-USB                  80 at open; FF after a frame and 80 25 ms later
//                            ("RZ314Handling"); 'U', 07, 'z', any bytes
//   single-cable             F3 11 00 F1 enable, F3 12 00 F1 disable,
//                            F3 14 xx F1 and F3 18 00 F1 (DirectIO), any bytes
//   single-cable scale       F8 <command> <argument> 00 00 00 F1: 01 00 weight
//                            in pounds, 02 00 weight in kilograms, 03 00 zero,
//                            00 20 status
//   IBM USB output report    00 11 00*10 enable, 00 12 00*10 disable
//   IBM USB scale output     00 <command> <argument> 00 00 00, the scale's
//                            commands as on the serial line
//
// The encoders throw std::invalid_argument for what no device could send: a
// symbology the connection has no form for, a label holding the frame's stop
// byte (the driver would end the frame there), a payload too long for a report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/devsim/symbology.h"

namespace devsim::wire {

inline constexpr char kSoh = '\x01';
inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';
inline constexpr char kAck = '\x06';
inline constexpr char kBeep = '\x07';
inline constexpr char kStatisticsRequest = 'U';
inline constexpr char kZ = 'z';  // the other single-byte DirectIO command of plain serial scanners
inline constexpr char kPosUsbOpen = '\x80';        // written by the driver when it opens the port
inline constexpr char kRz314Acknowledge = '\xFF';  // after each data frame
inline constexpr char kRz314Ready = '\x80';        // 25 ms after, unless AutoDisable is on

inline constexpr char kSingleCableStart = '\xF3';
inline constexpr char kSingleCableEnd = '\xF1';
inline constexpr char kSingleCableAnswer = 'S';
inline constexpr std::uint8_t kCommandEnable = 0x11;
inline constexpr std::uint8_t kCommandDisable = 0x12;
inline constexpr std::uint8_t kCommandBeep = 0x14;   // argument: the beep
inline constexpr std::uint8_t kCommandReset = 0x18;  // DirectIO 5

// The tag that management messages carry on the USB connection (and that the
// driver puts in place of a serial device's own tag).
inline constexpr char kManagementTag[] = "BLVR";

// ---- plain serial and POS-USB

std::string StxFrame(const std::string& label, char identifier);
std::string StxFrame(const std::string& label, Symbology symbology);
std::string StatisticsAnswer(const std::string& record);

// ---- single-cable

std::string SingleCableFrame(const std::string& label, std::uint8_t t1, std::uint8_t t2,
                             std::uint8_t trailer = 0x00);
std::string SingleCableFrame(const std::string& label, Symbology symbology,
                             std::uint8_t trailer = 0x00);
// F3 <command> <argument> F1, as the driver sends it.
std::string SingleCableCommand(std::uint8_t command, std::uint8_t argument);
// F3 'S' <command> <argument> F1: the unit's answer to a command.
std::string SingleCableAnswer(std::uint8_t command, std::uint8_t argument);

// ---- management traffic (serial connections)

// 01 <text> 03
std::string ManagementFrame(const std::string& text);
// 01 <tag> <keyword> <data> 03; the tag must have 4 bytes.
std::string ManagementFrame(const std::string& tag, const std::string& keyword,
                            const std::string& data);

// ---- IBM USB

// How input reports are laid out. The status bytes of a label report must
// satisfy (s0 & 0xCF) == 0, (s1 & 0xFB) == 3 and s2 == 0; other values make
// reports the driver ignores.
struct UsbReportLayout {
    std::uint8_t reportId = 0x02;
    std::size_t reportSize = 64;  // padded with zeros to this size; 0 = no padding
    std::uint8_t s0 = 0x00;
    std::uint8_t s1 = 0x03;
    std::uint8_t s2 = 0x00;
};

// The most payload one report carries: reportSize - 5, at most 123 (L is a
// signed byte).
std::size_t MaxUsbPayload(const UsbReportLayout& layout);

// <label> <symbology bytes>
std::string IbmUsbLabel(const std::string& label, Symbology symbology);
// One input report carrying `payload`.
std::string IbmUsbReport(const std::string& payload, const UsbReportLayout& layout = {});
// The reports of one label payload: one if it fits, else continuation reports
// (chunk + 10 <fill> 0B) and a last report with the rest. Only a payload that
// ends in 0B can be continued (the driver joins the parts on that byte).
std::vector<std::string> IbmUsbReports(const std::string& payload,
                                       const UsbReportLayout& layout = {});

// The 12-byte output reports of the driver.
std::string IbmUsbEnableReport();
std::string IbmUsbDisableReport();

// ---- the scale (single-cable half and IBM USB)

inline constexpr char kScaleStart = '\xF8';
inline constexpr char kScaleEnd = '\xF1';
inline constexpr char kScaleStatisticsStart = '\x18';

// The scale's commands, as the command byte and argument of a request.
enum class ScaleCommand { kWeightPounds, kWeightKilograms, kZero, kStatus, kUnknown };

// What the scale shows: its weight and the status bits of its answers.
struct ScaleReading {
    // In thousandths of the unit (5 digits), or hundredths (4 digits).
    std::uint32_t weight = 0;
    unsigned digits = 5;
    bool kilograms = false;     // status byte 1, 01
    bool motion = false;        // status byte 1, 04: in motion, no weight data
    bool overCapacity = false;  // status byte 2, 04 (sent with the motion bit: no weight data)
    bool centerOfZero = false;  // status byte 2, 08
};

// The three status bytes of a reading; `usbThreeBytes` sets bit 04 of the
// first byte (a USB scale that sends three-byte statuses).
std::string ScaleStatusBytes(const ScaleReading& reading, bool usbThreeBytes = false);
// The weight digits of a reading, `digits` long with leading zeros (the
// lowest digits if the weight has more): characters "0".."9", or with
// `asValues` the digit values 00..09.
std::string ScaleWeightDigits(const ScaleReading& reading, bool asValues = false);
// F8 <status as six characters> <weight> F1; the status bytes must be at most 99.
std::string ScaleSerialAnswer(const std::string& status, const std::string& weight);
// <report ID> <status> <weight>
std::string ScaleUsbReport(const std::string& status, const std::string& weight,
                           std::uint8_t reportId = 0x00);
// 18 <text> 03
std::string ScaleStatisticsAnswer(const std::string& text);
// The driver's 7-byte serial request (F8 cmd arg 00 00 00 F1) and 6-byte USB
// report (00 cmd arg 00 00 00).
std::string ScaleSerialRequest(ScaleCommand command);
std::string ScaleUsbRequest(ScaleCommand command);
// The command of a request's command byte and argument.
ScaleCommand ScaleCommandOf(std::uint8_t command, std::uint8_t argument);
const char* ScaleCommandName(ScaleCommand command);

// ---- for traces

// Printable form: printable ASCII as it is, every other byte as <XX>.
std::string Printable(const std::string& bytes);
// "02 63 41 03"
std::string Hex(const std::string& bytes);

}  // namespace devsim::wire
