// CComm: the base of the device channels. A channel owns one open device (a
// serial port, an IBM USB device) and the thread that reads it; the channel
// arbiter creates, writes to and destroys channels, always under its own lock.
#pragma once

#include <string>

class CComm {
  public:
    CComm() = default;
    virtual ~CComm() = default;
    CComm(const CComm&) = delete;
    CComm& operator=(const CComm&) = delete;

    // Sends bytes to the device. The base channel sends nothing.
    virtual void WriteString(const std::string& data) { static_cast<void>(data); }

    // True if the channel is the virtual COM port of a USB device.
    virtual bool IsUsbPort() const { return false; }
};
