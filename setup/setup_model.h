// ScannerSetupModel: the setup tool's window without a toolkit. It holds the
// mode, the port list and the device-name list, and carries out the action
// button; a front end (the Win32 window, the Qt window) shows what the model
// says and hands it the user's input. Tests drive it the same way.
//
//   mode Add (at start): name field shown, name list hidden, port list
//     enabled, button "Add Device". Entering the mode refreshes the ports.
//   mode Remove: name list shown (filled from the store's scanner entries in
//     the store's order), name field hidden, port list disabled, button
//     "Remove Device".
//
// The action (Press): in Add mode, the typed name and the chosen port go to
// AddScanner (setup/scanner_entry.h); on success the front end clears the
// name field, and the mode and the port choice stay. In Remove mode the
// chosen name goes to RemoveScanner and the name list is filled again; with
// no name chosen (an empty list) nothing happens. Refusals and failures come
// back as the message of an information box; success shows none.
//
// Threads: one (the window's).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "setup/scanner_entry.h"
#include "setup/seen_ports.h"

namespace setup {

class ScannerSetupModel {
  public:
    enum class Mode { kAdd, kRemove };
    // Where the serial ports come from (platform::SerialPortNames; tests give their own).
    using PortSource = std::function<std::vector<std::string>()>;

    // Starts in Add mode with the port list filled.
    explicit ScannerSetupModel(PortSource ports);

    Mode GetMode() const { return m_Mode; }
    void SetMode(Mode mode);

    // What the window shows in the current mode.
    const char* ActionText() const;
    bool NameFieldShown() const { return m_Mode == Mode::kAdd; }
    bool NameListShown() const { return m_Mode == Mode::kRemove; }
    bool PortListEnabled() const { return m_Mode == Mode::kAdd; }

    // The port list: every port seen since start, once each, sorted.
    const std::vector<std::string>& Ports() const { return m_Ports; }
    void RefreshPorts();
    // The name list (Remove mode): the scanner entries.
    const std::vector<std::string>& DeviceNames() const { return m_DeviceNames; }
    void ReloadDeviceNames();

    // The action button. Add mode: `name` is the typed name, `choice` the
    // chosen port ("" for none). Remove mode: `choice` is the chosen name
    // ("" for none), `name` is not used.
    Result Press(const std::string& name, const std::string& choice);

  private:
    PortSource m_PortSource;
    SeenPorts m_Seen;
    Mode m_Mode = Mode::kAdd;
    std::vector<std::string> m_Ports;
    std::vector<std::string> m_DeviceNames;
};

}  // namespace setup
