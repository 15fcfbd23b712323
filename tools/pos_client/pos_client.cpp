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
// With --scale it drives a scale too (the scale of a single-cable unit shares
// the scanner's port): the same steps, and from the poll loop it reads
// weights (--weights N), synchronously (ReadWeight returns the weight) and
// asynchronously (the weight arrives as SOData's Status, a time-out as
// SOError), alternately unless --weight-mode says otherwise, while scans go
// on arriving.
//
// Run with --help for the options. With --stdin it takes commands on its
// standard input ("release" or end of input ends it), so a test can run it as
// the second application that holds the claim on a device.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/quorvanso.h"

namespace {

using Clock = std::chrono::steady_clock;

// With kAlternate the odd-numbered reads are synchronous and the even-numbered ones asynchronous.
enum class WeightMode { kAlternate, kSynchronous, kAsynchronous };

// Filled once by ParseArguments and read-only afterwards. Both application classes keep a
// reference to it, so it must outlive them.
struct Options {
    std::string progId = "Quorvan.Opos.Scanner";
    std::string deviceName = "QuorvanScanner";
    bool useScanner = true;
    long scans = 0;  // 0: until stopped
    std::string scaleProgId = "Belvarin.OPOS.Scale";
    std::string scaleName;  // empty: no scale
    long weights = 0;       // 0: until stopped
    WeightMode weightMode = WeightMode::kAlternate;
    int32_t weightTimeout = 3000;
    long weightIntervalMs = 300;
    int32_t claimTimeout = 1000;
    long idleTimeoutMs = 0;  // 0: no limit
    bool decode = true;
    bool enable = true;
    bool statistics = true;
    bool commandsOnStdin = false;
};

// Declared apart from its definition because GCC takes the format attribute only on a declaration;
// with it the compiler checks the arguments against the format string.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    // Flushed line by line, so that a program reading the output through a pipe sees each step
    // when it happens and not when the buffer fills.
    std::fflush(stdout);
}

// Codes without a case, OPOS_E_EXTENDED among them, give an empty string and not null, so the
// result can go straight to %s; the callers print the number beside it.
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

// "?" marks a value that has no case here, as opposed to "unknown", which is what the library
// itself reports with SCAN_SDT_UNKNOWN.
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
    // Taken as unsigned char, since a negative char would be widened with its sign and print as
    // more than two hex digits.
    for (unsigned char c : bytes) {
        // The backslash is escaped too, so a \x in the output always starts an escape: the bytes
        // 41 02 5C come out as A\x02\x5C.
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
    // `depth` is the number of elements open at this point and `last` the kind of piece written
    // last, which decides whether a closing tag gets its own line. <A><B>x</B></A> becomes three
    // lines: <A>, then <B>x</B> indented by two, then </A>.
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
        // Something other than a tag comes next. If no tag follows at all, open is npos and substr
        // takes the rest of the string.
        if (open != at) {
            out += xml.substr(at, open - at);
            last = Last::kText;
            if (open == std::string::npos) {
                break;
            }
        }
        const std::size_t close = xml.find('>', open);
        // A tag that is never closed is copied as it stands, and the formatting ends there.
        if (close == std::string::npos) {
            out += xml.substr(open);
            break;
        }
        // Includes both angle brackets, so it has at least two characters, which the test for "/>"
        // relies on when it subtracts 2 from the size.
        const std::string tag = xml.substr(open, close - open + 1);
        at = close + 1;
        if (tag.compare(0, 2, "</") == 0) {
            // Kept at zero when there are more closing tags than opening ones; a negative depth
            // would turn into a huge count in newLine.
            depth = depth > 0 ? depth - 1 : 0;
            // After text or directly after its opening tag the closing tag stays on the line, so
            // an empty <A></A> is not split.
            if (last != Last::kText && last != Last::kOpen) {
                newLine();
            }
            out += tag;
            last = Last::kOther;
        } else if (tag.compare(0, 2, "<?") == 0 || tag.compare(tag.size() - 2, 2, "/>") == 0) {
            // Declarations and self-closing elements have no closing tag to come, so they leave
            // the depth as it is.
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

// Does no more than write(), which may be called in a signal handler, unlike printing or taking a
// lock. The byte is not read back: RunLoop ends as soon as the pipe is readable, and a signal that
// comes before the loop starts is still found there by its first poll.
void OnSignal(int) {
    const char byte = 1;
    const ssize_t ignored = write(g_SignalPipe[1], &byte, 1);
    (void)ignored;
}

// The application's side of the events. Runs on the main thread, inside
// quorvanso::PumpPending.
class Application : public IOposEventSink {
  public:
    // The options are kept by reference, not copied.
    explicit Application(const Options& options) : options_(options) {}

    void Attach(IBelvaScanner* scanner) { scanner_ = scanner; }
    long Scans() const { return scans_; }
    // Without a scanner this is true from the start, so that in a scale-only run the weights alone
    // decide when the loop ends. With a scan limit of 0 it stays false.
    bool Done() const {
        return scanner_ == nullptr || (options_.scans > 0 && scans_ >= options_.scans);
    }
    Clock::time_point LastActivity() const { return lastActivity_; }
    // Restarts the idle time that RunLoop measures against --idle-timeout.
    void Touch() { lastActivity_ = Clock::now(); }

    bool SOData(int32_t Status) override {
        // Counted before the Done() test below, so that the last wanted scan already sees the
        // limit reached.
        ++scans_;
        Touch();
        const std::string data = scanner_->GetPropertyString(PIDXScan_ScanData);
        const std::string label = scanner_->GetPropertyString(PIDXScan_ScanDataLabel);
        const int32_t type = scanner_->GetPropertyNumber(PIDXScan_ScanDataType);
        // Data events still queued behind this one.
        const int32_t queued = scanner_->GetPropertyNumber(PIDX_DataCount);
        Print("scan %-4ld %-22s type %3d  label \"%s\"  data \"%s\"%s", scans_,
              SymbologyName(type), static_cast<int>(type), Printable(label).c_str(),
              Printable(data).c_str(),
              queued > 0 ? ("  (" + std::to_string(queued) + " more waiting)").c_str() : "");
        (void)Status;
        // The next data event is held back until the application asks for it.
        if (!Done()) {
            // Left off after the last wanted scan, so that with --scans 3 a fourth one waiting in
            // the queue is not delivered.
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
        // In OPOS this response drops the buffered input and leaves the error state; the
        // application does not retry.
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

// A weight in thousandths of the unit, for people: "1.234 kg".
std::string WeightText(int32_t weight, int32_t unit) {
    char text[48];
    // The remainder is padded to three digits, without which 1005 would read as 1.5 instead of
    // 1.005.
    std::snprintf(text, sizeof text, "%d.%03d %s", static_cast<int>(weight / 1000),
                  static_cast<int>(weight % 1000),
                  unit == SCAL_WU_KILOGRAM ? "kg"
                  : unit == SCAL_WU_POUND  ? "lb"
                                           : "units");
    return text;
}

// The application's side of the scale: reads weights one after the other
// from the poll loop, synchronously or asynchronously, and takes the
// asynchronous results in its events.
class ScaleApplication : public IOposEventSink {
  public:
    explicit ScaleApplication(const Options& options) : options_(options) {}

    void Attach(IBelvaScale* scale) { scale_ = scale; }
    long Weights() const { return weights_; }
    // True until Attach has been called, which Run does only after the scale has started; until
    // then NextRead gives max() and the loop leaves the scale alone.
    bool Done() const {
        return scale_ == nullptr || (options_.weights > 0 && weights_ >= options_.weights);
    }
    // When the next read is due; max() while one is under way or when done.
    Clock::time_point NextRead() const {
        // max() during an asynchronous read keeps the loop from starting a second one on top of
        // it, and from setting a poll time-out for it.
        return Done() || pending_ ? Clock::time_point::max() : next_;
    }
    void StartAt(Clock::time_point when) { next_ = when; }

    // Reads the next weight (the loop calls it when it is due).
    void ReadNext() {
        // Counts from 1. In alternate mode, with one weight finished, number is 2 and even, so the
        // read is asynchronous.
        const long number = weights_ + 1;
        const bool async = options_.weightMode == WeightMode::kAsynchronous ||
                           (options_.weightMode == WeightMode::kAlternate && number % 2 == 0);
        // Set before each read, since the mode can differ from one read to the next.
        scale_->SetPropertyNumber(PIDXScal_AsyncMode, async ? 1 : 0);
        int32_t weight = 0;
        const int32_t result = scale_->ReadWeight(weight, options_.weightTimeout);
        // Success in asynchronous mode means only that the read has started, and `weight` holds no
        // result yet. A read that could not be started falls through and is reported like a failed
        // synchronous one.
        if (async && result == OPOS_SUCCESS) {
            pending_ = true;  // the weight comes as an event
            return;
        }
        if (result == OPOS_SUCCESS) {
            Print("weight %-3ld %-16s (synchronous)", number,
                  WeightText(weight, scale_->GetPropertyNumber(PIDXScal_WeightUnit)).c_str());
        } else {
            Print("weight %-3ld ReadWeight %d %s%s", number, static_cast<int>(result),
                  ResultName(result), result == OPOS_E_EXTENDED ? " (over capacity)" : "");
        }
        // Reached after a failure as well, so failed reads count towards --weights: with a limit
        // of 3 the run ends after three attempts, whatever their results.
        Finished();
    }

    bool SOData(int32_t Status) override {
        // The number is weights_ + 1 because Finished, which counts this weight, runs only at the
        // end.
        Print("weight %-3ld %-16s (asynchronous, SOData)", weights_ + 1,
              WeightText(Status, scale_->GetPropertyNumber(PIDXScal_WeightUnit)).c_str());
        // The control layer holds back further data events until this is set again, and the next
        // asynchronous weight needs it.
        scale_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        Finished();
        return true;
    }
    bool SOError(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                 int32_t& pErrorResponse) override {
        Print("weight %-3ld error event: ResultCode %d %s, extended %d, locus %d", weights_ + 1,
              static_cast<int>(ResultCode), ResultName(ResultCode),
              static_cast<int>(ResultCodeExtended), static_cast<int>(ErrorLocus));
        pErrorResponse = OPOS_ER_CLEAR;
        // Ends the pending read just as a weight does. Without it pending_ would stay set,
        // NextRead would stay at max() and no further weight would be read.
        Finished();
        return true;
    }
    bool SODirectIO(int32_t, int32_t&, std::string&) override { return true; }
    bool SOStatusUpdate(int32_t) override { return true; }
    bool SOOutputComplete(int32_t) override { return true; }

  private:
    // The common end of each read, whether it gave a weight, failed at the call or ended in an
    // error event.
    void Finished() {
        ++weights_;
        pending_ = false;
        // The pause runs from the end of a read, not from its start: with an interval of 300 ms
        // and reads that take 1 s, reads start about 1.3 s apart.
        next_ = Clock::now() + std::chrono::milliseconds(options_.weightIntervalMs);
    }

    const Options& options_;
    IBelvaScale* scale_ = nullptr;
    long weights_ = 0;
    // An asynchronous read is under way; set in ReadNext and cleared in Finished.
    bool pending_ = false;
    Clock::time_point next_ = Clock::now();
};

// Returns 2, which main passes on as the exit code, so that a wrong command line can be told from
// a failed run, which gives 1.
int Usage(const char* program) {
    std::fprintf(
        stderr,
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
        "  --no-scanner          no scanner (with --scale: the scale alone)\n"
        "  --scale NAME          also the scale of this device entry\n"
        "                        (ServiceOPOS\\Scale\\NAME)\n"
        "  --scale-progid ID     the scale's ProgID (default Belvarin.OPOS.Scale)\n"
        "  --weights N           read N weights (default: until Ctrl+C)\n"
        "  --weight-mode MODE    alternate (default), sync or async\n"
        "  --weight-timeout MS   ReadWeight's Timeout (default 3000)\n"
        "  --weight-interval MS  pause between two weights (default 300)\n"
        "  --stdin               take commands on standard input: \"release\" (or the end\n"
        "                        of the input) releases the device and ends\n"
        "The registry file is $QUORVAN_REGISTRY_FILE, the trace $QUORVAN_LOG_FILE.\n",
        program);
    return 2;
}

bool ParseNumber(const char* text, long& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like an overflow.
    errno = 0;
    value = std::strtol(text, &end, 10);
    // The whole text must be a number: for "" end stays at the start, and for "12x" it stops at
    // the x; both are refused. `value` is overwritten even then.
    return errno == 0 && end != text && *end == '\0';
}

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Only a look ahead. The branch that uses the value also advances i, so options without a
        // value leave the next argument to be parsed as an option.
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
        } else if (option == "--no-scanner") {
            options.useScanner = false;
        } else if (value == nullptr) {
            // Options that take no value are dealt with above, so whatever gets here needs one. An
            // unknown option at the end of the line ends up here too.
            return false;
        } else if (option == "--device") {
            options.deviceName = argv[++i];
        } else if (option == "--progid") {
            options.progId = argv[++i];
        } else if (option == "--scans" && ParseNumber(value, number) && number >= 0) {
            // A value that is no number, or is out of range, fails the condition of its branch and
            // falls through to the last else, which refuses the command line.
            options.scans = number;
            ++i;
        } else if (option == "--scale") {
            options.scaleName = argv[++i];
        } else if (option == "--scale-progid") {
            options.scaleProgId = argv[++i];
        } else if (option == "--weights" && ParseNumber(value, number) && number >= 0) {
            options.weights = number;
            ++i;
        } else if (option == "--weight-mode") {
            const std::string mode = argv[++i];
            if (mode == "alternate") {
                options.weightMode = WeightMode::kAlternate;
            } else if (mode == "sync") {
                options.weightMode = WeightMode::kSynchronous;
            } else if (mode == "async") {
                options.weightMode = WeightMode::kAsynchronous;
            } else {
                return false;
            }
        } else if (option == "--weight-timeout" && ParseNumber(value, number) && number >= -1) {
            options.weightTimeout = static_cast<int32_t>(number);
            ++i;
        } else if (option == "--weight-interval" && ParseNumber(value, number) && number >= 0) {
            options.weightIntervalMs = number;
            ++i;
        } else if (option == "--idle-timeout" && ParseNumber(value, number) && number >= 0) {
            options.idleTimeoutMs = number;
            ++i;
        } else if (option == "--claim-timeout" && ParseNumber(value, number) && number >= -1) {
            // -1 is let through here because ClaimDevice takes it as waiting without limit.
            options.claimTimeout = static_cast<int32_t>(number);
            ++i;
        } else {
            return false;
        }
    }
    // There must be at least one device to work with: --no-scanner is accepted only together with
    // --scale.
    return options.useScanner || !options.scaleName.empty();
}

// Reads what is on standard input; false when the application is told to end
// ("release", or the end of the input).
bool ReadCommands(std::string& pending) {
    char buffer[256];
    // Called only after poll has reported standard input, so this does not hold up the event loop.
    // It takes what is there, which may be part of a line or several lines.
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // An interrupted read is no reason to end; the end of the input (0) and other errors are.
        return n < 0 && errno == EINTR;
    }
    // A line may arrive in pieces: "rel" stays in `pending` until a later call adds "ease" and the
    // newline.
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // Lines that end in CR LF are accepted as well.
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
// nothing happens; reads the scale's weights when they are due.
void RunLoop(const Options& options, Application& application, ScaleApplication& weighing) {
    std::string pending;
    for (;;) {
        // A device that is not in use counts as done, so a run with one device ends on that
        // device's limit alone.
        if (application.Done() && weighing.Done()) {
            return;
        }
        // Taken once per round, so that the due time of the next weight and the idle time are
        // measured from the same instant.
        const auto now = Clock::now();
        if (weighing.NextRead() <= now) {
            // The round then starts again, because the read may have been the last one wanted or
            // may have set a new due time.
            weighing.ReadNext();
            // A weight read counts as activity too and restarts the idle time.
            application.Touch();
            continue;
        }
        // A negative time-out makes poll wait without limit, which holds when there is neither an
        // idle limit nor a weight to wait for.
        long timeoutMs = -1;
        if (options.idleTimeoutMs > 0) {
            const auto idleFor = std::chrono::duration_cast<std::chrono::milliseconds>(
                now - application.LastActivity());
            // With a limit of 5000 ms and the last activity 1200 ms ago, poll may sleep 3800 ms.
            const long left = options.idleTimeoutMs - static_cast<long>(idleFor.count());
            if (left <= 0) {
                Print("no scan for %ld ms; ending", options.idleTimeoutMs);
                return;
            }
            timeoutMs = left;
        }
        if (weighing.NextRead() != Clock::time_point::max()) {
            // The cast cuts off fractions of a millisecond, hence the 1 added: with 0.4 ms to go
            // the time-out would otherwise be 0, and the loop would spin until the read is due.
            const long due =
                static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(weighing.NextRead() - now)
                        .count()) +
                1;
            // The earlier of the two deadlines wins; -1 stands for no deadline and must not go
            // into std::min, where it would be the smallest.
            timeoutMs = timeoutMs < 0 ? due : std::min(timeoutMs, due);
        }
        // Standard input comes last, so that a count of 2 leaves it out when --stdin was not
        // given.
        pollfd fds[3] = {{quorvanso::ApartmentFd(), POLLIN, 0}, {g_SignalPipe[0], POLLIN, 0},
                         {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = options.commandsOnStdin ? 3 : 2;
        if (poll(fds, count, static_cast<int>(timeoutMs)) < 0) {
            // A signal interrupts poll after its handler has written to the pipe, so the next
            // round finds the pipe readable and ends the loop there.
            if (errno == EINTR) {
                continue;
            }
            Print("poll failed: %s", std::strerror(errno));
            return;
        }
        // The events are delivered from inside this call, on this thread, so the counts that
        // Done() looks at can change here. It comes before the signal test, so events already
        // waiting are handled even when the run is about to end.
        if (fds[0].revents != 0) {
            quorvanso::PumpPending();
        }
        if (fds[1].revents != 0) {
            Print("interrupted; ending");
            return;
        }
        // Any event counts, not just POLLIN: when the other end closes, poll may report a hang-up,
        // and ReadCommands then sees the end of the input.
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
template <class Device>
bool SetNumber(Device& device, const char* what, int32_t index, int32_t value) {
    device.SetPropertyNumber(index, value);
    // Read straight after the assignment, since a later call on the device may replace ResultCode.
    return Report(what, device.GetPropertyNumber(PIDX_ResultCode));
}

// Used for the scanner and the scale, which share no type here but have the same method. The
// document goes through "%s", so a percent sign in it is not taken for a format.
template <class Device>
void PrintStatistics(Device& device, const char* what) {
    std::string statistics;
    if (Report(what, device.RetrieveStatistics(statistics))) {
        Print("%s", Indented(statistics).c_str());
    }
}

// The scale's session up to the reading of weights: open, claim, enable.
// Prints each step ("scale: ..."); false when one failed.
bool StartScale(const Options& options, IBelvaScale& scale, ScaleApplication& weighing) {
    // `weighing` is handed over as the receiver of the scale's events here, before Run attaches
    // the scale to it.
    if (!Report("scale: OpenService", scale.OpenService("Scale", options.scaleName, &weighing))) {
        // OpenResult tells more closely why the open failed than the return value does.
        Print("scale: OpenResult %d", static_cast<int>(scale.GetOpenResult()));
        return false;
    }
    Print("scale: device: %s", scale.GetPropertyString(PIDX_DeviceDescription).c_str());
    const std::string claim = "scale: ClaimDevice(" + std::to_string(options.claimTimeout) + ")";
    if (!Report(claim.c_str(), scale.ClaimDevice(options.claimTimeout))) {
        return false;
    }
    // OPOS lets a device be enabled only after it has been claimed, so these follow ClaimDevice;
    // the first failure skips the rest.
    if (!SetNumber(scale, "scale: DeviceEnabled", PIDX_DeviceEnabled, 1) ||
        !SetNumber(scale, "scale: DataEventEnabled", PIDX_DataEventEnabled, 1)) {
        return false;
    }
    Print("scale: weights in %s, at most %d",
          scale.GetPropertyNumber(PIDXScal_WeightUnit) == SCAL_WU_KILOGRAM ? "kg" : "lb",
          static_cast<int>(scale.GetPropertyNumber(PIDXScal_MaximumWeight)));
    return true;
}

// Returns the exit code: 0 if the devices asked for could be started, 1 if not. Both objects are
// created before any device is opened, so a wrong ProgID leaves nothing to undo.
int Run(const Options& options) {
    std::string why;
    std::unique_ptr<IBelvaScanner> scanner;
    if (options.useScanner) {
        scanner = quorvanso::CreateScanner(options.progId, &why);
        if (!scanner) {
            Print("cannot create \"%s\": %s", options.progId.c_str(), why.c_str());
            return 1;
        }
    }
    std::unique_ptr<IBelvaScale> scale;
    if (!options.scaleName.empty()) {
        scale = quorvanso::CreateScale(options.scaleProgId, &why);
        if (!scale) {
            Print("cannot create \"%s\": %s", options.scaleProgId.c_str(), why.c_str());
            return 1;
        }
    }
    Application application(options);
    // Null when --no-scanner was given, which makes Application::Done true at once.
    application.Attach(scanner.get());
    ScaleApplication weighing(options);

    int exitCode = 0;
    bool scannerOpen = false;
    bool scannerClaimed = false;
    bool ready = true;
    if (scanner) {
        scannerOpen = Report("OpenService",
                             scanner->OpenService("Scanner", options.deviceName, &application));
        if (!scannerOpen) {
            Print("OpenResult %d", static_cast<int>(scanner->GetOpenResult()));
            // Nothing has been opened or claimed at this point, so there is nothing to release.
            return 1;
        }
        Print("device: %s", scanner->GetPropertyString(PIDX_DeviceDescription).c_str());
        Print("service object: %s, version %d",
              scanner->GetPropertyString(PIDX_ServiceObjectDescription).c_str(),
              static_cast<int>(scanner->GetPropertyNumber(PIDX_ServiceObjectVersion)));
        const std::string claim = "ClaimDevice(" + std::to_string(options.claimTimeout) + ")";
        scannerClaimed = Report(claim.c_str(), scanner->ClaimDevice(options.claimTimeout));
        // No return here, unlike after a failed open: the scanner is open by now, and the
        // CloseService at the end must still run.
        if (!scannerClaimed) {
            exitCode = 1;
            ready = false;
        } else {
            Print("claimed");
            // With --no-enable `ready` stays true, so the loop runs with the device merely
            // claimed, which is enough to keep other applications from claiming it.
            if (options.enable) {
                // Decoding is set before the device is enabled, so it applies from the first scan
                // on; the chain stops at the first step that fails.
                ready = SetNumber(*scanner, "DecodeData", PIDXScan_DecodeData, options.decode) &&
                        SetNumber(*scanner, "DeviceEnabled", PIDX_DeviceEnabled, 1) &&
                        SetNumber(*scanner, "DataEventEnabled", PIDX_DataEventEnabled, 1);
            }
        }
    }
    // The scale is started only if the scanner, when there is one, came up.
    if (ready && scale) {
        ready = StartScale(options, *scale, weighing);
        if (ready) {
            // Attached only after a successful start, as this is what lets the loop begin to read
            // weights.
            weighing.Attach(scale.get());
            weighing.StartAt(Clock::now());
        }
    }
    if (!ready) {
        exitCode = 1;
    } else {
        if (scanner) {
            if (options.scans > 0) {
                Print("waiting for %ld scans", options.scans);
            } else {
                Print("waiting for scans");
            }
        }
        if (scale) {
            if (options.weights > 0) {
                Print("reading %ld weights", options.weights);
            } else {
                Print("reading weights");
            }
        }
        // Opening and claiming can take a while, and that time should not count as idle.
        application.Touch();
        RunLoop(options, application, weighing);
        if (scanner) {
            Print("%ld scans received", application.Scans());
        }
        if (scale) {
            Print("%ld weights read", weighing.Weights());
        }
        // Fetched while the devices are still claimed and open, so this has to stay ahead of the
        // releases below.
        if (options.statistics) {
            if (scanner && options.enable) {
                PrintStatistics(*scanner, "RetrieveStatistics");
            }
            if (scale) {
                PrintStatistics(*scale, "scale: RetrieveStatistics");
            }
        }
    }
    if (scale) {
        Report("scale: ReleaseDevice", scale->ReleaseDevice());
        Report("scale: CloseService", scale->CloseService());
    }
    // The two flags record how far the start got: after a failed claim only CloseService is
    // called.
    if (scannerClaimed) {
        Report("ReleaseDevice", scanner->ReleaseDevice());
        Print("released");
    }
    if (scannerOpen) {
        Report("CloseService", scanner->CloseService());
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        return Usage(argv[0]);
    }
    // The pipe must exist before the handlers are installed, because OnSignal writes to it.
    if (pipe(g_SignalPipe) != 0) {
        std::perror("pipe");
        return 1;
    }
    // Zeroed, so no flags are set.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a pipe whose reader has gone then fails with an error instead of ending the
    // process, so Run still gets to release and close the devices.
    signal(SIGPIPE, SIG_IGN);
    return Run(options);
}
