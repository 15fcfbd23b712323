/*
 * Turns a mode change or a button press into calls on the port source and the scanner entry
 * functions, and keeps the resulting lists for the front end to read. The lists are copies,
 * renewed on entering a mode, on request or after a removal.
 */
#include "setup/setup_model.h"

#include <utility>

#include "setup/texts.h"

namespace setup {

ScannerSetupModel::ScannerSetupModel(PortSource ports) : m_PortSource(std::move(ports)) {
    RefreshPorts();
}

void ScannerSetupModel::SetMode(Mode mode) {
    m_Mode = mode;
    if (mode == Mode::kAdd) {
        RefreshPorts();
    } else {
        ReloadDeviceNames();
    }
}

const char* ScannerSetupModel::ActionText() const {
    return m_Mode == Mode::kAdd ? texts::AddDevice : texts::RemoveDevice;
}

void ScannerSetupModel::RefreshPorts() {
    m_Seen.Add(m_PortSource());
    m_Ports = m_Seen.Shown();
}

void ScannerSetupModel::ReloadDeviceNames() {
    m_DeviceNames = ScannerNames();
}

Result ScannerSetupModel::Press(const std::string& name, const std::string& choice) {
    if (m_Mode == Mode::kAdd) {
        return AddScanner(name, choice);
    }
    if (choice.empty()) {
        return {};  // nothing chosen: nothing to remove
    }
    Result result = RemoveScanner(choice);
    // Runs after a failure too, because views handled before the failing one may already have lost
    // the entry.
    ReloadDeviceNames();
    return result;
}

}  // namespace setup
