// The directory of "COM n" links on Linux: $QUORVAN_PORT_DIR, or
// /etc/quorvan/ports. Shared by the serial port (which opens COM n through
// it) and the port list.
#pragma once

#include <cstdlib>
#include <string>

namespace platform::posix {

// The directory; `own` tells whether $QUORVAN_PORT_DIR chose it (then only
// its entries are ports: there is no /dev/ttyS fallback).
inline std::string PortDirectory(bool& own) {
    const char* configured = std::getenv("QUORVAN_PORT_DIR");
    own = configured != nullptr && *configured != '\0';
    return own ? configured : "/etc/quorvan/ports";
}

}  // namespace platform::posix
