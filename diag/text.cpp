/*
 * Turns numbers and device bytes into trace text and parses integers out of outside text. The
 * templates in the header call the two text_detail functions: pointers are formatted here, while
 * parsing yields a long long that the caller then narrows to its own type. Failure is reported by
 * a false return, and the caller turns it into an exception.
 */
#include "diag/text.h"

#include <array>
#include <charconv>
#include <limits>

namespace {

// Names of the bytes 0..31; 127 and 240..249 are handled separately.
constexpr std::array<const char*, 32> kControlNames = {
    "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEl>",
    "<BS>",  "<HT>",  "<LF>",  "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",
    "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>",
    "<CAN>", "<EN>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>"};

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsStreamSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

namespace text_detail {

std::string PointerToString(std::uintptr_t value) {
    // The width is fixed first and digits are filled from the right, so leading zeros are already
    // in place.
    std::string out(sizeof(value) * 2, '0');
    for (std::size_t i = out.size(); i-- > 0; value >>= 4) {
        out[i] = kHexDigits[value & 0xF];
    }
    return out;
}

bool ParseLeadingInteger(std::string_view text, long long& value) {
    std::size_t i = 0;
    while (i < text.size() && IsStreamSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned long long magnitude = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // Parsing into an unsigned type accepts no further sign, so "+-5" fails here.
    auto [end, ec] = std::from_chars(first, last, magnitude);
    if (ec != std::errc() || end == first) {
        return false;
    }
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    // A negative number may be one larger: 9223372036854775808 passes only with a minus sign.
    if (magnitude > kMax + (negative ? 1 : 0)) {
        return false;
    }
    // Negating while still unsigned avoids signed overflow for the smallest long long.
    value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    return true;
}

}  // namespace text_detail

std::string DataToAsc(std::string_view data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (char c : data) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the table's bound
        // check.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < kControlNames.size()) {
            out += kControlNames[byte];
        } else if (byte == 127) {
            out += "<DEL>";
        } else if (byte >= 0xF0 && byte <= 0xF9) {
            out += "<F";
            // The low digit completes the name: 0xF3 gives "<F3>".
            out += kHexDigits[byte & 0xF];
            out += '>';
        } else {
            out += c;
        }
    }
    return out;
}

std::string DataToHex(std::string_view data) {
    if (data.empty()) {
        return {};
    }
    // Two digits per byte plus a blank between bytes: 3 bytes need 8 characters. For empty data
    // the subtraction would wrap around, hence the early return.
    std::string out(data.size() * 3 - 1, ' ');
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        out[i * 3] = kHexDigits[byte >> 4];
        out[i * 3 + 1] = kHexDigits[byte & 0xF];
    }
    return out;
}
