// quorvan-config: writes and reads the library's configuration through the
// device entry model (config/device_entry.h) — the device entries under
// SOFTWARE\OLEforRetail\ServiceOPOS and the service-wide settings — in the
// registry on Windows and in the registry file on Linux
// ($QUORVAN_REGISTRY_FILE, default /etc/quorvan/registry.reg). The demos
// write their configuration with it; an administrator may too.
//
//   quorvan-config scanner <name> <model> <protocol> <port>
//   quorvan-config add <class> <name> [--progid <ProgID>] [<value>=<text> ...]
//   quorvan-config service <value>=<text> ...
//   quorvan-config show <class> <name>
//   quorvan-config list <class>
//   quorvan-config remove <class> <name>
//
// Exit code 0, 1 when the store refuses, 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config/device_entry.h"
#include "diag/errors.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: quorvan-config scanner <name> <model> <protocol> <port>\n"
                 "       quorvan-config add <class> <name> [--progid <ProgID>] "
                 "[<value>=<text> ...]\n"
                 "       quorvan-config service <value>=<text> ...\n"
                 "       quorvan-config show <class> <name>\n"
                 "       quorvan-config list <class>\n"
                 "       quorvan-config remove <class> <name>\n");
    return 2;
}

// "<name>=<text>" split at its first '='; false without one.
bool Assignment(const std::string& argument, std::pair<std::string, std::string>& value) {
    const std::size_t at = argument.find('=');
    if (at == std::string::npos || at == 0) {
        return false;
    }
    value = {argument.substr(0, at), argument.substr(at + 1)};
    return true;
}

bool Number(const std::string& text, int32_t& number) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') {
        return false;
    }
    number = static_cast<int32_t>(value);
    return true;
}

int Run(const std::vector<std::string>& args) {
    const std::string command = args.empty() ? "" : args[0];
    if (command == "scanner" && args.size() == 5) {
        int32_t protocol = 0;
        int32_t port = 0;
        if (!Number(args[3], protocol) || !Number(args[4], port)) {
            return Usage();
        }
        SaveDeviceEntry(DeviceEntry::Scanner(args[1], args[2], protocol, port));
        return 0;
    }
    if (command == "add" && args.size() >= 3) {
        DeviceEntry entry(args[1], args[2]);
        for (std::size_t i = 3; i < args.size(); ++i) {
            std::pair<std::string, std::string> value;
            if (args[i] == "--progid" && i + 1 < args.size()) {
                entry.SetProgId(args[++i]);
            } else if (Assignment(args[i], value)) {
                entry.Set(value.first, value.second);
            } else {
                return Usage();
            }
        }
        SaveDeviceEntry(entry);
        return 0;
    }
    if (command == "service" && args.size() >= 2) {
        std::vector<std::pair<std::string, std::string>> values;
        for (std::size_t i = 1; i < args.size(); ++i) {
            std::pair<std::string, std::string> value;
            if (!Assignment(args[i], value)) {
                return Usage();
            }
            values.push_back(value);
        }
        for (const auto& [name, text] : values) {
            SaveServiceSetting(name, text);
        }
        return 0;
    }
    if (command == "show" && args.size() == 3) {
        const DeviceEntry entry = LoadDeviceEntry(args[1], args[2]);
        std::printf("[%s]\n@=%s\n", entry.KeyPath().c_str(), entry.ProgId().c_str());
        for (const auto& [name, text] : entry.Values()) {
            std::printf("%s=%s\n", name.c_str(), text.c_str());
        }
        return 0;
    }
    if (command == "list" && args.size() == 2) {
        for (const std::string& name : DeviceEntryNames(args[1])) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    if (command == "remove" && args.size() == 3) {
        RemoveDeviceEntry(args[1], args[2]);
        return 0;
    }
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const BelvaError& error) {
        std::fprintf(stderr, "quorvan-config: %s\n", error.what());
        return 1;
    }
}
