// StringToNum reads every number the library takes from outside text (the
// registry's numbers above all). Arbitrary text must give what a plain
// reading with std::from_chars gives over the 32-bit range: stream white
// space skipped, an optional sign, the decimal digits that follow (the rest
// ignored), and a failure when there are none or the value does not fit.
// Every 32-bit value also survives NumToString and back.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "diag/text.h"

namespace {

bool IsStreamSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool Reference(std::string_view text, int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && IsStreamSpace(text[i])) {
        ++i;
    }
    if (i < text.size() && text[i] == '+') {
        ++i;  // from_chars takes no '+'; a sign after it is no number
        if (i < text.size() && text[i] == '-') {
            return false;
        }
    }
    const char* first = text.data() + i;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    return ec == std::errc() && end != first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int32_t expected = 0;
    const bool valid = Reference(text, expected);
    try {
        const int32_t value = StringToNum<int32_t>(text);
        if (!valid || value != expected) {
            std::abort();
        }
    } catch (const StringError&) {
        if (valid) {
            std::abort();
        }
    }
    if (size >= 4) {
        int32_t any = 0;
        std::memcpy(&any, data, sizeof any);
        if (StringToNum<int32_t>(NumToString(any)) != any) {
            std::abort();
        }
    }
    return 0;
}
