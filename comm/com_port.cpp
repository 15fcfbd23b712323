/*
 * Builds COM port paths from numbers and checks finished paths against the same 0 to 127 limit;
 * both report a bad number through ThrowOutOfRange.
 */
#include "comm/com_port.h"

#include <algorithm>

#include "diag/errors.h"
#include "diag/text.h"

namespace {

const std::string kComPathPrefix = "\\\\.\\COM";

[[noreturn]] void ThrowOutOfRange(const std::string& number) {
    throw SerialCommError("COM port number out of range (0 to 127): " + number);
}

}  // namespace

std::string ComPortPath(int32_t portNumber) {
    if (portNumber < 0 || portNumber > kMaxComPortNumber) {
        ThrowOutOfRange(NumToString(portNumber));
    }
    return kComPathPrefix + NumToString(portNumber);
}

void CheckComPortPath(const std::string& path) {
    // The bare prefix with no digits after it passes too.
    if (path.size() <= kComPathPrefix.size() ||
        path.compare(0, kComPathPrefix.size(), kComPathPrefix) != 0) {
        return;
    }
    const std::string digits = path.substr(kComPathPrefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
        return;
    }
    // Compared as text first, so no number, however long, can overflow.
    const std::size_t firstSignificant = std::min(digits.find_first_not_of('0'), digits.size());
    const std::string significant = digits.substr(firstSignificant);
    // Without leading zeros, three digits compare as text in numeric order: "128" is above "127".
    // "099" has become "99" and passes; "000" has become empty and passes as 0.
    if (significant.size() > 3 || (significant.size() == 3 && significant > "127")) {
        ThrowOutOfRange(digits);
    }
}
