// CScannerUsbRule: how USB discovery recognises a scanner's IBM OEM USB
// interface. The library's kinds (core/ibm_usb_kinds.h) with the scanner's
// model rules: while vendor enforcement is on, the single-cable interface
// (kind 1) is refused to the models beginning with "Pellaton" and to
// "Ormid/5690", and the other scanner interface (kind 3) to the single-cable
// models "Talvex/7020" and "Talvex/7400".
//
// Threads: any; the rule does not change after construction.
#pragma once

#include <string>

#include "core/ibm_usb_kinds.h"

class CScannerUsbRule final : public CIbmUsbRule {
  public:
    using CIbmUsbRule::CIbmUsbRule;

    // The single-cable models, whose scanner interface is kind 1.
    static bool IsSingleCableModel(const std::string& model);

  protected:
    bool ModelRefuses(int32_t kind) const override;
};
