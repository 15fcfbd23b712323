/*
 * Tells USB discovery which scanner interface kind a model must be refused; any other kind is
 * refused to no model.
 */
#include "scanner/scanner_usb_rule.h"

bool CScannerUsbRule::IsSingleCableModel(const std::string& model) {
    return model == "Talvex/7020" || model == "Talvex/7400";
}

bool CScannerUsbRule::ModelRefuses(int32_t kind) const {
    const std::string& model = ModelNumber();
    if (kind == usbkind::kSingleCableScanner) {
        // Compares eight characters, so any suffix matches.
        return model.compare(0, 8, "Pellaton") == 0 || model == "Ormid/5690";
    }
    if (kind == usbkind::kScanner) {
        return IsSingleCableModel(model);
    }
    return false;
}
