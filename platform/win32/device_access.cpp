#include "platform/device_access.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

// Whether `name` ("COM3") is one of the system's DOS device names. The whole
// list is read, since Wine answers a query for a single COM port link only
// once the port has been opened.
bool IsDosDevice(const std::string& name) {
    std::vector<char> names(64 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD size = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (size != 0) {
            for (const char* entry = names.data(); *entry != '\0';
                 entry += std::strlen(entry) + 1) {
                if (_stricmp(entry, name.c_str()) == 0) {
                    return true;
                }
            }
            return false;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return false;
        }
        names.resize(names.size() * 4);
    }
    return false;
}

}  // namespace

// A COM port's owner and rights are not something an ordinary program can
// read on Windows: `known` stays false. Whether the port exists is answered
// from the system's DOS device names, without opening it.
DeviceNodeAccess InspectDeviceNode(const std::string& path) {
    DeviceNodeAccess access;
    const std::string prefix = "\\\\.\\";
    const std::string name =
        path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
    access.exists = IsDosDevice(name);
    return access;
}

std::vector<ProcessUsingFile> ProcessesUsingFile(const std::string&) {
    return {};
}

}  // namespace platform
