#include <windows.h>

#include <vector>

#include "platform/serial_ports.h"
#include "platform/win32/unique_hkey.h"

namespace platform {

std::vector<std::string> SerialPortNames() {
    // One value per port, its data the port's name ("COM3"); the value names
    // are the drivers' device names (\Device\Serial0).
    std::vector<std::string> names;
    win32::UniqueHkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                      key.Put()) != ERROR_SUCCESS) {
        return names;
    }
    std::vector<char> valueName(16384);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(valueName.size());
        BYTE data[256];
        DWORD dataLength = sizeof data;
        DWORD type = 0;
        const LONG result = RegEnumValueA(key.Get(), index, valueName.data(), &nameLength, nullptr,
                                          &type, data, &dataLength);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            continue;  // too long for a port name, or not a name
        }
        std::string name(reinterpret_cast<const char*>(data), dataLength);
        while (!name.empty() && name.back() == '\0') {
            name.pop_back();
        }
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace platform
