/*
 * Classifies HID interfaces by the caller's rule and searches those present for the first one of a
 * wanted kind. Both public functions fetch the current backend once and pass it to the same
 * classification, so a search and a later check of the found path decide alike. The rule turns
 * usage and vendor ID into a kind; this code adds the query, the loop and the trace. The model
 * number is traced and has no effect on the result.
 */
#include "comm/usb_device_info.h"

#include <memory>

#include "diag/log.h"
#include "diag/text.h"

namespace {

const std::string kSource = "CIbmUsbComm";

// Takes the backend as a parameter so that a search queries the same backend it listed the paths
// from.
int32_t CheckDeviceTypeWith(platform::hid::Backend& backend, const CUsbDeviceRule& rule,
                            const std::string& path, const std::string& modelNumber) {
    g_Log.Log(loglevel::kFlow, kSource, ">>> UsbDeviceInfo::CheckDeviceType");
    g_Log.Log(loglevel::kDetail, kSource, "    | DeviceName:   " + path);
    g_Log.Log(loglevel::kDetail, kSource, "    | ModelNumber:  " + modelNumber);

    int32_t type = 0;
    if (const auto info = backend.Query(path)) {
        const std::string usage = rule.UsageName(info->usage);
        if (!usage.empty()) {
            g_Log.Log(loglevel::kDetail, kSource,
                      "    | CheckDeviceType::DeviceCapabilities.Usage = " + usage);
        }
        type = rule.KindOf(info->usage, info->vendorId);
        g_Log.Log(loglevel::kDetail, kSource,
                  rule.VendorEnforcement() ? "    | CheckDeviceType::VendorEnforcement is ON"
                                           : "    | CheckDeviceType::VendorEnforcement us OFF");
    }

    // The name may be null, so it is tested before it is joined to the text.
    if (const char* name = rule.KindName(type)) {
        g_Log.Log(loglevel::kDetail, kSource,
                  std::string("    | CheckDeviceType::found ") + name + "!");
    } else {
        g_Log.Log(loglevel::kDetail, kSource, "    | CheckDeviceType::found unknown device type");
    }
    g_Log.Log(loglevel::kFlow, kSource, "<<< UsbDeviceInfo::CheckDeviceType");
    return type;
}

}  // namespace

namespace UsbDeviceInfo {

int32_t CheckDeviceType(const CUsbDeviceRule& rule, const std::string& path,
                        const std::string& modelNumber) {
    const std::shared_ptr<platform::hid::Backend> backend = platform::hid::CurrentBackend();
    return CheckDeviceTypeWith(*backend, rule, path, modelNumber);
}

std::string FindUsbDevice(const CUsbDeviceRule& rule, int32_t kind, const std::string& modelNumber,
                          int32_t& foundKind) {
    g_Log.Log(loglevel::kFlow, kSource, ">>> UsbDeviceInfo::FindUsbDevice");
    g_Log.Log(loglevel::kDetail, kSource, "    | DeviceType:    " + NumToString(kind));
    g_Log.Log(loglevel::kDetail, kSource, "    | ModelNumber:   " + modelNumber);

    // One backend for the whole search, as the HID interface asks.
    const std::shared_ptr<platform::hid::Backend> backend = platform::hid::CurrentBackend();
    int32_t last = 0;
    std::string result;
    const platform::hid::Enumeration present = backend->Enumerate();
    // A failed listing is handled like an empty one: nothing is thrown, and the result stays empty
    // with kind 0.
    if (present.error == 0) {
        for (const std::string& path : present.paths) {
            last = CheckDeviceTypeWith(*backend, rule, path, modelNumber);
            // Kind 0 marks interfaces nobody wants: it is never "found".
            if (last == kind && kind != 0) {
                result = path;
                break;
            }
        }
    }

    g_Log.Log(loglevel::kDetail, kSource,
              "    | DeviceName: " + (result.empty() ? std::string("<null string>") : result));
    // Without a match this is the kind examined last: looking for 3 among kinds 2, 0 and 5 gives
    // an empty path and 5. Callers should test the path, since a search for kind 0 can end with
    // equal kinds and no path.
    foundKind = last;
    g_Log.Log(loglevel::kDetail, kSource, "    | pRC = " + NumToString(foundKind));
    g_Log.Log(loglevel::kFlow, kSource, "<<< UsbDeviceInfo::FindUsbDevice");
    return result;
}

}  // namespace UsbDeviceInfo
