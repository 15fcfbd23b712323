// quorvan-devsim: a simulated scanner or scale to run by hand against the
// driver (or its demo), speaking the wire protocol of the chosen connection.
//
//   quorvan-devsim serial|pos-usb|single-cable|ibm-usb|ibm-usb-scale [options]
//
// single-cable is the whole unit: its scanner half and its scale half on one
// line. ibm-usb-scale is the IBM OEM USB scale of the simulated HID backend.
//
// It prints everything it sends and receives, with a time stamp, and runs the
// commands typed on standard input or read from a script ("help" lists them).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/hid.h"
#include "tools/devsim/ibm_usb_scanner.h"
#include "tools/devsim/scale_sim.h"
#include "tools/devsim/serial_line.h"
#include "tools/devsim/single_cable_scanner.h"
#include "tools/devsim/stx_scanner.h"
#include "tools/devsim/wire_format.h"

namespace {

using namespace std::chrono_literals;

// Taken for each whole line, because the command loop, the monitor's thread and the trace callback
// all print.
std::mutex g_PrintLock;

std::string Stamp() {
    const platform::LocalTime now = platform::LocalTimeNow();
    // "HH:MM:SS.mmm" takes 12 characters and the terminator, so 16 are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", now.hour, now.minute, now.second,
                  now.millisecond);
    return text;
}

void PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_PrintLock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Builds the complete line first and leaves the locking to PrintLine, so the lock is not held
// while the bytes are formatted. Bytes are shown twice, as hex and as printable text.
void Print(const devsim::TraceEvent& event) {
    std::string line = Stamp() + "  " + event.source + "  ";
    switch (event.kind) {
        case devsim::TraceEvent::Kind::kSent:
            line += ">> " + devsim::wire::Hex(event.bytes) + "  \"" +
                    devsim::wire::Printable(event.bytes) + "\"  " + event.text;
            break;
        case devsim::TraceEvent::Kind::kReceived:
            line += "<< " + devsim::wire::Hex(event.bytes) + "  \"" +
                    devsim::wire::Printable(event.bytes) + "\"" +
                    (event.text.empty() ? "" : "  " + event.text);
            break;
        case devsim::TraceEvent::Kind::kNote:
            line += "-- " + event.text;
            break;
    }
    PrintLine(line);
}

// \xHH, \n, \r, \t and \\ in typed text.
std::string Unescape(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char code = text[++i];
        // Here i stands on the x, and two more characters must follow. In \x41 it is 1 of 4
        // characters, 1 + 2 < 4, and the result is the one byte 41; in \x4 the test fails and the
        // result is the text x4.
        if (code == 'x' && i + 2 < text.size()) {
            const std::string hex = text.substr(i + 1, 2);
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            // strtol must have used both characters. For \x4G it stops after the 4, so the escape
            // is not taken and the text becomes x4G.
            if (hex.size() == 2 && end == hex.c_str() + 2) {
                bytes += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        // Any other character after a backslash stands for itself, which is also how a doubled
        // backslash gives a single one.
        bytes += code == 'n' ? '\n' : code == 'r' ? '\r' : code == 't' ? '\t' : code;
    }
    return bytes;
}

// Ends without a newline because PrintLine adds one. A new command needs its line here as well as
// its branch in Dispatch or ScaleCommand.
const char kHelp[] =
    "commands:\n"
    "  scan LABEL [SYMBOLOGY]        one scan (symbology default code128)\n"
    "  burst N [SYMBOLOGY] [PREFIX]  N scans of numbered labels PREFIX000001...\n"
    "  unplug | plug                 the device goes away / comes back\n"
    "  mgmt TEXT                     management message (serial: 01 TEXT 03; ibm-usb: a\n"
    "                                label report with TEXT, which must hold BLVR)\n"
    "  stats-record TEXT             the identification record answered to 'U'\n"
    "  send TEXT                     raw bytes (ibm-usb: one raw report)\n"
    "  pace on|off                   pace writes to 9600 baud (serial kinds)\n"
    "  show                          what the driver sent, and the device's state\n"
    "  symbologies                   the symbologies, their wire forms and ScanDataType\n"
    "  wait MS                       pause (for scripts)\n"
    "  wait-open [MS]                wait until the driver has the port (ibm-usb: the\n"
    "                                device) open; default up to 60000 ms\n"
    "  wait-closed [MS]              serial kinds: wait until the driver has closed it\n"
    "scale (single-cable, ibm-usb-scale):\n"
    "  weight N                      the weight shown, in thousandths of the unit\n"
    "  motion on|off                 in motion (no weight data)\n"
    "  over on|off                   over capacity\n"
    "  center on|off                 at centre of zero\n"
    "  kg on|off                     weighs in kilograms (else pounds)\n"
    "  digits 4|5                    weight digits: hundredths or thousandths\n"
    "  settle N                      the next N weight answers report motion\n"
    "  answer-delay MS               answer that much later\n"
    "  silent on|off                 answer nothing\n"
    "  scale-stats TEXT              single-cable: send 18 TEXT 03\n"
    "  two-byte on|off               ibm-usb-scale: two-byte statuses\n"
    "  request weight|kg|status|zero ibm-usb-scale: the monitor sends the request\n"
    "                                as the driver would\n"
    "  help | quit\n"
    "TEXT may hold \\xHH, \\n, \\r, \\t and \\\\.";

std::string SymbologyTable() {
    std::string text = "name       ScanDataType           serial  single-cable  ibm-usb suffix\n";
    for (const auto& row : devsim::Symbologies()) {
        char line[160];
        // The temporary strings behind these c_str() calls live until the end of the full
        // expression, so the pointers hold while snprintf runs. They must not be moved into const
        // char* variables beforehand. A row longer than the buffer would be cut, not overrun it.
        std::snprintf(line, sizeof line, "%-10s %3d %-18s %-7s %-13s %s\n", row.name,
                      row.scanDataType, row.oposName,
                      row.stxIdentifier != '\0' ? std::string(1, row.stxIdentifier).c_str() : "-",
                      row.hasSingleCable ? devsim::wire::Hex(std::string{static_cast<char>(row.t1),
                                                                         static_cast<char>(row.t2)})
                                               .c_str()
                                         : "-",
                      row.usbSuffix.empty() ? "-" : devsim::wire::Hex(row.usbSuffix).c_str());
        text += line;
    }
    text +=
        "serial 'm' (supplements): the label's length gives the type (9,12: 112; 11,14: 118; "
        "15,18: 111; 16,19: 119)";
    return text;
}

// The parsed command line. Options are not checked against the kind: one that the chosen device
// does not use is accepted and has no effect, such as --record with ibm-usb.
struct Settings {
    std::string kind;
    devsim::LineOptions line;
    bool pace = false;
    bool waitForAcks = false;
    bool onlyWhileEnabled = false;
    std::string record;
    std::string model;
    std::uint16_t vendorId = 0x04B3;
    // Tells a typed vendor ID from the default above. The IBM USB scale has a default of its own,
    // which must be replaced only when --vendor was given.
    bool vendorGiven = false;
    // In thousandths of the unit, so 1234 shows as 1.234.
    std::uint32_t weight = 1234;
    std::string script;
};

// Returns the exit code for a wrong command line, so that main can return the call itself;
// failures while running give 1.
int Usage() {
    std::fprintf(
        stderr,
        "usage: quorvan-devsim serial|pos-usb|single-cable|ibm-usb|ibm-usb-scale [options]\n"
        "  --com N              the driver's COM N (Linux: linked as <port dir>/COMN;\n"
        "                       with --device-port: the driver's side of the pair)\n"
        "  --port-dir DIR       Linux: where COMN is linked (default $QUORVAN_PORT_DIR,\n"
        "                       else /etc/quorvan/ports); without --com the program\n"
        "                       prints the pseudo-terminal to open\n"
        "  --device-port PATH   this port is the device's end (under Wine: \\\\.\\COMb of\n"
        "                       a pair whose COMa the driver opens)\n"
        "  --pair-script FILE   with --pair-state DIR: unplug/plug stop and start the\n"
        "                       Wine pair (tests/fixtures/wine-com-ports)\n"
        "  --pace               pace writes to 9600 baud\n"
        "  --wait-acks          serial: wait for the two ACKs of each frame\n"
        "  --only-enabled       single-cable, ibm-usb: scan only while enabled\n"
        "  --record TEXT        identification record (serial, pos-usb)\n"
        "  --model TEXT         ibm-usb: model name (chooses usage 4A00 or 4B00)\n"
        "  --vendor HEX         ibm-usb: vendor ID (default 04B3; ibm-usb-scale 5153)\n"
        "  --weight N           single-cable, ibm-usb-scale: the weight shown at start\n"
        "  --script FILE        run the commands of FILE, then end\n");
    return 2;
}

// Takes the kind from the first argument and the options after it, and returns false for an
// unknown kind, an unknown option or a value that is left out. Numbers are not checked: text that
// does not begin with a number is read as 0.
bool ParseArguments(int argc, char** argv, Settings& settings) {
    if (argc < 2) {
        return false;
    }
    settings.kind = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        // Options without a value are compared before this is tested, so --pace may come last,
        // while --com as the last argument is refused. Each branch that takes a value steps i past
        // it with ++i.
        const bool hasValue = i + 1 < argc;
        if (option == "--pace") {
            settings.pace = true;
        } else if (option == "--wait-acks") {
            settings.waitForAcks = true;
        } else if (option == "--only-enabled") {
            settings.onlyWhileEnabled = true;
        } else if (!hasValue) {
            return false;
        } else if (option == "--com") {
            settings.line.comNumber = std::atoi(argv[++i]);
        } else if (option == "--port-dir") {
            settings.line.portDirectory = argv[++i];
        } else if (option == "--device-port") {
            settings.line.devicePort = argv[++i];
        } else if (option == "--pair-script") {
            settings.line.pairScript = argv[++i];
        } else if (option == "--pair-state") {
            settings.line.pairState = argv[++i];
        } else if (option == "--record") {
            settings.record = argv[++i];
        } else if (option == "--model") {
            settings.model = argv[++i];
        } else if (option == "--vendor") {
            // Read as hexadecimal with or without 0x: 5153 gives 0x5153. The cast keeps the low 16
            // bits.
            settings.vendorId = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 16));
            settings.vendorGiven = true;
        } else if (option == "--weight") {
            settings.weight = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (option == "--script") {
            settings.script = argv[++i];
        } else {
            return false;
        }
    }
    // The kind is checked here once, so Session can treat any kind it does not compare by name as
    // "serial".
    return settings.kind == "serial" || settings.kind == "pos-usb" ||
           settings.kind == "single-cable" || settings.kind == "ibm-usb" ||
           settings.kind == "ibm-usb-scale";
}

// The IBM USB scanner lives in this process's simulated HID backend, where no
// other process can reach it. A monitor opens it as the driver would, prints
// each input report it reads and, after an unplug, opens it again once it is
// back (trying every 100 ms).
class UsbMonitor {
  public:
    explicit UsbMonitor(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
    // The thread may be waiting to retry or blocked in Read. The notification ends the first, and
    // Terminate is there to end the second. The lock is released before the join because Run takes
    // it again after its last Read; joining with it held would never end.
    ~UsbMonitor() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
            if (device_) {
                device_->Terminate();
            }
        }
        stopped_.notify_all();
        thread_.join();
    }

    // Writes one output report through the monitor's handle, as the driver
    // writes its requests; false while the device is not open.
    bool Write(const std::string& report) {
        // Holding the lock keeps Run from destroying the device during the write. Run does not
        // hold it while reading, so a request can go out while a Read is pending. A return of 0
        // from the device counts as success.
        std::lock_guard<std::mutex> guard(lock_);
        return device_ && device_->Write(report) == 0;
    }

  private:
    // Alternates between two states: trying to open the device with the lock held, and reading it
    // with the lock released. It leaves the outer loop only when stop_ is set, which is checked
    // before each attempt to open.
    void Run() {
        std::unique_lock<std::mutex> lock(lock_);
        while (!stop_) {
            device_ = platform::hid::CurrentBackend()->Open(path_).device;
            if (!device_) {
                // The wait gives up the lock, so Write and the destructor can get in between
                // attempts; the predicate ends the wait at once when stop_ is set.
                stopped_.wait_for(lock, 100ms, [this] { return stop_; });
                continue;
            }
            // The reference stays valid without the lock because only this thread opens or resets
            // device_.
            platform::hid::Device& device = *device_;
            lock.unlock();
            for (;;) {
                const auto result = device.Read();
                // Every status other than a report ends the reading, whether the device was
                // unplugged or the destructor called Terminate; stop_ tells the two apart below.
                if (result.status != platform::hid::ReadStatus::kReport) {
                    break;
                }
                PrintLine(Stamp() + "  monitor  << " + devsim::wire::Hex(result.report));
            }
            lock.lock();
            // Done under the lock, so that Write finds either a live device or none and answers
            // false.
            device_.reset();
            if (!stop_) {
                PrintLine(Stamp() + "  monitor  -- the device is gone; waiting for it");
            }
        }
    }

    const std::string path_;
    std::mutex lock_;  // guards device_ and stop_
    std::condition_variable stopped_;
    std::unique_ptr<platform::hid::Device> device_;
    bool stop_ = false;
    std::thread thread_;  // last: starts when everything else is ready
};

// Holds the simulated device of the chosen kind and runs the typed commands on it. Serial, pos-usb
// and ibm-usb have only scanner_, ibm-usb-scale only scale_, and single-cable both. The two USB
// kinds use hid_ and monitor_, the others line_. The command methods rely on these combinations
// when they use a pointer without testing it.
class Session {
  public:
    explicit Session(const Settings& settings) {
        // Captures nothing, so the devices can go on calling it after the constructor has
        // returned.
        const devsim::TraceSink trace = [](const devsim::TraceEvent& event) { Print(event); };
        if (settings.kind == "ibm-usb-scale") {
            // The order matters: the backend is installed first, the device is then created on it,
            // and the monitor comes last, because its thread starts at once and asks the current
            // backend for the device's path.
            hid_ = std::make_shared<sim::SimulatedHid>();
            platform::hid::InstallBackend(hid_);
            devsim::IbmUsbScaleOptions options;
            if (settings.vendorGiven) {
                options.vendorId = settings.vendorId;
            }
            options.scale.reading.weight = settings.weight;
            auto usb = std::make_unique<devsim::IbmUsbScale>(hid_, options, trace);
            monitor_ = std::make_unique<UsbMonitor>(usb->Path());
            // Gives the monitor up to 5 s to open the device, so that the first command normally
            // meets an open one. The result is not used: after a timeout the session starts all
            // the same.
            usb->WaitForDriverOpen(5s);
            // Taken before the move, which leaves usb empty. The concrete type is kept for calls
            // such as SetTwoByteStatus, while scale_ owns the object.
            usbScale_ = usb.get();
            scale_ = std::move(usb);
            PrintLine("IBM USB scale simulated in this process: " + scale_->Describe());
            PrintLine("(no other process can open it; a monitor reads it like the driver and");
            PrintLine(" sends the driver's requests with \"request\")");
            return;
        }
        if (settings.kind == "ibm-usb") {
            hid_ = std::make_shared<sim::SimulatedHid>();
            platform::hid::InstallBackend(hid_);
            devsim::IbmUsbOptions options;
            options.usage = devsim::UsageForModel(settings.model);
            // Set without a condition, unlike for the scale, because the default in Settings is
            // the one meant for this scanner.
            options.vendorId = settings.vendorId;
            options.scanOnlyWhileEnabled = settings.onlyWhileEnabled;
            auto usb = std::make_unique<devsim::IbmUsbScanner>(hid_, options, trace);
            monitor_ = std::make_unique<UsbMonitor>(usb->Path());
            usb->WaitForDriverOpen(5s);
            usbScanner_ = usb.get();
            scanner_ = std::move(usb);
            PrintLine("IBM USB scanner simulated in this process: " + scanner_->Describe());
            PrintLine("(no other process can open it; a monitor reads it like the driver)");
            return;
        }
        devsim::LineOptions lineOptions = settings.line;
        // A rate of 0 means unpaced; the "pace" command later switches between the same two
        // values.
        lineOptions.wireBaud = settings.pace ? 9600 : 0;
        line_ = std::make_shared<devsim::SerialLine>(lineOptions, trace);
        if (settings.kind == "single-cable") {
            devsim::SingleCableOptions options;
            options.scanOnlyWhileEnabled = settings.onlyWhileEnabled;
            // Both halves are built on the same line_, so the driver sees one port carrying
            // scanner and scale.
            auto unit = std::make_unique<devsim::SingleCableScanner>(line_, options);
            scanner_ = std::move(unit);
            devsim::ScaleOptions scaleOptions;
            scaleOptions.reading.weight = settings.weight;
            auto scale = std::make_unique<devsim::SingleCableScale>(line_, scaleOptions);
            singleCableScale_ = scale.get();
            scale_ = std::move(scale);
        } else {
            devsim::StxScannerOptions options;
            options.identificationRecord = settings.record;
            options.waitForAcks = settings.waitForAcks;
            // Typed as the common base of the two scanners so that stxScanner_ can point to
            // either; "stats-record" needs it.
            std::unique_ptr<devsim::StxScanner> stx;
            if (settings.kind == "pos-usb") {
                stx = std::make_unique<devsim::PosUsbScanner>(line_, options);
            } else {
                stx = std::make_unique<devsim::SerialScanner>(line_, options);
            }
            stxScanner_ = stx.get();
            scanner_ = std::move(stx);
        }
        // Only the kinds on a serial line get this far, and each of them has set scanner_; scale_
        // is set for single-cable alone.
        PrintLine(scanner_->Describe());
        if (scale_) {
            PrintLine(scale_->Describe());
        }
        PrintLine("the driver opens " + line_->DriverPath());
    }

    // The monitor goes first, while the device it reads and the backend still exist, and the
    // backend is taken out last. Left to the members' own destruction, the monitor's thread would
    // still be running after InstallBackend(nullptr) and could ask for a backend that had been
    // removed.
    ~Session() {
        monitor_.reset();
        scanner_.reset();
        scale_.reset();
        if (hid_) {
            platform::hid::InstallBackend(nullptr);
        }
    }

    // Runs one command line; false for "quit".
    bool Execute(const std::string& text) {
        // The first word is the command. The blanks after it are skipped and the remainder is kept
        // as typed, inner and trailing blanks included, since it may be raw text to send. For a
        // word alone, such as "help", rest stays empty.
        std::istringstream in(text);
        std::string command;
        in >> command;
        std::string rest;
        std::getline(in >> std::ws, rest);
        // A command that throws is reported and counts as carried out, so a script goes on with
        // its next line.
        try {
            return Dispatch(command, rest);
        } catch (const std::exception& error) {
            PrintLine("error: " + std::string(error.what()));
            return true;
        }
    }

  private:
    // Returns false only to end the session. The order of the tests is part of the logic: scale
    // commands come before the check for a scanner, because single-cable takes both sorts, and
    // below that check scanner_ is used without testing it.
    bool Dispatch(const std::string& command, const std::string& rest) {
        std::istringstream words(rest);
        // A line of blanks gives an empty command and is passed over like an empty line or a
        // comment.
        if (command.empty() || command[0] == '#') {
            return true;
        }
        if (command == "quit" || command == "exit") {
            return false;
        }
        if (command == "help") {
            PrintLine(kHelp);
            return true;
        }
        if (ScaleCommand(command, rest)) {
            return true;
        }
        // Without a scanner the device is the IBM USB scale, so usbScale_ and scale_ are both set
        // in this branch.
        if (!scanner_) {
            if (command == "send") {
                Report(usbScale_->SendRaw(Unescape(rest)), "send");
            } else if (command == "show") {
                PrintLine(scale_->Describe());
            } else if (command == "wait") {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
            } else if (command == "wait-open") {
                // In milliseconds: "wait-open 5000" waits up to 5 s, the bare command up to 60 s,
                // and text that is no number gives 0.
                const std::chrono::milliseconds limit(rest.empty() ? 60000
                                                                   : std::atoi(rest.c_str()));
                if (!usbScale_->WaitForDriverOpen(limit)) {
                    PrintLine("wait-open: not reached");
                }
            } else {
                PrintLine("\"" + command + "\" is not for a scale alone; \"help\" lists them");
            }
            return true;
        }
        if (command == "scan") {
            std::string label;
            // Keeps its default when no second word follows, because reading at the end of the
            // stream leaves the string untouched. The label is a single word, so a blank in it has
            // to be escaped: AB\x20C scans "AB C".
            std::string name = "code128";
            words >> label >> name;
            if (label.empty()) {
                PrintLine("usage: scan LABEL [SYMBOLOGY]");
                return true;
            }
            const auto symbology = Symbology(name);
            if (symbology) {
                Report(scanner_->Scan(Unescape(label), *symbology), "scan");
            }
        } else if (command == "burst") {
            // Stays 0 when the first word is no number, and then nothing is sent. The prefix is
            // the third word, so giving one means naming the symbology too: "burst 3 code128 T"
            // sends T000001 to T000003.
            std::size_t count = 0;
            std::string name = "code128";
            std::string prefix;
            words >> count >> name >> prefix;
            const auto symbology = Symbology(name);
            if (count != 0 && symbology) {
                const auto sent =
                    scanner_->Burst(devsim::NumberedLabels(count, prefix), *symbology);
                // The number sent can be smaller than the number asked for, so both are printed.
                PrintLine("burst: " + std::to_string(sent) + " of " + std::to_string(count) +
                          " scans sent");
            }
        } else if (command == "unplug") {
            scanner_->Unplug();
        } else if (command == "plug") {
            Report(scanner_->Plug(), "plug");
        } else if (command == "mgmt") {
            Report(scanner_->SendManagement(Unescape(rest)), "mgmt");
        } else if (command == "send") {
            Report(scanner_->SendRaw(Unescape(rest)), "send");
        } else if (command == "stats-record") {
            // Null for single-cable and ibm-usb, which are other types of scanner.
            if (stxScanner_ == nullptr) {
                PrintLine("only serial and pos-usb scanners answer statistics requests");
            } else {
                stxScanner_->SetIdentificationRecord(Unescape(rest));
            }
        } else if (command == "pace") {
            // An ibm-usb scanner has no serial line, and the command then does nothing. Any word
            // but "on" turns pacing off.
            if (line_) {
                line_->SetWireBaud(rest == "on" ? 9600 : 0);
            }
        } else if (command == "show") {
            const std::string received = scanner_->Received();
            PrintLine(scanner_->Status());
            if (scale_) {
                PrintLine(scale_->Status());
            }
            // The count covers everything received, but only the last 96 bytes are shown: with 100
            // bytes the hex starts at offset 4.
            PrintLine("  received " + std::to_string(received.size()) + " bytes: " +
                      devsim::wire::Hex(
                          received.substr(received.size() > 96 ? received.size() - 96 : 0)));
        } else if (command == "symbologies") {
            PrintLine(SymbologyTable());
        } else if (command == "wait") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
        } else if (command == "wait-open" || command == "wait-closed") {
            const bool open = command == "wait-open";
            const std::chrono::milliseconds limit(rest.empty() ? 60000 : std::atoi(rest.c_str()));
            bool reached = false;
            // A serial line can wait for either state. Without one the device is an ibm-usb
            // scanner, so usbScanner_ is set, and only the wait for opening is available.
            if (line_) {
                reached = line_->WaitForDriverOpen(open, limit);
            } else if (open) {
                reached = usbScanner_->WaitForDriverOpen(limit);
            } else {
                PrintLine("wait-closed: only for the serial kinds");
                return true;
            }
            if (!reached) {
                PrintLine(command + ": not reached within " + std::to_string(limit.count()) +
                          " ms");
            }
        } else {
            PrintLine("unknown command \"" + command + "\"; \"help\" lists them");
        }
        return true;
    }

    // The scale's commands; false when `command` is none of them.
    bool ScaleCommand(const std::string& command, const std::string& rest) {
        // A command must be both in this list and in the chain below. Left out of the list, it
        // would end in Dispatch as unknown; left out of the chain, it would be accepted and do
        // nothing.
        static const char* const kCommands[] = {"weight", "motion",      "over",     "center",
                                                "kg",     "digits",      "settle",   "answer-delay",
                                                "silent", "scale-stats", "two-byte", "request"};
        bool known = false;
        for (const char* name : kCommands) {
            known = known || command == name;
        }
        if (!known) {
            return false;
        }
        // Answers true although nothing was done, so that Dispatch does not go on to call the
        // command unknown as well.
        if (!scale_) {
            PrintLine("\"" + command + "\": this device has no scale");
            return true;
        }
        // Only the exact word counts; anything else, even "on" with a blank after it, means off.
        const bool on = rest == "on";
        if (command == "weight") {
            scale_->SetWeight(static_cast<std::uint32_t>(std::strtoul(rest.c_str(), nullptr, 10)));
        } else if (command == "motion") {
            scale_->SetMotion(on);
        } else if (command == "over") {
            scale_->SetOverCapacity(on);
        } else if (command == "center") {
            scale_->SetCenterOfZero(on);
        } else if (command == "kg") {
            scale_->SetKilograms(on);
        } else if (command == "digits") {
            scale_->SetDigits(static_cast<unsigned>(std::atoi(rest.c_str())));
        } else if (command == "settle") {
            scale_->SettleAfter(std::atoi(rest.c_str()));
        } else if (command == "answer-delay") {
            scale_->SetAnswerDelay(std::chrono::milliseconds(std::atoi(rest.c_str())));
        } else if (command == "silent") {
            scale_->SetSilent(on);
        } else if (command == "scale-stats") {
            // Null for the IBM USB scale, which takes every other command up to here but has no
            // such record to send.
            if (singleCableScale_ == nullptr) {
                PrintLine("scale-stats: only the single-cable unit");
            } else {
                Report(singleCableScale_->SendStatistics(Unescape(rest)), "scale-stats");
            }
        } else if (command == "two-byte") {
            if (usbScale_ == nullptr) {
                PrintLine("two-byte: only the IBM USB scale");
            } else {
                usbScale_->SetTwoByteStatus(on);
            }
        } else if (command == "request") {
            using devsim::wire::ScaleCommand;
            // ScaleCommand is the wire format's type here: the using-declaration hides this
            // method's own name inside the block. No word, "weight" or an unknown one asks for the
            // weight in pounds.
            const ScaleCommand request = rest == "kg"       ? ScaleCommand::kWeightKilograms
                                         : rest == "status" ? ScaleCommand::kStatus
                                         : rest == "zero"   ? ScaleCommand::kZero
                                                            : ScaleCommand::kWeightPounds;
            // Devices without a scale were turned away above, so this is where the single-cable
            // unit ends up; its requests come from the driver over the line.
            if (monitor_ == nullptr || usbScale_ == nullptr) {
                PrintLine("request: only the IBM USB scale (the driver sends the serial ones)");
            } else {
                // Goes through the monitor's open handle, so the scale gets the request the way it
                // would from a driver. While the device is not open the write fails and "not sent"
                // is printed.
                Report(monitor_->Write(devsim::wire::ScaleUsbRequest(request)), "request");
            }
        }
        return true;
    }

    // Prints the complaint itself, so callers only skip the command when the result is empty. The
    // type is written with devsim:: because this method hides the plain name within the class.
    std::optional<devsim::Symbology> Symbology(const std::string& name) {
        const auto symbology = devsim::SymbologyFromName(name);
        if (!symbology) {
            PrintLine("unknown symbology \"" + name + "\"; \"symbologies\" lists them");
        }
        return symbology;
    }

    // Speaks up only on failure.
    static void Report(bool done, const char* what) {
        if (!done) {
            PrintLine(std::string(what) + ": not sent");
        }
    }

    // Null for the kinds on a serial line, which is how the destructor knows whether a backend was
    // installed.
    std::shared_ptr<sim::SimulatedHid> hid_;
    std::shared_ptr<devsim::SerialLine> line_;
    std::unique_ptr<devsim::ScannerSim> scanner_;
    std::unique_ptr<devsim::ScaleSim> scale_;
    // This and the next three pointers own nothing: they point into scanner_ or scale_ and are
    // null when the device is of another type. Commands tied to one type test them, and they must
    // not be used once the owner has been reset.
    devsim::SingleCableScale* singleCableScale_ = nullptr;
    devsim::IbmUsbScale* usbScale_ = nullptr;
    devsim::StxScanner* stxScanner_ = nullptr;
    devsim::IbmUsbScanner* usbScanner_ = nullptr;
    std::unique_ptr<UsbMonitor> monitor_;
};

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ParseArguments(argc, argv, settings)) {
        return Usage();
    }
    try {
        // Built inside the try block because opening the line or creating the device may throw. It
        // comes before the script is opened, so an unreadable script is reported after the device
        // has started, and the return then takes it down through the destructor.
        Session session(settings);
        std::ifstream file;
        if (!settings.script.empty()) {
            file.open(settings.script);
            if (!file) {
                std::fprintf(stderr, "quorvan-devsim: cannot read %s\n", settings.script.c_str());
                return 1;
            }
        } else {
            PrintLine("type \"help\" for the commands");
        }
        // Typed commands and scripts go through the same loop; the end of either input ends the
        // program just as "quit" does.
        std::istream& in = settings.script.empty() ? std::cin : file;
        std::string line;
        while (std::getline(in, line)) {
            // A script with Windows line ends leaves a carriage return on each line; kept, it
            // would make "on" differ from the word the commands compare with.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Script commands are echoed so that the output shows which one caused what; typed
            // ones are on the terminal already.
            if (!settings.script.empty() && !line.empty() && line[0] != '#') {
                PrintLine("> " + line);
            }
            if (!session.Execute(line)) {
                break;
            }
        }
    } catch (const std::exception& error) {
        // Standard exceptions from a command are caught in Execute, so what arrives here comes
        // mainly from setting up the session.
        std::fprintf(stderr, "quorvan-devsim: %s\n", error.what());
        return 1;
    }
    return 0;
}
