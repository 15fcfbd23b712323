// The error family of the library. Each error carries one message text and
// nothing else; the class tells the kind of failure. Handlers throughout the
// library catch BelvaError (every class here except StringError).
#pragma once

#include <stdexcept>
#include <string>

class BelvaError : public std::runtime_error {
public:
    explicit BelvaError(const std::string& message) : std::runtime_error(message) {}
};

// Adding an IBM USB device whose slot is taken.
class CommArbiterError : public BelvaError {
public:
    using BelvaError::BelvaError;
};

// Base of the two channel errors; never thrown by itself.
class CommError : public BelvaError {
public:
    using BelvaError::BelvaError;
};

// Opening, configuring, reading and writing a serial port; starting a reader thread.
class SerialCommError : public CommError {
public:
    using CommError::CommError;
};

// Finding, opening and reading an IBM USB (HID) device.
class IbmUsbCommError : public CommError {
public:
    using CommError::CommError;
};

// Base of the three OPOS errors; never thrown by itself.
class OposError : public BelvaError {
public:
    using BelvaError::BelvaError;
};

// Firing an event into the Control Object failed; an event read as the wrong kind.
class OposEventError : public OposError {
public:
    using OposError::OposError;
};

// The event queue refused an event, a mask or an event kind.
class OposQueueError : public OposError {
public:
    using OposError::OposError;
};

// Opening, reading or writing the configuration registry.
class OposRegistryError : public OposError {
public:
    using OposError::OposError;
};

// A text conversion failed ("NumToString", "StringToNum"). Deliberately not a
// BelvaError: where outside text is converted, the caller decides what a
// failed conversion means.
class StringError : public std::runtime_error {
public:
    explicit StringError(const std::string& message) : std::runtime_error(message) {}
};
