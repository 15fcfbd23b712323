// Text conversions used by the trace and by the readers of outside text.
// All are free of state and may be called from any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "diag/errors.h"

namespace text_detail {
std::string PointerToString(std::uintptr_t value);
bool ParseLeadingInteger(std::string_view text, long long& value);
}  // namespace text_detail

// Decimal for integers (no separators), "1"/"0" for Booleans, and a handle or
// pointer as upper-case hexadecimal with leading zeros, two digits per byte of
// the pointer (eight on 32-bit Windows).
template <typename T>
std::string NumToString(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "1" : "0";
    } else if constexpr (std::is_pointer_v<T>) {
        return text_detail::PointerToString(reinterpret_cast<std::uintptr_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else {
        static_assert(std::is_arithmetic_v<T>, "NumToString takes numbers, Booleans and pointers");
        return std::to_string(value);
    }
}

// Reads a number the way a stream extraction does: leading white space is
// skipped, an optional sign and the decimal digits that follow are taken, the
// rest is ignored. Throws StringError("StringToNum") when no number starts the
// text or the number does not fit the result type.
template <typename T>
T StringToNum(std::string_view text) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "integral result expected");
    long long value = 0;
    if (!text_detail::ParseLeadingInteger(text, value) ||
        value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        (value > 0 && static_cast<unsigned long long>(value) >
                          static_cast<unsigned long long>(std::numeric_limits<T>::max()))) {
        throw StringError("StringToNum");
    }
    return static_cast<T>(value);
}

// Readable rendering of device bytes for the trace: control characters by
// name ("<STX>", "<BEl>", "<EN>", "<F3>", ...), every other byte unchanged.
std::string DataToAsc(std::string_view data);

// Upper-case two-digit hexadecimal numbers separated by single blanks.
std::string DataToHex(std::string_view data);
