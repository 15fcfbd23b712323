#include "comm/usb_device_info.h"

#include <memory>

#include "core/opos_registry.h"
#include "core/registry_names.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"

namespace {

const std::string kSource = "CIbmUsbComm";

constexpr uint16_t kUsageSingleCableScanner = 0x4A00;
constexpr uint16_t kUsageScanner = 0x4B00;
constexpr uint16_t kUsageScaleFirst = 0x6E00;
constexpr uint16_t kUsageScaleLast = 0x6E02;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "VendorEnforcement" is on when it reads 1, and when it cannot be read.
bool VendorEnforcementOn() {
    int32_t enforcement = RegistryDefaults::VendorEnforcement;
    try {
        COposRegistry("", "").GetServiceNumber(RegistryValues::VendorEnforcement, enforcement);
    } catch (const BelvaError&) {
        enforcement = RegistryDefaults::VendorEnforcement;
    }
    return enforcement == 1;
}

void TraceUsage(uint16_t usage) {
    const char* text = nullptr;
    if (usage == kUsageSingleCableScanner) {
        text = "    | CheckDeviceType::DeviceCapabilities.Usage = 0x4A00";
    } else if (usage == kUsageScanner) {
        text = "    | CheckDeviceType::DeviceCapabilities.Usage = 0x4B00";
    } else if (usage >= kUsageScaleFirst && usage <= kUsageScaleLast) {
        text = "    | CheckDeviceType::DeviceCapabilities.Usage = 0x6E0x";
    }
    if (text != nullptr) {
        g_Log.Log(loglevel::kDetail, kSource, text);
    }
}

int32_t CheckDeviceTypeWith(platform::hid::Backend& backend, const std::string& path,
                            const std::string& modelNumber) {
    g_Log.Log(loglevel::kFlow, kSource, ">>> UsbDeviceInfo::CheckDeviceType");
    g_Log.Log(loglevel::kDetail, kSource, "    | DeviceName:   " + path);
    g_Log.Log(loglevel::kDetail, kSource, "    | ModelNumber:  " + modelNumber);

    int32_t type = usbkind::kNone;
    if (const auto info = backend.Query(path)) {
        const bool enforcement = VendorEnforcementOn();
        TraceUsage(info->usage);
        type = UsbDeviceInfo::DeviceTypeFor(info->usage, info->vendorId, enforcement, modelNumber);
        g_Log.Log(loglevel::kDetail, kSource,
                  enforcement ? "    | CheckDeviceType::VendorEnforcement is ON"
                              : "    | CheckDeviceType::VendorEnforcement us OFF");
    }

    if (type == usbkind::kSingleCableScanner || type == usbkind::kScanner) {
        g_Log.Log(loglevel::kDetail, kSource, "    | CheckDeviceType::found Scanner!");
    } else if (type == usbkind::kScale) {
        g_Log.Log(loglevel::kDetail, kSource, "    | CheckDeviceType::found Scale!");
    } else {
        g_Log.Log(loglevel::kDetail, kSource, "    | CheckDeviceType::found unknown device type");
    }
    g_Log.Log(loglevel::kFlow, kSource, "<<< UsbDeviceInfo::CheckDeviceType");
    return type;
}

}  // namespace

namespace UsbDeviceInfo {

int32_t DeviceTypeFor(uint16_t usage, uint16_t vendorId, bool enforcement,
                      const std::string& modelNumber) {
    int32_t type = usbkind::kNone;
    if (usage == kUsageSingleCableScanner) {
        const bool refused = StartsWith(modelNumber, "Pellaton") || modelNumber == "Ormid/5690";
        type = enforcement && refused ? usbkind::kNone : usbkind::kSingleCableScanner;
    } else if (usage == kUsageScanner) {
        const bool refused = modelNumber == "Talvex/7020" || modelNumber == "Talvex/7400";
        type = enforcement && refused ? usbkind::kNone : usbkind::kScanner;
    } else if (usage >= kUsageScaleFirst && usage <= kUsageScaleLast) {
        type = usbkind::kScale;
    }
    if (enforcement && vendorId != MakerVendorId) {
        type = usbkind::kNone;
    }
    return type;
}

int32_t CheckDeviceType(const std::string& path, const std::string& modelNumber) {
    const std::shared_ptr<platform::hid::Backend> backend = platform::hid::CurrentBackend();
    return CheckDeviceTypeWith(*backend, path, modelNumber);
}

std::string FindUsbDevice(int32_t kind, const std::string& modelNumber, int32_t& foundKind) {
    g_Log.Log(loglevel::kFlow, kSource, ">>> UsbDeviceInfo::FindUsbDevice");
    g_Log.Log(loglevel::kDetail, kSource, "    | DeviceType:    " + NumToString(kind));
    g_Log.Log(loglevel::kDetail, kSource, "    | ModelNumber:   " + modelNumber);

    // One backend for the whole search, as the HID interface asks.
    const std::shared_ptr<platform::hid::Backend> backend = platform::hid::CurrentBackend();
    int32_t last = usbkind::kNone;
    std::string result;
    const platform::hid::Enumeration present = backend->Enumerate();
    if (present.error == 0) {
        for (const std::string& path : present.paths) {
            last = CheckDeviceTypeWith(*backend, path, modelNumber);
            // Kind 0 marks interfaces nobody wants: it is never "found".
            if (last == kind && kind != usbkind::kNone) {
                result = path;
                break;
            }
        }
    }

    g_Log.Log(loglevel::kDetail, kSource,
              "    | DeviceName: " + (result.empty() ? std::string("<null string>") : result));
    foundKind = last;
    g_Log.Log(loglevel::kDetail, kSource, "    | pRC = " + NumToString(foundKind));
    g_Log.Log(loglevel::kFlow, kSource, "<<< UsbDeviceInfo::FindUsbDevice");
    return result;
}

}  // namespace UsbDeviceInfo
