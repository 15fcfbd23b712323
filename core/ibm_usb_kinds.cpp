/*
 * Turns the usage and vendor ID of a USB interface into a device kind, and kinds and usages into
 * text. KindOf decides in two steps: the usage picks a kind, then enforcement may cancel it, with
 * ModelRefuses as the hook for derived rules. KindOf and UsageName share one range test for the
 * scale usages.
 */
#include "core/ibm_usb_kinds.h"

#include "config/opos_registry.h"
#include "config/registry_names.h"

namespace {

constexpr uint16_t kUsageSingleCableScanner = 0x4A00;
constexpr uint16_t kUsageScanner = 0x4B00;
constexpr uint16_t kUsageScaleFirst = 0x6E00;
constexpr uint16_t kUsageScaleLast = 0x6E02;

bool IsScaleUsage(uint16_t usage) {
    return usage >= kUsageScaleFirst && usage <= kUsageScaleLast;
}

}  // namespace

bool VendorEnforcementSetting() {
    // A stored value other than 1, such as 2, reads as off.
    return COposRegistry("", "").ServiceNumberOr(RegistryValues::VendorEnforcement,
                                                 RegistryDefaults::VendorEnforcement) == 1;
}

int32_t CIbmUsbRule::KindOf(uint16_t usage, uint16_t vendorId) const {
    int32_t kind = usbkind::kNone;
    if (usage == kUsageSingleCableScanner) {
        kind = usbkind::kSingleCableScanner;
    } else if (usage == kUsageScanner) {
        kind = usbkind::kScanner;
    } else if (IsScaleUsage(usage)) {
        kind = usbkind::kScale;
    }
    // ModelRefuses is asked only with enforcement on and a matching vendor ID, and it may be
    // handed kNone. Usage 0x4B00 from vendor 0x1234 first gives kScanner, then kNone.
    if (m_VendorEnforcement && (vendorId != MakerVendorId || ModelRefuses(kind))) {
        kind = usbkind::kNone;
    }
    return kind;
}

const char* CIbmUsbRule::KindName(int32_t kind) const {
    switch (kind) {
        case usbkind::kSingleCableScanner:
        case usbkind::kScanner:
            return "Scanner";
        case usbkind::kScale:
            return "Scale";
        default:
            return nullptr;
    }
}

std::string CIbmUsbRule::UsageName(uint16_t usage) const {
    if (usage == kUsageSingleCableScanner) {
        return "0x4A00";
    }
    if (usage == kUsageScanner) {
        return "0x4B00";
    }
    if (IsScaleUsage(usage)) {
        return "0x6E0x";
    }
    return std::string();
}

bool CIbmUsbRule::ReportsLoss(int32_t kind) const {
    return kind == usbkind::kSingleCableScanner || kind == usbkind::kScanner;
}

bool CIbmUsbRule::ModelRefuses(int32_t /*kind*/) const {
    return false;
}
