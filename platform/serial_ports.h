// The serial ports this machine offers, by the names the configuration
// stores them under ("COM3"; a device entry keeps the number, 3).
//
// Windows: the system's list of serial ports (the values of
//   HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, which the serial port
//   drivers keep up to date; USB virtual COM ports included).
// Linux: the ports "COM n" that the serial port code opens (serial_port.h):
//   every "COM<n>" entry of the port directory ($QUORVAN_PORT_DIR, default
//   /etc/quorvan/ports) and, unless $QUORVAN_PORT_DIR chose the directory,
//   the machine's serial devices /dev/ttyS<k> as "COM<k+1>".
//
// Threads: any thread; nothing is kept between calls.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The names in no particular order; a name may appear more than once.
std::vector<std::string> SerialPortNames();

}  // namespace platform
