/*
 * Checks one scanner or scale from its configuration entry to live data, and explains the first
 * thing that went wrong. CheckDevice builds a Run, which tests the entry, then the serial port,
 * then drives the service object through open, claim, enable, health check, live reading and
 * statistics, and at last releases and closes it. Each stage adds a step to the shared report and
 * tells the observer at once; a stage that cannot go on records a cause and a fix. The order
 * matters, as later stages rely on what earlier ones proved, such as a serial entry having a port
 * number. Finish forms the verdict and, on failure, adds the trace lines written since the run
 * began.
 */
#include "check/device_check.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "check/result_words.h"
#include "config/device_entry.h"
#include "config/registry_names.h"
#include "core/opos_numbers.h"
#include "diag/errors.h"
#include "platform/device_access.h"
#include "platform/paths.h"
#include "platform/serial_port.h"
#include "platform/serial_ports.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

// The trace lines the check shows at most.
constexpr std::size_t kTraceLines = 12;
// The highest port number the service objects open (COM1 .. COM127).
constexpr int32_t kMaxPort = 127;

// Clock is steady, so a change of the system time during the check does not distort the durations.
long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A whole decimal number, or nothing.
std::optional<int32_t> Number(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    // strtol stops at the first character that is not part of the number, so "3" gives 3, while
    // "COM3" and "3x" give nothing. The range is left to the caller; PortUsable checks it for
    // ports.
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0') {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched text cannot loop forever. The searched text must not be empty.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

// The size of the trace file now (0 when there is none), so that the check
// can show what was written while it ran.
std::streamoff TraceSize(const std::string& path) {
    // The file is opened at its end, so the read position is already its size in bytes.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<std::streamoff>(file.tellg()) : 0;
}

// The level of a trace line ("<date> <time>  <level>  <source>  <text>"); -1
// when the line has another form (a continuation of a multi-line text).
int TraceLevel(const std::string& line) {
    std::istringstream fields(line);
    std::string date;
    std::string time;
    int level = -1;
    fields >> date >> time >> level;
    // The stream's state decides, not the value: a failed number read stores 0 in level, which
    // would pass for an error line.
    return fields ? level : -1;
}

// The lines written to the trace since `offset`: its errors and warnings
// (levels 0 and 1) when there are any, since those say why; otherwise its
// last lines. At most kTraceLines, the latest.
std::vector<std::string> TraceLinesSince(const std::string& path, std::streamoff offset) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> all;
    std::vector<std::string> problems;
    if (!file) {
        return all;
    }
    // With an offset of 5000 and a file of 5200 bytes, the last 200 bytes are read; with a file of
    // only 800 bytes, reading starts at the beginning.
    if (TraceSize(path) >= offset) {
        file.seekg(offset);  // else the trace was rolled over: all of the new file
    }
    // Keeps a sliding window: the thirteenth line pushes out the first. The two lists are limited
    // separately, so an early warning is not lost when many ordinary lines follow it.
    auto keep = [](std::vector<std::string>& lines, const std::string& line) {
        lines.push_back(line);
        if (lines.size() > kTraceLines) {
            lines.erase(lines.begin());
        }
    };
    std::string line;
    while (std::getline(file, line)) {
        // The file is read in binary so that the byte offset holds, which leaves the carriage
        // return of Windows line ends to be removed here.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        keep(all, line);
        const int level = TraceLevel(line);
        if (level == 0 || level == 1) {
            keep(problems, line);
        }
    }
    return problems.empty() ? all : problems;
}

// How the entry says the device is connected.
struct Connection {
    bool serial = false;  // on a serial port (COM n)
    std::optional<int32_t> port;
    std::string text;
};

// Turns the entry's protocol number into the way the device is reached. A missing or non-numeric
// protocol takes the default of its class. The serial flag steers the later stages: only a serial
// connection must have a port number and gets its port checked before the object is created.
Connection ConnectionOf(const DeviceEntry& entry) {
    Connection connection;
    connection.port = Number(entry.Get(RegistryValues::SerialPort));
    const std::string port = connection.port ? "COM" + std::to_string(*connection.port) : "no port";
    if (entry.DeviceClass() == RegistryKeys::Scanner) {
        const int32_t protocol = Number(entry.Get(RegistryValues::ScannerVersion))
                                     .value_or(RegistryDefaults::ScannerVersion);
        switch (protocol) {
            case 0:
                connection = {true, connection.port, port + ", single-cable"};
                break;
            case 2:
                connection = {false, connection.port, "IBM USB"};
                break;
            case 3:
                connection = {false, connection.port, "POS-USB (searched from COM1)"};
                break;
            // Any scanner protocol other than 0, 2 and 3 is treated as RS-232, so it needs a port:
            // port 3 is shown as "COM3, RS-232".
            default:
                connection = {true, connection.port, port + ", RS-232"};
                break;
        }
    } else {
        const int32_t protocol = Number(entry.Get(RegistryValues::ScaleVersion))
                                     .value_or(RegistryDefaults::ScaleVersion);
        connection = protocol == 0 ? Connection{true, connection.port, port + ", single-cable"}
                                   : Connection{false, connection.port, "IBM USB"};
    }
    return connection;
}

// One check of one device, good for a single call of Check, because Finish moves the report out.
// The observer is kept by reference and must outlive the run; its callbacks are optional and
// tested before use.
class Run {
  public:
    Run(const DeviceRef& device, const CheckOptions& options, const CheckObserver& observer)
        : options_(options), observer_(observer) {
        report_.name = device.name;
        report_.deviceClass = device.deviceClass;
        report_.tracePath = platform::DefaultLogPath();
        // The trace is measured before anything is opened, so the lines shown later are those
        // written from here on.
        traceStart_ = TraceSize(report_.tracePath);
    }

    DeviceReport Check(ServiceObjectOpener& opener) {
        // An empty class is how FindDevice says that no entry has this name.
        if (report_.deviceClass.empty()) {
            if (observer_.deviceStarted) {
                observer_.deviceStarted(report_);
            }
            EntryMissing();
            return Finish();
        }
        // A blank entry is made first because the loaded one is needed after the try block.
        DeviceEntry entry(report_.deviceClass, report_.name);
        try {
            entry = LoadDeviceEntry(report_.deviceClass, report_.name);
        } catch (const BelvaError& error) {
            Step({"entry", false, {}, {}, 0, error.what()});
            Fail("the device entry could not be read: " + std::string(error.what()),
                 "check that this user may read the configuration");
            return Finish();
        }
        report_.progId = entry.ProgId();
        const Connection connection = ConnectionOf(entry);
        report_.connection = connection.text;
        if (observer_.deviceStarted) {
            observer_.deviceStarted(report_);
        }
        // EntryComplete has to come first: it refuses a serial entry without a port number, and
        // PortUsable uses that number without testing it.
        if (!EntryComplete(entry, connection) || !PortUsable(connection)) {
            return Finish();
        }
        RunObject(opener, entry);
        return Finish();
    }

  private:
    // Records a step before the observer sees it, then gives the observer its idle call, so a
    // caller can do its own work between steps as well as during the live reading.
    void Step(StepResult step) {
        report_.steps.push_back(step);
        if (observer_.step) {
            observer_.step(report_.steps.back());
        }
        if (observer_.idle) {
            observer_.idle();
        }
    }

    void Fail(const std::string& cause, const std::string& fix) {
        // The first cause stays. Later failures are often consequences of it, and the verdict
        // should name what to mend first.
        if (report_.cause.empty()) {
            report_.cause = cause;
            report_.fix = fix;
        }
    }

    DeviceReport Finish() {
        // Both the cause and the steps count: a failed checkhealth, release or close records no
        // cause of its own, yet must still fail the check.
        bool ok = report_.cause.empty();
        for (const StepResult& step : report_.steps) {
            // The statistics are shown but do not decide: a single-cable
            // scanner answers no statistics request at all.
            if (!step.ok && step.step != "statistics") {
                ok = false;
            }
        }
        report_.ok = ok;
        if (!ok) {
            report_.traceLines = TraceLinesSince(report_.tracePath, traceStart_);
        }
        return std::move(report_);
    }

    void EntryMissing() {
        std::vector<std::string> names;
        // The existing entries are listed so that a misspelt name can be seen in the message.
        for (const DeviceRef& device : AllDevices()) {
            names.push_back(device.deviceClass + " \"" + device.name + "\"");
        }
        Step({"entry", false, {}, {}, 0, "no entry"});
        Fail("there is no scanner or scale entry named \"" + report_.name + "\"" +
                 (names.empty() ? "; there are no device entries at all"
                                : "; the entries are: " + Join(names, ", ")),
             "write the entry: quorvan-setup add " + report_.name +
                 " --port N (a scanner), or quorvan-setup entry Scale " + report_.name +
                 " --progid " + ProgIds::Scale + " \"Scale Version=0\" \"Serial Port=N\"");
    }

    // Gathers everything that is missing before it reports, so that one command mends the whole
    // entry. If the ProgID and the port are both absent, the cause joins the two with "and", and
    // the command carries --progid followed by the port assignment.
    bool EntryComplete(const DeviceEntry& entry, const Connection& connection) {
        std::vector<std::string> missing;
        std::vector<std::string> assignments;
        const bool scanner = entry.DeviceClass() == RegistryKeys::Scanner;
        const std::string command =
            "quorvan-setup entry " + entry.DeviceClass() + " " + report_.name;
        std::string progIdPart;
        if (entry.ProgId().empty()) {
            missing.push_back("the ProgID (the entry's default value)");
            progIdPart = std::string(" --progid ") + (scanner ? ProgIds::Scanner : ProgIds::Scale);
        }
        if (scanner && !entry.Get(RegistryValues::Model)) {
            missing.push_back(std::string("\"") + RegistryValues::Model + "\"");
            assignments.push_back(std::string("\"") + RegistryValues::Model + "=<model>\"");
        }
        // USB connections may leave the port out, as the device is not reached through a
        // configured COM number.
        if (connection.serial && !connection.port) {
            missing.push_back(std::string("\"") + RegistryValues::SerialPort +
                              "\" (a number, n of COM n)");
            assignments.push_back(std::string("\"") + RegistryValues::SerialPort + "=<n>\"");
        }
        if (missing.empty()) {
            Step({"entry", true, {}, {}, 0, entry.KeyPath()});
            return true;
        }
        Step({"entry", false, {}, {}, 0, "incomplete"});
        Fail("the entry " + entry.KeyPath() + " lacks " + Join(missing, " and "),
             "add the missing values: " + command + progIdPart +
                 (assignments.empty() ? "" : " " + Join(assignments, " ")));
        return false;
    }

    // Decides whether a serial port is there and may be opened, before the object tries it. It
    // also sets portPath, portNumber_ and portUnlisted_, which RunObject and PortMissing use
    // later. For other connections portPath stays empty, and with it the search for programs
    // holding the port is skipped.
    bool PortUsable(const Connection& connection) {
        if (!connection.serial) {
            return true;  // found at enabling
        }
        const int32_t n = *connection.port;
        portNumber_ = n;
        const std::string name = "COM" + std::to_string(n);
        // A number outside 1 to 127, such as 0 or 128, gets an empty path, which is reported below
        // as a port that does not exist.
        report_.portPath = n >= 1 && n <= kMaxPort ? platform::SerialPortPath(n) : "";
        std::vector<std::string> ports = platform::SerialPortNames();
        // Sorting by the number after "COM" puts COM2 before COM10, where plain text order would
        // not. It also brings equal names together, which the removal of duplicates below needs.
        // The names must begin with a prefix of three characters.
        std::sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
            return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
        });
        ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
        const platform::DeviceNodeAccess node = platform::InspectDeviceNode(report_.portPath);
        const bool listed = std::find(ports.begin(), ports.end(), name) != ports.end();
        // Linux: listed and its node there; Windows: listed, or a DOS device name.
        const bool present = node.known ? listed && node.exists : listed || node.exists;
        if (!report_.portPath.empty() && !present && !node.known) {
            // Windows does not list every port (Wine's, some drivers'): the
            // port is tried at enabling, and a failure there is told as a
            // missing port.
            portUnlisted_ = true;
            Step({"port", true, {}, {}, 0, name + " (not in the system's port list)"});
            return true;
        }
        if (report_.portPath.empty() || !present) {
            Step({"port", false, {}, {}, 0, name + " does not exist"});
            PortMissing(ports);
            return false;
        }
        // Three situations need different fixes: the session has the group but the node denies it
        // access, the user was added to the group but the session is older, or the user is not a
        // member at all.
        if (node.known && !node.readWrite) {
            std::string where = name + " (" + node.node + ") belongs to the group " + node.group;
            std::string cause;
            std::string fix;
            if (node.userInGroup) {
                cause = where + ", which this user (" + node.user +
                        ") has, but it gives the group no read and write access";
                fix = "give the group read and write access to " + node.node +
                      " (the package's udev rule does so for the devices it knows; replug the "
                      "device or run sudo udevadm trigger)";
            } else if (node.groupListed) {
                cause = where + "; the user " + node.user +
                        " is a member, but this login session does not have the group yet";
                fix = "log in again (or start a new session) so that the group takes effect";
            } else {
                cause = where + "; the user " + node.user + " is not in that group";
                fix = "sudo adduser " + node.user + " " + node.group + ", then log in again";
            }
            Step({"port", false, {}, {}, 0, "no permission to open " + node.node});
            Fail("no permission: " + cause, fix);
            return false;
        }
        Step({"port", true, {}, {}, 0, name + (node.known ? " (" + node.node + ")" : "")});
        return true;
    }

    // Reports the port in portNumber_ as absent and lists the others, so PortUsable must have run
    // before. It is called from there, and again after a failed enabling when the system had not
    // listed the port.
    void PortMissing(const std::vector<std::string>& ports) {
        const std::string name = "COM" + std::to_string(portNumber_);
        const std::vector<int32_t> usb = platform::ListUsbVirtualComPorts(kMaxPort);
        std::vector<std::string> shown;
        for (const std::string& port : ports) {
            // The number after "COM" is compared with the USB port numbers, so COM4 becomes "COM4
            // (USB)" when 4 is among them.
            const bool isUsb =
                std::find(usb.begin(), usb.end(), std::atoi(port.c_str() + 3)) != usb.end();
            shown.push_back(port + (isUsb ? " (USB)" : ""));
        }
        Fail(name + " does not exist on this machine" +
                 (report_.portPath.empty() ? "" : " (" + report_.portPath + ")") +
                 "; the ports are: " + (shown.empty() ? "none" : Join(shown, ", ")),
             "plug the device in and switch it on; if it is on another port, write that "
             "port into the entry: quorvan-setup entry " +
                 report_.deviceClass + " " + report_.name + " \"Serial Port=<n>\"" +
                 (usb.empty() ? "" : " (a USB device is one of the ports marked USB)"));
    }

    // One call of the object, timed and recorded; true when it succeeded.
    template <class Call>
    bool Record(const std::string& name, CheckedDevice& device, Call call,
                const std::function<std::string(int32_t)>& detail = {}) {
        const auto start = Clock::now();
        const int32_t rc = call();
        // The extended code is read right after the call and before detail runs, since detail may
        // call the object again, as the health check's does to fetch its text, and the code
        // belongs to the latest call.
        StepResult step{name,
                        rc == OPOS_SUCCESS,
                        rc,
                        device.ResultCodeExtended(),
                        MillisecondsSince(start),
                        ResultInWords(rc)};
        if (detail) {
            step.detail += "; " + detail(rc);
        }
        Step(step);
        return step.ok;
    }

    // Names the processes that have the port open, or gives an empty text when the system reports
    // none. Callers skip it when there is no port path.
    std::string Holders() const {
        std::vector<std::string> holders;
        for (const auto& process : platform::ProcessesUsingFile(report_.portPath)) {
            holders.push_back("process " + std::to_string(process.pid) + " (" + process.name + ")");
        }
        return Join(holders, ", ");
    }

    // Drives the object through its life and undoes only what was reached: nothing after a refused
    // open, close after a refused claim, release and close once the claim succeeded. The object
    // itself is destroyed on return.
    void RunObject(ServiceObjectOpener& opener, const DeviceEntry& entry) {
        std::string why;
        std::string fix;
        auto start = Clock::now();
        std::unique_ptr<CheckedDevice> device =
            opener.Create(report_.deviceClass, report_.progId, why, fix);
        Step({"create",
              device != nullptr,
              {},
              {},
              MillisecondsSince(start),
              device ? report_.progId : why});
        if (!device) {
            // The opener does not know the entry's name and writes "<name>" in its advice; here it
            // becomes the real one, so the command can be used as shown.
            Fail("the service object \"" + report_.progId + "\" could not be created: " + why,
                 Replace(fix, "<name>", report_.name));
            return;
        }
        if (!Record("open", *device,
                    [&] { return device->Open(report_.deviceClass, report_.name); })) {
            Fail("the service object refused to open the entry " + entry.KeyPath(),
                 "check the entry's values (quorvan-setup show " + report_.deviceClass + " " +
                     report_.name + ") against the trace below");
            return;
        }
        if (!Record("claim", *device, [&] { return device->Claim(options_.claimTimeoutMs); })) {
            // Only a serial device has a path to look up; for the others the message says that the
            // system does not tell which application it is.
            const std::string holders = report_.portPath.empty() ? "" : Holders();
            Fail("claimed by another application" +
                     (holders.empty() ? std::string(" (the system does not tell which)")
                                      : ": " + holders + " holds the port") +
                     "; the check does not take a device from an application",
                 "run the check again when that application has released the device (or close "
                 "it)");
            Record("close", *device, [&] { return device->Close(); });
            return;
        }
        // After enabling, the remaining steps run whatever the health check returned, since a
        // device may still deliver data and that helps to find the trouble.
        if (Record("enable", *device, [&] { return device->Enable(); })) {
            Record(
                "checkhealth", *device, [&] { return device->CheckHealthInternal(); },
                [&](int32_t) { return device->CheckHealthText(); });
            Live(*device, entry);
            // The document is filled by the call before the detail function measures it; both
            // capture the same variable.
            std::string document;
            Record(
                "statistics", *device, [&] { return device->RetrieveStatistics(document); },
                [&](int32_t rc) {
                    return rc == OPOS_SUCCESS ? std::to_string(document.size()) + " characters"
                                              : std::string("not counted in the result");
                });
        } else {
            const std::string holders = report_.portPath.empty() ? "" : Holders();
            // The most certain explanation comes first: a named program holding the port, then a
            // port the system never listed, and only then the general advice about cable, power
            // and protocol.
            if (!holders.empty()) {
                Fail("the port " + report_.portPath + " is in use by " + holders,
                     "close that program, or give this device a port of its own");
            } else if (portUnlisted_) {
                PortMissing(platform::SerialPortNames());
            } else {
                Fail("the device could not be enabled (" + report_.connection + ")",
                     "check the cable and the power, and that the entry's protocol and model "
                     "match the device; the trace below says more");
            }
        }
        // These also run after a failed enabling, because the claim still holds and other
        // applications could not use the device until it is released.
        Record("release", *device, [&] { return device->Release(); });
        Record("close", *device, [&] { return device->Close(); });
    }

    void Live(CheckedDevice& device, const DeviceEntry& entry) {
        // With zero or fewer seconds there is no live step, so silence does not count against the
        // device.
        if (options_.seconds <= 0) {
            return;
        }
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(options_.seconds);
        const bool scanner = report_.deviceClass == RegistryKeys::Scanner;
        auto nextWeight = start;
        while (Clock::now() < end) {
            if (!scanner && Clock::now() >= nextWeight) {
                // The next read is set from the schedule, not from the current time, so reads fall
                // due at 0, 1, 2 seconds and so on, and a slow one does not shift those after it.
                nextWeight += std::chrono::seconds(1);
                int32_t weight = 0;
                const int32_t rc = device.ReadWeight(weight, 1000);
                LiveEvent event;
                event.kind =
                    rc == OPOS_SUCCESS ? LiveEvent::Kind::kWeight : LiveEvent::Kind::kWeightFailed;
                event.weight = weight;
                event.resultCode = rc;
                // The condition picks the counter itself, so exactly one of the two is raised.
                ++(rc == OPOS_SUCCESS ? report_.weights : report_.weightsFailed);
                if (observer_.live) {
                    observer_.live(event);
                }
            }
            // A scanner waits towards the end of the period, a scale towards its next read if that
            // is sooner. The limits turn 650 ms into 100 ms, so that idle is called regularly, and
            // a time already past into 1 ms, so that messages are still pumped.
            const auto wait = std::min(end, scanner ? end : nextWeight) - Clock::now();
            device.Pump(std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(wait),
                                   std::chrono::milliseconds(1), std::chrono::milliseconds(100)));
            if (observer_.idle) {
                observer_.idle();
            }
            for (const ScanSeen& scan : device.TakeScans()) {
                ++report_.scans;
                // The kind is not set here, so the default of LiveEvent has to stand for a scan.
                LiveEvent event;
                event.label = scan.label;
                event.type = scan.type;
                if (observer_.live) {
                    observer_.live(event);
                }
            }
        }
        // One scan or one weight is enough. Reads that failed do not count as a sign of life,
        // though the step's text gives their number.
        const bool heard = scanner ? report_.scans > 0 : report_.weights > 0;
        const std::string seen = scanner ? std::to_string(report_.scans) + " scans"
                                         : std::to_string(report_.weights) + " weights, " +
                                               std::to_string(report_.weightsFailed) +
                                               " reads without a weight";
        Step({"live",
              heard,
              {},
              {},
              MillisecondsSince(start),
              seen + " in " + std::to_string(options_.seconds) + " s"});
        if (!heard) {
            // Shows the values as the entry holds them, with "(not set)" where a default was used,
            // so that a wrong protocol or model can be recognised.
            const std::string protocol =
                scanner ? std::string(RegistryValues::ScannerVersion) + "=" +
                              entry.Get(RegistryValues::ScannerVersion).value_or("(not set)") +
                              ", " + RegistryValues::Model + "=" +
                              entry.Get(RegistryValues::Model).value_or("(not set)")
                        : std::string(RegistryValues::ScaleVersion) + "=" +
                              entry.Get(RegistryValues::ScaleVersion).value_or("(not set)");
            Fail("the device was silent: " +
                     std::string(scanner ? "no scan arrived" : "no weight was answered") + " in " +
                     std::to_string(options_.seconds) + " s (" + report_.connection + ")",
                 std::string(scanner ? "scan a label during the check; " : "") +
                     "check the cable and the power, and that the entry's protocol and model (" +
                     protocol + ") match the device");
        }
    }

    CheckOptions options_;
    const CheckObserver& observer_;
    DeviceReport report_;
    std::streamoff traceStart_ = 0;
    // Set by PortUsable for serial connections and read by PortMissing.
    int32_t portNumber_ = 0;
    bool portUnlisted_ = false;  // Windows: a port the system does not list
};

}  // namespace

// Lists scanners first, then scales, each under the class it was found in; the same name in both
// classes gives two devices.
std::vector<DeviceRef> AllDevices() {
    std::vector<DeviceRef> devices;
    for (const char* deviceClass : {RegistryKeys::Scanner, RegistryKeys::Scale}) {
        for (const std::string& name : DeviceEntryNames(deviceClass)) {
            devices.push_back({deviceClass, name});
        }
    }
    return devices;
}

// A scanner wins when a scale has the same name. If neither exists, the empty class makes Check
// report the missing entry.
DeviceRef FindDevice(const std::string& name) {
    for (const char* deviceClass : {RegistryKeys::Scanner, RegistryKeys::Scale}) {
        if (DeviceEntryExists(deviceClass, name)) {
            return {deviceClass, name};
        }
    }
    return {"", name};
}

// Each call gets a fresh Run, so nothing carries over from one device to the next; the opener can
// be shared between them.
DeviceReport CheckDevice(const DeviceRef& device, ServiceObjectOpener& opener,
                         const CheckOptions& options, const CheckObserver& observer) {
    return Run(device, options, observer).Check(opener);
}

}  // namespace check
