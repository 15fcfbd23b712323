/*
 * Expands each byte of a text into two or three printable characters, as the flag bits choose, or
 * returns it unchanged.
 */
#include "core/binary_conversion.h"

#include "core/device.h"

std::string ApplyBinaryConversion(const std::string& text, uint32_t flags) {
    if ((flags & deviceflag::kBinaryConversionNone) != 0) {
        return text;
    }
    std::string converted;
    if ((flags & deviceflag::kBinaryConversionNibble) != 0) {
        converted.reserve(text.size() * 2);
        for (const char c : text) {
            const auto byte = static_cast<uint8_t>(c);
            converted += static_cast<char>('0' + (byte >> 4));
            converted += static_cast<char>('0' + (byte & 0x0F));
        }
        return converted;
    }
    converted.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        converted += static_cast<char>('0' + byte / 100);
        converted += static_cast<char>('0' + byte / 10 % 10);
        converted += static_cast<char>('0' + byte % 10);
    }
    return converted;
}
