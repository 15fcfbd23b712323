/*
 * Checks, cleans and tags management texts held as byte strings. Formatting comes before the
 * header step, which counts positions in the framed text. Each function returns a new string and
 * keeps no state.
 */
#include "core/vgx_format.h"

namespace {

constexpr char kTag[] = "BLVR";

bool IsDropped(char c) {
    switch (c) {
        case '\x00':
        case '\x02':
        case '\x06':
        case '\x0B':
        case '\x10':
        case '\x15':
        case '.':
            return true;
        default:
            return false;
    }
}

bool Holds(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The characters from position 1 replaced by the tag and the keyword.
std::string TagBeforeKeyword(const std::string& text, std::size_t replaced, const char* keyword) {
    std::string tagged = text;
    // replace() shortens a count that runs past the end. For 0x01 "1234AL" 0x03 and a count of 6,
    // the result is 0x01 "BLVRAL" 0x03.
    return tagged.replace(1, replaced, std::string(kTag) + keyword);
}

}  // namespace

bool IsAcceptableVGXData(const std::string& data) {
    return Holds(data, "\x01") ? data.size() >= 3 : !data.empty();
}

std::string FormatVGXData(const std::string& data) {
    std::string formatted;
    formatted.reserve(data.size() + 2);
    // Looks for 0x01 anywhere, not just in front. "A.B" becomes 0x01 "AB" 0x03.
    if (!Holds(data, "\x01")) {
        formatted += '\x01';
    }
    for (const char c : data) {
        if (!IsDropped(c)) {
            formatted += c;
        }
    }
    if (!Holds(data, "\x03")) {
        formatted += '\x03';
    }
    return formatted;
}

std::string AddVGXHeader(const std::string& formatted) {
    // Holding a keyword means at least 2 characters, so position 1 exists.
    if (Holds(formatted, kTag)) {
        return formatted;
    }
    if (Holds(formatted, "AL")) {
        return TagBeforeKeyword(formatted, 6, "AL");
    }
    if (Holds(formatted, "ES@")) {
        return TagBeforeKeyword(formatted, 7, "ES@");
    }
    if (Holds(formatted, "BC")) {
        return TagBeforeKeyword(formatted, 6, "BC");
    }
    // Without this, size() - 2 would wrap around to a huge unsigned value.
    if (formatted.size() < 2) {
        return formatted;
    }
    const std::size_t soh = formatted.rfind('\x01', formatted.size() - 2);
    if (soh == std::string::npos) {
        return formatted;
    }
    std::string tagged = formatted;
    // 0x01 "XY" 0x03 becomes 0x01 "BLVRXY" 0x03.
    return tagged.insert(soh + 1, kTag);
}

std::string VGXNotice(const std::string& text) {
    return '\x05' + text + '\x05';
}
