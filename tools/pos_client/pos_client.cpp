// quorvan-pos-client: a small point-of-sale application on libquorvanso. It
// uses only the library's public interface (api/, core/opos_numbers.h), the
// way an application or its OPOS control layer would:
//
//   create the scanner by ProgID, OpenService the device entry, ClaimDevice,
//   DeviceEnabled = 1, DataEventEnabled = 1; then pump the apartment from a
//   poll loop and, at each data event, print ScanData / ScanDataLabel /
//   ScanDataType and set DataEventEnabled again; at the end print the
//   statistics, then ReleaseDevice and CloseService.
//
// Run with --help for the options. With --stdin it takes commands on its
// standard input ("release" or end of input ends it), so a test can run it as
// the second application that holds the claim on a device.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/quorvanso.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string progId = "Quorvan.Opos.Scanner";
    std::string deviceName = "QuorvanScanner";
    long scans = 0;  // 0: until stopped
    int32_t claimTimeout = 1000;
    long idleTimeoutMs = 0;  // 0: no limit
    bool decode = true;
    bool enable = true;
    bool statistics = true;
    bool commandsOnStdin = false;
};

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* ResultName(int32_t code) {
    switch (code) {
        case OPOS_SUCCESS: return "OPOS_SUCCESS";
        case OPOS_E_CLOSED: return "OPOS_E_CLOSED";
        case OPOS_E_CLAIMED: return "OPOS_E_CLAIMED";
        case OPOS_E_NOTCLAIMED: return "OPOS_E_NOTCLAIMED";
        case OPOS_E_NOSERVICE: return "OPOS_E_NOSERVICE";
        case OPOS_E_DISABLED: return "OPOS_E_DISABLED";
        case OPOS_E_ILLEGAL: return "OPOS_E_ILLEGAL";
        case OPOS_E_NOHARDWARE: return "OPOS_E_NOHARDWARE";
        case OPOS_E_OFFLINE: return "OPOS_E_OFFLINE";
        case OPOS_E_FAILURE: return "OPOS_E_FAILURE";
        case OPOS_E_TIMEOUT: return "OPOS_E_TIMEOUT";
        case OPOS_E_BUSY: return "OPOS_E_BUSY";
        case OPOS_ORS_NOPORT: return "OPOS_ORS_NOPORT";
        case OPOS_ORS_CONFIG: return "OPOS_ORS_CONFIG";
        default: return "";
    }
}

const char* SymbologyName(int32_t type) {
    switch (type) {
        case SCAN_SDT_UNKNOWN: return "unknown";
        case SCAN_SDT_UPCA: return "UPC-A";
        case SCAN_SDT_UPCE: return "UPC-E";
        case SCAN_SDT_EAN8: return "EAN-8";
        case SCAN_SDT_EAN13: return "EAN-13";
        case SCAN_SDT_ITF: return "Interleaved 2 of 5";
        case SCAN_SDT_Codabar: return "Codabar";
        case SCAN_SDT_Code39: return "Code 39";
        case SCAN_SDT_Code93: return "Code 93";
        case SCAN_SDT_Code128: return "Code 128";
        case SCAN_SDT_UPCA_S: return "UPC-A with supplement";
        case SCAN_SDT_UPCE_S: return "UPC-E with supplement";
        case SCAN_SDT_UPCD1: return "UPC-D1";
        case SCAN_SDT_UPCD2: return "UPC-D2";
        case SCAN_SDT_UPCD3: return "UPC-D3";
        case SCAN_SDT_UPCD4: return "UPC-D4";
        case SCAN_SDT_UPCD5: return "UPC-D5";
        case SCAN_SDT_EAN8_S: return "EAN-8 with supplement";
        case SCAN_SDT_EAN13_S: return "EAN-13 with supplement";
        case SCAN_SDT_EAN128: return "EAN-128";
        case SCAN_SDT_PDF417: return "PDF417";
        case SCAN_SDT_QRCODE: return "QR Code";
        case SCAN_SDT_OTHER: return "other";
        default: return "?";
    }
}

// Bytes as text a terminal shows: control bytes and bytes above 0x7E as \xHH.
std::string Printable(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

// An XML document with one element per line, indented by depth, for people.
// Text stays with its element ("<Name>GoodScanCount</Name>").
std::string Indented(const std::string& xml) {
    std::string out;
    int depth = 0;
    enum class Last { kNone, kOpen, kText, kOther } last = Last::kNone;
    auto newLine = [&] {
        if (!out.empty()) {
            out += '\n';
        }
        out.append(static_cast<std::size_t>(2 * depth), ' ');
    };
    for (std::size_t at = 0; at < xml.size();) {
        const std::size_t open = xml.find('<', at);
        if (open != at) {
            out += xml.substr(at, open - at);
            last = Last::kText;
            if (open == std::string::npos) {
                break;
            }
        }
        const std::size_t close = xml.find('>', open);
        if (close == std::string::npos) {
            out += xml.substr(open);
            break;
        }
        const std::string tag = xml.substr(open, close - open + 1);
        at = close + 1;
        if (tag.compare(0, 2, "</") == 0) {
            depth = depth > 0 ? depth - 1 : 0;
            if (last != Last::kText && last != Last::kOpen) {
                newLine();
            }
            out += tag;
            last = Last::kOther;
        } else if (tag.compare(0, 2, "<?") == 0 || tag.compare(tag.size() - 2, 2, "/>") == 0) {
            newLine();
            out += tag;
            last = Last::kOther;
        } else {
            newLine();
            out += tag;
            ++depth;
            last = Last::kOpen;
        }
    }
    return out;
}

// SIGINT and SIGTERM end the loop through a pipe the loop polls.
int g_SignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    const ssize_t ignored = write(g_SignalPipe[1], &byte, 1);
    (void)ignored;
}

// The application's side of the events. Runs on the main thread, inside
// quorvanso::PumpPending.
class Application : public IOposEventSink {
  public:
    explicit Application(const Options& options) : options_(options) {}

    void Attach(IBelvaScanner* scanner) { scanner_ = scanner; }
    long Scans() const { return scans_; }
    bool Done() const { return options_.scans > 0 && scans_ >= options_.scans; }
    Clock::time_point LastActivity() const { return lastActivity_; }
    void Touch() { lastActivity_ = Clock::now(); }

    bool SOData(int32_t Status) override {
        ++scans_;
        Touch();
        const std::string data = scanner_->GetPropertyString(PIDXScan_ScanData);
        const std::string label = scanner_->GetPropertyString(PIDXScan_ScanDataLabel);
        const int32_t type = scanner_->GetPropertyNumber(PIDXScan_ScanDataType);
        const int32_t queued = scanner_->GetPropertyNumber(PIDX_DataCount);
        Print("scan %-4ld %-22s type %3d  label \"%s\"  data \"%s\"%s", scans_,
              SymbologyName(type), static_cast<int>(type), Printable(label).c_str(),
              Printable(data).c_str(),
              queued > 0 ? ("  (" + std::to_string(queued) + " more waiting)").c_str() : "");
        (void)Status;
        // The next data event is held back until the application asks for it.
        if (!Done()) {
            scanner_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        }
        return true;
    }

    bool SODirectIO(int32_t EventNumber, int32_t& pData, std::string& pString) override {
        Print("direct I/O event %d: data %d, text \"%s\"", static_cast<int>(EventNumber),
              static_cast<int>(pData), Printable(pString).c_str());
        return true;
    }

    bool SOError(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                 int32_t& pErrorResponse) override {
        Print("error event: ResultCode %d %s, extended %d, locus %d", static_cast<int>(ResultCode),
              ResultName(ResultCode), static_cast<int>(ResultCodeExtended),
              static_cast<int>(ErrorLocus));
        pErrorResponse = OPOS_ER_CLEAR;
        return true;
    }

    bool SOStatusUpdate(int32_t Data) override {
        Print("status update: %d", static_cast<int>(Data));
        return true;
    }

    bool SOOutputComplete(int32_t OutputID) override {
        Print("output complete: %d", static_cast<int>(OutputID));
        return true;
    }

  private:
    const Options& options_;
    IBelvaScanner* scanner_ = nullptr;
    long scans_ = 0;
    Clock::time_point lastActivity_ = Clock::now();
};

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [options]\n"
                 "  --device NAME         the device entry (ServiceOPOS\\Scanner\\NAME) to open\n"
                 "                        (default QuorvanScanner)\n"
                 "  --progid ID           the service object's ProgID (default Quorvan.Opos.Scanner)\n"
                 "  --scans N             end after N data events (default: until Ctrl+C)\n"
                 "  --idle-timeout MS     end when no scan has come for MS milliseconds\n"
                 "  --claim-timeout MS    ClaimDevice's Timeout (default 1000; -1 waits without limit)\n"
                 "  --no-decode           DecodeData off (no ScanDataLabel, ScanDataType 0)\n"
                 "  --no-enable           claim only: do not enable the device\n"
                 "  --no-stats            do not print the statistics at the end\n"
                 "  --stdin               take commands on standard input: \"release\" (or the end\n"
                 "                        of the input) releases the device and ends\n"
                 "The registry file is $QUORVAN_REGISTRY_FILE, the trace $QUORVAN_LOG_FILE.\n",
                 program);
    return 2;
}

bool ParseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long number = 0;
        if (option == "--no-decode") {
            options.decode = false;
        } else if (option == "--no-enable") {
            options.enable = false;
        } else if (option == "--no-stats") {
            options.statistics = false;
        } else if (option == "--stdin") {
            options.commandsOnStdin = true;
        } else if (value == nullptr) {
            return false;
        } else if (option == "--device") {
            options.deviceName = argv[++i];
        } else if (option == "--progid") {
            options.progId = argv[++i];
        } else if (option == "--scans" && ParseNumber(value, number) && number >= 0) {
            options.scans = number;
            ++i;
        } else if (option == "--idle-timeout" && ParseNumber(value, number) && number >= 0) {
            options.idleTimeoutMs = number;
            ++i;
        } else if (option == "--claim-timeout" && ParseNumber(value, number) && number >= -1) {
            options.claimTimeout = static_cast<int32_t>(number);
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

// Reads what is on standard input; false when the application is told to end
// ("release", or the end of the input).
bool ReadCommands(std::string& pending) {
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        return n < 0 && errno == EINTR;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == "release" || line == "quit") {
            return false;
        }
        if (!line.empty()) {
            Print("unknown command \"%s\" (\"release\" ends)", line.c_str());
        }
    }
    return true;
}

// Pumps the apartment until the application is done, blocking in poll while
// nothing happens.
void RunLoop(const Options& options, Application& application) {
    std::string pending;
    for (;;) {
        if (application.Done()) {
            return;
        }
        int timeoutMs = -1;
        if (options.idleTimeoutMs > 0) {
            const auto idleFor = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - application.LastActivity());
            const long left = options.idleTimeoutMs - static_cast<long>(idleFor.count());
            if (left <= 0) {
                Print("no scan for %ld ms; ending", options.idleTimeoutMs);
                return;
            }
            timeoutMs = static_cast<int>(left);
        }
        pollfd fds[3] = {{quorvanso::ApartmentFd(), POLLIN, 0}, {g_SignalPipe[0], POLLIN, 0},
                         {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = options.commandsOnStdin ? 3 : 2;
        if (poll(fds, count, timeoutMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Print("poll failed: %s", std::strerror(errno));
            return;
        }
        if (fds[0].revents != 0) {
            quorvanso::PumpPending();
        }
        if (fds[1].revents != 0) {
            Print("interrupted; ending");
            return;
        }
        if (count == 3 && fds[2].revents != 0 && !ReadCommands(pending)) {
            return;
        }
    }
}

// Calls an OPOS method and prints its result; true on success.
bool Report(const char* what, int32_t result) {
    Print("%-28s %d %s", what, static_cast<int>(result), ResultName(result));
    return result == OPOS_SUCCESS;
}

// SetPropertyNumber has no result of its own; it is in ResultCode.
bool SetNumber(IBelvaScanner& scanner, const char* what, int32_t index, int32_t value) {
    scanner.SetPropertyNumber(index, value);
    return Report(what, scanner.GetPropertyNumber(PIDX_ResultCode));
}

int Run(const Options& options) {
    std::string why;
    std::unique_ptr<IBelvaScanner> scanner = quorvanso::CreateScanner(options.progId, &why);
    if (!scanner) {
        Print("cannot create \"%s\": %s", options.progId.c_str(), why.c_str());
        return 1;
    }
    Application application(options);
    application.Attach(scanner.get());

    if (!Report("OpenService", scanner->OpenService("Scanner", options.deviceName, &application))) {
        Print("OpenResult %d", static_cast<int>(scanner->GetOpenResult()));
        return 1;
    }
    Print("device: %s", scanner->GetPropertyString(PIDX_DeviceDescription).c_str());
    Print("service object: %s, version %d",
          scanner->GetPropertyString(PIDX_ServiceObjectDescription).c_str(),
          static_cast<int>(scanner->GetPropertyNumber(PIDX_ServiceObjectVersion)));

    int exitCode = 0;
    const std::string claim = "ClaimDevice(" + std::to_string(options.claimTimeout) + ")";
    if (!Report(claim.c_str(), scanner->ClaimDevice(options.claimTimeout))) {
        exitCode = 1;
    } else {
        Print("claimed");
        bool ready = true;
        if (options.enable) {
            ready = SetNumber(*scanner, "DecodeData", PIDXScan_DecodeData, options.decode) &&
                    SetNumber(*scanner, "DeviceEnabled", PIDX_DeviceEnabled, 1) &&
                    SetNumber(*scanner, "DataEventEnabled", PIDX_DataEventEnabled, 1);
        }
        if (!ready) {
            exitCode = 1;
        } else {
            if (options.scans > 0) {
                Print("waiting for %ld scans", options.scans);
            } else {
                Print("waiting for scans");
            }
            application.Touch();
            RunLoop(options, application);
            Print("%ld scans received", application.Scans());
            if (options.enable && options.statistics) {
                std::string statistics;
                if (Report("RetrieveStatistics", scanner->RetrieveStatistics(statistics))) {
                    Print("%s", Indented(statistics).c_str());
                }
            }
        }
        Report("ReleaseDevice", scanner->ReleaseDevice());
        Print("released");
    }
    Report("CloseService", scanner->CloseService());
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        return Usage(argv[0]);
    }
    if (pipe(g_SignalPipe) != 0) {
        std::perror("pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return Run(options);
}
