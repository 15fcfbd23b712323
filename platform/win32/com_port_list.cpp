// The USB virtual COM ports of the system, found without opening any port.
#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "platform/serial_ports.h"
#include "platform/win32/device_info_set.h"
#include "platform/win32/unique_hkey.h"

namespace platform {

namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: the setup class "Ports (COM & LPT)".
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// n for "COMn" (any case), else 0.
int32_t ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 7) {
        return 0;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) {
            return 0;
        }
    }
    int32_t n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The COM ports that exist: the ports the serial drivers list (serial_ports.h,
// the SERIALCOMM device map), and the system's DOS device names (a port
// defined only as a DOS device, as Wine's COM port links are).
std::set<int32_t> ExistingPorts() {
    std::set<int32_t> ports;
    for (const std::string& name : SerialPortNames()) {
        if (const int32_t n = ComNumber(name); n > 0) {
            ports.insert(n);
        }
    }
    std::vector<char> names(64 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD size = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (size != 0) {
            for (const char* name = names.data(); *name != '\0'; name += std::strlen(name) + 1) {
                if (const int32_t n = ComNumber(name); n > 0) {
                    ports.insert(n);
                }
            }
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
        names.resize(names.size() * 4);
    }
    return ports;
}

// True when the device node or one of its parents was enumerated by a USB
// bus driver (instance IDs "USB\..." or "FTDIBUS\...", the latter for
// adapters whose driver enumerates its own bus below the USB device).
bool BelowUsb(DEVINST node) {
    for (int depth = 0; depth < 16; ++depth) {
        char id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDA(node, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS) {
            const std::string text = id;
            if (_strnicmp(text.c_str(), "USB\\", 4) == 0 ||
                _strnicmp(text.c_str(), "FTDIBUS\\", 8) == 0) {
                return true;
            }
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            return false;
        }
        node = parent;
    }
    return false;
}

// The COM ports whose device sits below a USB device.
std::set<int32_t> UsbPorts() {
    std::set<int32_t> ports;
    const win32::DeviceInfoSet set(
        SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT));
    if (!set.Valid()) {
        return ports;
    }
    for (DWORD index = 0; index < 4096; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set.Get(), index, &device)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                break;
            }
            continue;
        }
        const HKEY opened =
            SetupDiOpenDevRegKey(set.Get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (opened == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) || opened == nullptr) {
            continue;
        }
        const win32::UniqueHkey key(opened);
        char name[64] = {};
        DWORD size = sizeof name - 1;
        DWORD type = 0;
        if (RegQueryValueExA(key.Get(), "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                             &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            continue;
        }
        if (const int32_t n = ComNumber(name); n > 0 && BelowUsb(device.DevInst)) {
            ports.insert(n);
        }
    }
    return ports;
}

}  // namespace

std::vector<int32_t> ListUsbVirtualComPorts(int32_t maxPort) {
    const PortFilter filter = PortFilterForTests();
    const UsbPortProbe probe = UsbPortProbeForTests();
    const std::set<int32_t> existing = ExistingPorts();
    const std::set<int32_t> usb = UsbPorts();
    std::vector<int32_t> found;
    for (int32_t n = 1; n <= maxPort; ++n) {
        const std::string path = "\\\\.\\COM" + std::to_string(n);
        const bool named = filter != nullptr && filter(path);  // a test's own port
        if (filter != nullptr && !named) {
            continue;
        }
        if (existing.count(n) == 0 && !named) {
            continue;
        }
        if (usb.count(n) != 0 || (probe != nullptr && probe(path))) {
            found.push_back(n);
        }
    }
    return found;
}

}  // namespace platform
