// What every simulated scanner does, whatever its connection: scan, burst,
// send management traffic or raw bytes, be unplugged and plugged back, and
// show what the driver sent it. The program drives scanners through this
// interface; tests usually hold the concrete classes, which add the waits and
// records of their kind:
//   SerialScanner, PosUsbScanner   stx_scanner.h
//   SingleCableScanner             single_cable_scanner.h
//   IbmUsbScanner                  ibm_usb_scanner.h
//
// Threads: the scanning members are called from one thread at a time (a test
// or the program); the records may be read from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/devsim/symbology.h"

namespace devsim {

class ScannerSim {
  public:
    virtual ~ScannerSim() = default;

    virtual Connection GetConnection() const = 0;
    virtual std::string Describe() const = 0;

    // One scan of `label` as `symbology`. False when it did not go out: the
    // device is unplugged, the driver has the port closed, or the scanner is
    // disabled and scans only while enabled. Throws std::invalid_argument for
    // a symbology the connection has no form for.
    virtual bool Scan(const std::string& label, Symbology symbology) = 0;
    // The labels scanned one after the other, as fast as the line allows (or
    // paced, or waiting for acknowledgements, as the scanner is set up).
    // Returns how many went out.
    virtual std::size_t Burst(const std::vector<std::string>& labels, Symbology symbology);

    // A management message. Serial connections: 01 <text> 03. IBM USB: a label
    // report whose payload is `text` (the driver takes it for management
    // traffic when it contains "BLVR").
    virtual bool SendManagement(const std::string& text) = 0;
    // Serial connections: the bytes as they are. IBM USB: one input report.
    virtual bool SendRaw(const std::string& bytes) = 0;

    virtual void Unplug() = 0;
    virtual bool Plug() = 0;
    virtual bool Plugged() const = 0;

    // What the driver sent: the bytes of the line, or the output reports one
    // after the other.
    virtual std::string Received() const = 0;
    // A few lines on the device's state, for people.
    virtual std::string Status() const = 0;
};

// `count` labels numbered from `first`: prefix + the number with leading
// zeros to `digits` digits ("", 12 digits: "000000000001", ...), so the order
// of delivery can be checked.
std::vector<std::string> NumberedLabels(std::size_t count, const std::string& prefix = {},
                                        std::size_t digits = 6, std::size_t first = 1);

}  // namespace devsim
