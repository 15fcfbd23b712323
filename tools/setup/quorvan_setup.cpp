// quorvan-setup: the setup tool on the command line, for installers, remote
// administration and tills without a desktop, and the general configuration
// writer of the demos. It acts through the setup tool's model
// (setup/scanner_entry.h) and the device entry model of config/, on the
// registry on Windows (by default in the views setup/entry_views.h chooses:
// the one the 32-bit service object reads and, where our 64-bit server is
// registered, the 64-bit one too) and on the registry file on Linux
// ($QUORVAN_REGISTRY_FILE, default /etc/quorvan/registry.reg).
//
//   quorvan-setup add NAME --port N      the scanner entry the setup window writes
//                                        for NAME on COM N, and the vendor settings
//   quorvan-setup remove NAME            the scanner entry (and ServiceInfo\NAME)
//   quorvan-setup list                   the scanner entries, one name a line;
//                                        over two views, a name that is not in
//                                        both alike is followed by a tab and a
//                                        note: "(64-bit view only)", "(differs
//                                        between the 32-bit view and the 64-bit view)"
//   quorvan-setup ports                  the serial ports the setup window offers
//   quorvan-setup entry CLASS NAME [--progid PROGID] [VALUE=TEXT ...]
//                                        any device entry, with the values given
//   quorvan-setup service VALUE=TEXT ... the service-wide settings
//   quorvan-setup show CLASS NAME        a device entry's values
//   quorvan-setup check [NAME...|--all] [--seconds N] [--json]
//                                        opens each device (all without a
//                                        name) as a POS application does and
//                                        says whether it works, and if not why
//                                        (docs/device-check.md)
// Windows only, before the command: --registry-view 32|64, that view alone.
// Without it add, remove, list, entry and service act in the views above;
// show reads the 32-bit view, and check the view of this program's bitness,
// which its service object reads.
//
// Exit codes: 0 done; 1 the configuration store refused (it could not be
// read or changed: rights, a missing directory); 2 a wrong command line;
// 3 a refused device name, class, value name or port number; 4 no device of
// that name; 5 a device failed its check.
// Errors go to standard error as one line "quorvan-setup: <message>" (a
// store failure may add a second line with the reason); results of list,
// ports and show go to standard output.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(QSO_DEVICE_CHECK)
#include "check/check_output.h"
#include "check/device_check.h"
#endif
#include "config/device_entry.h"
#include "config/registry_names.h"
#include "diag/errors.h"
#include "platform/registry_store.h"
#include "platform/serial_ports.h"
#include "setup/entry_listing.h"
#include "setup/entry_views.h"
#include "setup/scanner_entry.h"
#include "setup/seen_ports.h"

namespace {

enum ExitCode {
    kDone = 0,
    kStoreFailed = 1,
    kUsage = 2,
    kRefused = 3,
    kUnknownDevice = 4,
    kCheckFailed = 5
};

// The highest port number the service objects open (COM1 .. COM127).
constexpr long kMaxPort = 127;

int Usage() {
    std::fprintf(
        stderr,
        "usage: quorvan-setup add NAME --port N\n"
        "       quorvan-setup remove NAME\n"
        "       quorvan-setup list\n"
        "       quorvan-setup ports\n"
        "       quorvan-setup entry CLASS NAME [--progid PROGID] [VALUE=TEXT ...]\n"
        "       quorvan-setup service VALUE=TEXT ...\n"
        "       quorvan-setup show CLASS NAME\n"
        "       quorvan-setup check [NAME...|--all] [--seconds N] [--json]\n"
#if defined(_WIN32)
        "options before the command: --registry-view 32|64 (default: the views\n"
        "  the service objects read, 32-bit and, with the 64-bit one registered, 64-bit)\n"
#endif
        "exit codes: 0 done, 1 configuration store refused, 2 wrong command line,\n"
        "            3 refused name or port, 4 no such device, 5 a device failed its check\n");
    return kUsage;
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "quorvan-setup: %s\n", message.c_str());
    return code;
}

int Report(const setup::Result& result) {
    switch (result.outcome) {
        case setup::Outcome::kDone:
            return kDone;
        case setup::Outcome::kRefused:
            return Fail(kRefused, result.message);
        case setup::Outcome::kUnknownDevice:
            return Fail(kUnknownDevice, result.message);
        case setup::Outcome::kStoreFailed:
            break;
    }
    return Fail(kStoreFailed, result.message);
}

bool HasControlCharacter(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// Names that become key or value names in the store: a line break there
// would be a line of its own in the Linux store's file, so both systems
// refuse control characters (and a backslash in a class, a key of its own).
constexpr const char* kValueNameRefused =
    "a value name must not contain line breaks or other control characters";
constexpr const char* kClassRefused =
    "the device class must be a name without backslashes, line breaks or other control "
    "characters";

bool ClassNameFits(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos && !HasControlCharacter(name);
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

// A port number 1..127, as "3" or "COM3".
bool PortNumber(std::string text, long& number) {
    if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0)) {
        text = text.substr(3);
    }
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    number = std::stol(text);
    return number >= 1 && number <= kMaxPort;
}

int Add(const std::vector<std::string>& args, const setup::Views& views) {
    if (args.size() != 4 || args[2] != "--port") {
        return Usage();
    }
    long port = 0;
    if (!PortNumber(args[3], port)) {
        return Fail(kRefused, "the port must be a number from 1 to " + std::to_string(kMaxPort) +
                                  " (COM1 to COM" + std::to_string(kMaxPort) + "): " + args[3]);
    }
    const std::string portName = "COM" + std::to_string(port);
    const int code = Report(setup::AddScanner(args[1], portName, views));
    if (code == kDone) {
        std::printf("added scanner \"%s\" on %s\n", args[1].c_str(), portName.c_str());
    }
    return code;
}

int Remove(const std::vector<std::string>& args, const setup::Views& views) {
    if (args.size() != 2) {
        return Usage();
    }
    const int code = Report(setup::RemoveScanner(args[1], views));
    if (code == kDone) {
        std::printf("removed scanner \"%s\"\n", args[1].c_str());
    }
    return code;
}

int Entry(const std::vector<std::string>& args, const setup::Views& views) {
    if (args.size() < 3) {
        return Usage();
    }
    if (!ClassNameFits(args[1])) {
        return Fail(kRefused, kClassRefused);
    }
    if (const auto problem = setup::DeviceNameProblem(args[2])) {
        return Fail(kRefused, *problem);
    }
    DeviceEntry entry(args[1], args[2]);
    for (std::size_t i = 3; i < args.size(); ++i) {
        std::pair<std::string, std::string> value;
        if (args[i] == "--progid" && i + 1 < args.size()) {
            entry.SetProgId(args[++i]);
        } else if (Assignment(args[i], value)) {
            if (HasControlCharacter(value.first)) {
                return Fail(kRefused, kValueNameRefused);
            }
            entry.Set(value.first, value.second);
        } else {
            return Usage();
        }
    }
    for (const platform::registry::View view : views) {
        const platform::registry::ScopedView in(view);
        SaveDeviceEntry(entry);
    }
    return kDone;
}

int Service(const std::vector<std::string>& args, const setup::Views& views) {
    if (args.size() < 2) {
        return Usage();
    }
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::pair<std::string, std::string> value;
        if (!Assignment(args[i], value)) {
            return Usage();
        }
        if (HasControlCharacter(value.first)) {
            return Fail(kRefused, kValueNameRefused);
        }
        values.push_back(value);
    }
    for (const platform::registry::View view : views) {
        const platform::registry::ScopedView in(view);
        for (const auto& [name, text] : values) {
            SaveServiceSetting(name, text);
        }
    }
    return kDone;
}

int List(const setup::Views& views) {
    for (const setup::ListedEntry& entry : setup::ScannerListing(views)) {
        const std::string note = setup::ListingNote(entry, views.size());
        std::printf("%s%s%s\n", entry.name.c_str(), note.empty() ? "" : "\t", note.c_str());
    }
    return kDone;
}

int Show(const std::vector<std::string>& args) {
    if (args.size() != 3) {
        return Usage();
    }
    if (!ClassNameFits(args[1])) {
        return Fail(kRefused, kClassRefused);
    }
    if (const auto problem = setup::DeviceNameProblem(args[2])) {
        return Fail(kRefused, *problem);
    }
    if (!DeviceEntryExists(args[1], args[2])) {
        return Fail(kUnknownDevice, "there is no " + args[1] + " entry named \"" + args[2] + "\"");
    }
    const DeviceEntry entry = LoadDeviceEntry(args[1], args[2]);
    std::printf("[%s]\n@=%s\n", entry.KeyPath().c_str(), entry.ProgId().c_str());
    for (const auto& [name, text] : entry.Values()) {
        std::printf("%s=%s\n", name.c_str(), text.c_str());
    }
    return kDone;
}

#if defined(QSO_DEVICE_CHECK)
void PrintLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int Check(const std::vector<std::string>& args) {
    check::CheckOptions options;
    bool json = false;
    bool all = false;
    std::vector<std::string> names;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--all") {
            all = true;
        } else if (args[i] == "--seconds" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            if (text.empty() || text.size() > 5 ||
                text.find_first_not_of("0123456789") != std::string::npos) {
                return Usage();
            }
            options.seconds = std::stoi(text);
        } else if (!args[i].empty() && args[i][0] != '-') {
            names.push_back(args[i]);
        } else {
            return Usage();
        }
    }
    if (all && !names.empty()) {
        return Usage();
    }
    std::vector<check::DeviceRef> devices;
    if (names.empty()) {
        devices = check::AllDevices();
    } else {
        for (const std::string& name : names) {
            devices.push_back(check::FindDevice(name));
        }
    }
    if (devices.empty() && !json) {
        PrintLine("there are no device entries to check");
    }
    check::CheckObserver observer;
    if (!json) {
        observer.deviceStarted = [&options](const check::DeviceReport& device) {
            PrintLine(check::HeaderText(device));
            if (!device.deviceClass.empty() && options.seconds > 0) {
                PrintLine(
                    "  (for " + std::to_string(options.seconds) + " s after enabling: " +
                    (device.deviceClass == "Scanner" ? "scan labels" : "put things on the scale") +
                    ")");
            }
        };
        observer.step = [](const check::StepResult& step) { PrintLine(check::StepText(step)); };
        observer.live = [](const check::LiveEvent& event) { PrintLine(check::LiveText(event)); };
    }
    const std::unique_ptr<check::ServiceObjectOpener> opener = check::SystemOpener();
    std::vector<check::DeviceReport> reports;
    bool allOk = true;
    for (const check::DeviceRef& device : devices) {
        reports.push_back(check::CheckDevice(device, *opener, options, observer));
        allOk = allOk && reports.back().ok;
        if (!json) {
            std::printf("%s\n", check::VerdictText(reports.back()).c_str());
            std::fflush(stdout);
        }
    }
    if (json) {
        std::printf("%s", check::ToJson(reports, options.seconds).c_str());
    }
    return allOk ? kDone : kCheckFailed;
}
#endif

int Run(std::vector<std::string> args) {
    std::optional<platform::registry::View> asked;
#if defined(_WIN32)
    if (!args.empty() && args[0] == "--registry-view") {
        if (args.size() < 2 || (args[1] != "32" && args[1] != "64")) {
            return Usage();
        }
        asked =
            args[1] == "32" ? platform::registry::View::k32Bit : platform::registry::View::k64Bit;
        args.erase(args.begin(), args.begin() + 2);
    }
    // show (and what reads the store outside the views' loops) reads the
    // view of the 32-bit service object; the check the view its own service
    // object reads, of this program's bitness.
    platform::registry::View view = asked.value_or(platform::registry::View::k32Bit);
    if (!asked && !args.empty() && args[0] == "check" && sizeof(void*) == 8) {
        view = platform::registry::View::k64Bit;
    }
    platform::registry::UseView(view);
#endif
    const std::string command = args.empty() ? "" : args[0];
    const auto views = [&] { return setup::EntryViews(asked); };
    if (command == "add") {
        return Add(args, views());
    }
    if (command == "remove") {
        return Remove(args, views());
    }
    if (command == "list" && args.size() == 1) {
        return List(views());
    }
    if (command == "ports" && args.size() == 1) {
        setup::SeenPorts ports;
        ports.Add(platform::SerialPortNames());
        for (const std::string& name : ports.Shown()) {
            std::printf("%s\n", name.c_str());
        }
        return kDone;
    }
    if (command == "entry") {
        return Entry(args, views());
    }
    if (command == "service") {
        return Service(args, views());
    }
    if (command == "show") {
        return Show(args);
    }
#if defined(QSO_DEVICE_CHECK)
    if (command == "check") {
        return Check(args);
    }
#endif
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const BelvaError& error) {
        return Fail(kStoreFailed, error.what());
    }
}
