/*
 * Turns numeric OPOS results and scanner symbologies into text for people. Result codes go through
 * one table, which Find searches for both ResultName and ResultInWords, so a new row serves the
 * two at once. Symbologies have a switch of their own. Nothing here fails on an unlisted number:
 * ResultName gives an empty string, and the other two keep the number in their text.
 */
#include "check/result_words.h"

#include "core/opos_numbers.h"

namespace check {

namespace {

struct Words {
    int32_t code;
    const char* name;
    const char* meaning;
};

// Searched from the top, so the first row would win if two had the same code. The texts are string
// literals, which live as long as the program, so plain pointers to them suffice.
constexpr Words kResults[] = {
    {OPOS_SUCCESS, "OPOS_SUCCESS", "success"},
    {OPOS_E_CLOSED, "OPOS_E_CLOSED", "the device is not open"},
    {OPOS_E_CLAIMED, "OPOS_E_CLAIMED", "claimed by another application"},
    {OPOS_E_NOTCLAIMED, "OPOS_E_NOTCLAIMED", "not claimed"},
    {OPOS_E_NOSERVICE, "OPOS_E_NOSERVICE", "no service object"},
    {OPOS_E_DISABLED, "OPOS_E_DISABLED", "the device is disabled"},
    {OPOS_E_ILLEGAL, "OPOS_E_ILLEGAL", "not allowed now"},
    {OPOS_E_NOHARDWARE, "OPOS_E_NOHARDWARE", "no device"},
    {OPOS_E_OFFLINE, "OPOS_E_OFFLINE", "the device is off line"},
    {OPOS_E_NOEXIST, "OPOS_E_NOEXIST", "does not exist"},
    {OPOS_E_EXISTS, "OPOS_E_EXISTS", "exists already"},
    {OPOS_E_FAILURE, "OPOS_E_FAILURE", "the device failed"},
    {OPOS_E_TIMEOUT, "OPOS_E_TIMEOUT", "no answer in time"},
    {OPOS_E_BUSY, "OPOS_E_BUSY", "busy"},
    {OPOS_E_EXTENDED, "OPOS_E_EXTENDED", "see the extended code"},
    {OPOS_E_DEPRECATED, "OPOS_E_DEPRECATED", "deprecated"},
    {OPOS_ORS_NOPORT, "OPOS_ORS_NOPORT", "the port could not be opened"},
    {OPOS_ORS_NOTSUPPORTED, "OPOS_ORS_NOTSUPPORTED", "not supported"},
    {OPOS_ORS_CONFIG, "OPOS_ORS_CONFIG", "the device entry could not be read"},
    {OPOS_ORS_SPECIFIC, "OPOS_ORS_SPECIFIC", "failed"},
};

// A linear search; the pointer returned refers to the static table and is null for an unlisted
// code, which both callers test before using it.
const Words* Find(int32_t code) {
    for (const Words& words : kResults) {
        if (words.code == code) {
            return &words;
        }
    }
    return nullptr;
}

}  // namespace

std::string ResultName(int32_t code) {
    const Words* words = Find(code);
    return words != nullptr ? words->name : "";
}

// An unlisted code comes out as the bare number: 999 gives "999", while 106 gives "106
// OPOS_E_ILLEGAL (not allowed now)".
std::string ResultInWords(int32_t code) {
    const Words* words = Find(code);
    if (words == nullptr) {
        return std::to_string(code);
    }
    return std::to_string(code) + " " + words->name + " (" + words->meaning + ")";
}

std::string SymbologyName(int32_t type) {
    switch (type) {
        // A defined symbology value, reported by a scanner that cannot tell the type; a value that
        // is not defined here goes to the default branch, which keeps its number.
        case SCAN_SDT_UNKNOWN:
            return "unknown";
        case SCAN_SDT_UPCA:
            return "UPC-A";
        case SCAN_SDT_UPCE:
            return "UPC-E";
        case SCAN_SDT_EAN8:
            return "EAN-8";
        case SCAN_SDT_EAN13:
            return "EAN-13";
        case SCAN_SDT_TF:
            return "2 of 5";
        case SCAN_SDT_ITF:
            return "Interleaved 2 of 5";
        case SCAN_SDT_Codabar:
            return "Codabar";
        case SCAN_SDT_Code39:
            return "Code 39";
        case SCAN_SDT_Code93:
            return "Code 93";
        case SCAN_SDT_Code128:
            return "Code 128";
        case SCAN_SDT_UPCA_S:
            return "UPC-A with supplement";
        case SCAN_SDT_UPCE_S:
            return "UPC-E with supplement";
        case SCAN_SDT_EAN8_S:
            return "EAN-8 with supplement";
        case SCAN_SDT_EAN13_S:
            return "EAN-13 with supplement";
        case SCAN_SDT_EAN128:
            return "EAN-128";
        case SCAN_SDT_PDF417:
            return "PDF417";
        case SCAN_SDT_QRCODE:
            return "QR Code";
        case SCAN_SDT_OTHER:
            return "other";
        default:
            return "type " + std::to_string(type);
    }
}

}  // namespace check
