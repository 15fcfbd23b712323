// Windows has no pseudo-terminals; a simulator opens the device side of a COM
// port pair instead (platform/pseudo_terminal.h).
#include "platform/pseudo_terminal.h"

#include <windows.h>

namespace platform {

struct PseudoTerminal::Impl {};

PseudoTerminal::PseudoTerminal() : impl_(std::make_unique<Impl>()) {}

PseudoTerminal::~PseudoTerminal() = default;

SystemErrorCode PseudoTerminal::Open() {
    return ERROR_NOT_SUPPORTED;
}

std::string PseudoTerminal::OtherSidePath() const {
    return {};
}

int PseudoTerminal::OtherSideOpeners() {
    return -1;
}

PseudoTerminal::ReadResult PseudoTerminal::Read(char*, std::size_t) {
    return {ReadStatus::kFailed, 0, ERROR_NOT_SUPPORTED};
}

SystemErrorCode PseudoTerminal::Write(const std::string&) {
    return ERROR_NOT_SUPPORTED;
}

void PseudoTerminal::RequestTermination() {}

void PseudoTerminal::Close() {}

}  // namespace platform
