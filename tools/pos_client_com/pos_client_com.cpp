// quorvan-pos-client-com: a small Windows point-of-sale application that uses
// the scanner and the scale through COM only, the way an OPOS Control Object
// does (tools/pos_client_com/dispatch_device.h): each device's ProgID from
// its device entry, the object created by it, its methods by DISPID, events
// on an IDispatch of the client's own.
//
//   quorvan-pos-client-com [--device NAME] [--scans N] [--prog-id ID]
//                          [--scale NAME] [--weights N] [--scale-prog-id ID]
//                          [--weight-interval MS] [--weight-timeout MS]
//                          [--claim-timeout MS] [--idle-timeout MS]
//                          [--hold-until FILE]
//
// Scanner: OpenService, ClaimDevice, DecodeData = DeviceEnabled =
// DataEventEnabled = 1; at each data event it prints ScanDataLabel, ScanData
// and ScanDataType and sets DataEventEnabled again. With --scale (the scale
// of a single-cable unit shares the scanner's port) the scale is opened,
// claimed and enabled too, and weights are read one after the other,
// alternately synchronously (ReadWeight's pData) and asynchronously (the
// weight as SOData's Status, a failure as SOError), while scans go on
// arriving. After N scans and N weights (or when nothing came for
// --idle-timeout) it prints the statistics, releases and closes both. Events
// arrive through this thread's message loop (the service objects' hidden
// windows), so it pumps messages while it waits. With --hold-until it runs on
// after CloseService, the objects alive and messages pumped, until FILE
// exists: a till still running while its software is upgraded (the service
// object's DLL stays loaded in a process that opened a device). Exit code 0
// when every step succeeded.
//
// Every line is written whole and at once, as it happens: a reader at the
// other end of a pipe sees it then, not when the client ends.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/opos_numbers.h"
#include "tools/pos_client_com/dispatch_device.h"

namespace {

using posclient::DispatchDevice;
using posclient::EventSink;

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    // Windows' C runtime gives standard output on a pipe or a file a full
    // buffer and has no line buffering: without this a line could wait for
    // the next ones, or for the end of the program. (Wine's writes through.)
    std::fflush(stdout);
}

const char* ResultName(long code) {
    switch (code) {
        case OPOS_SUCCESS:
            return "OPOS_SUCCESS";
        case OPOS_E_CLOSED:
            return "OPOS_E_CLOSED";
        case OPOS_E_CLAIMED:
            return "OPOS_E_CLAIMED";
        case OPOS_E_NOTCLAIMED:
            return "OPOS_E_NOTCLAIMED";
        case OPOS_E_NOSERVICE:
            return "OPOS_E_NOSERVICE";
        case OPOS_E_DISABLED:
            return "OPOS_E_DISABLED";
        case OPOS_E_ILLEGAL:
            return "OPOS_E_ILLEGAL";
        case OPOS_E_NOHARDWARE:
            return "OPOS_E_NOHARDWARE";
        case OPOS_E_OFFLINE:
            return "OPOS_E_OFFLINE";
        case OPOS_E_NOEXIST:
            return "OPOS_E_NOEXIST";
        case OPOS_E_EXISTS:
            return "OPOS_E_EXISTS";
        case OPOS_E_FAILURE:
            return "OPOS_E_FAILURE";
        case OPOS_E_TIMEOUT:
            return "OPOS_E_TIMEOUT";
        case OPOS_E_BUSY:
            return "OPOS_E_BUSY";
        case OPOS_E_EXTENDED:
            return "OPOS_E_EXTENDED";
        default:
            return "";
    }
}

const char* EventName(EventSink::Method method) {
    switch (method) {
        case EventSink::kSOData:
            return "SOData";
        case EventSink::kSODirectIO:
            return "SODirectIO";
        case EventSink::kSOError:
            return "SOError";
        case EventSink::kSOStatusUpdate:
            return "SOStatusUpdate";
    }
    return "";
}

bool Report(const std::string& step, long rc) {
    Print("%-28s %ld %s", step.c_str(), rc, ResultName(rc));
    return rc == OPOS_SUCCESS;
}

// A weight in thousandths of the unit, for people: "1.234 kg".
std::string WeightText(long weight, long unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%ld.%03ld %s", weight / 1000, weight % 1000,
                  unit == SCAL_WU_KILOGRAM ? "kg"
                  : unit == SCAL_WU_POUND  ? "lb"
                                           : "units");
    return text;
}

// Pumps this thread's messages until `done` holds or `milliseconds` passed.
void PumpFor(DWORD milliseconds, const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const DWORD spent = GetTickCount() - start;
        if (done() || spent >= milliseconds) {
            return;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - spent, QS_ALLINPUT);
    }
}

struct Options {
    std::string device = "QuorvanScanner";
    std::string progId;  // empty: the device entry's
    long scans = 3;
    std::string scale;  // empty: no scale
    std::string scaleProgId;
    long weights = 4;
    DWORD weightInterval = 350;
    long weightTimeout = 3000;
    long claimTimeout = 1000;
    DWORD idleTimeout = 60000;
    std::string holdUntil;  // empty: end after CloseService
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", option.c_str());
            return false;
        }
        const char* value = argv[i + 1];
        const long number = std::strtol(value, nullptr, 10);
        if (option == "--device") {
            options.device = value;
        } else if (option == "--scans") {
            options.scans = number;
        } else if (option == "--prog-id") {
            options.progId = value;
        } else if (option == "--scale") {
            options.scale = value;
        } else if (option == "--weights") {
            options.weights = number;
        } else if (option == "--scale-prog-id") {
            options.scaleProgId = value;
        } else if (option == "--weight-interval") {
            options.weightInterval = static_cast<DWORD>(number);
        } else if (option == "--weight-timeout") {
            options.weightTimeout = number;
        } else if (option == "--claim-timeout") {
            options.claimTimeout = number;
        } else if (option == "--idle-timeout") {
            options.idleTimeout = static_cast<DWORD>(number);
        } else if (option == "--hold-until") {
            options.holdUntil = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return false;
        }
    }
    return true;
}

// Creates the device's object (by --prog-id, else by its device entry) and
// finds its methods; `prefix` starts its lines ("" or "scale: ").
bool CreateDevice(DispatchDevice& device, const char* deviceClass, const std::string& name,
                  std::string progId, const std::vector<const wchar_t*>& methods,
                  const char* prefix) {
    if (progId.empty()) {
        progId = posclient::ProgIdOfDeviceEntry(deviceClass, name);
        if (progId.empty()) {
            Print("%sno device entry ServiceOPOS\\%s\\%s", prefix, deviceClass, name.c_str());
            return false;
        }
    }
    std::string why;
    if (!device.Create(progId, why)) {
        Print("%s%s", prefix, why.c_str());
        return false;
    }
    Print("%screated %s", prefix, progId.c_str());
    std::string missing;
    if (!device.Resolve(methods, missing)) {
        Print("%sthe service object has no method %s", prefix, missing.c_str());
        return false;
    }
    return true;
}

// OpenService and ClaimDevice, each reported; true when both succeeded.
bool OpenAndClaim(DispatchDevice& device, EventSink& sink, const char* deviceClass,
                  const std::string& name, long claimTimeout, const std::string& prefix, bool& open,
                  bool& claimed) {
    open = Report(prefix + "OpenService", device.OpenService(deviceClass, name, &sink));
    if (!open) {
        return false;
    }
    Print("%sdevice: %s", prefix.c_str(), device.GetString(PIDX_DeviceDescription).c_str());
    Print("%sservice object: %s, version %ld", prefix.c_str(),
          device.GetString(PIDX_ServiceObjectDescription).c_str(),
          device.GetNumber(PIDX_ServiceObjectVersion));
    claimed = Report(prefix + "ClaimDevice(" + std::to_string(claimTimeout) + ")",
                     device.ClaimDevice(claimTimeout));
    return claimed;
}

void PrintStatistics(DispatchDevice& device, const std::string& prefix) {
    std::string statistics;
    if (Report(prefix + "RetrieveStatistics", device.RetrieveStatistics(statistics))) {
        Print("%s", statistics.c_str());
    }
}

// The scale's weights, one after the other: odd ones synchronously, even
// ones asynchronously (the weight comes as the scale's data event).
class Weighing {
  public:
    Weighing(DispatchDevice& scale, const Options& options) : scale_(scale), options_(options) {}

    long Read() const { return read_; }
    bool Done() const { return read_ >= options_.weights; }
    bool Due() const { return !Done() && !pending_ && GetTickCount() - last_ >= interval_; }
    DWORD UntilDue() const {
        const DWORD since = GetTickCount() - last_;
        return pending_ || Done() ? 50 : since >= interval_ ? 0 : interval_ - since;
    }

    void ReadNext() {
        const bool async = (read_ + 1) % 2 == 0;
        scale_.SetNumber(PIDXScal_AsyncMode, async ? 1 : 0);
        long weight = 0;
        const long rc = scale_.ReadWeight(weight, options_.weightTimeout);
        if (async && rc == OPOS_SUCCESS) {
            pending_ = true;
            return;
        }
        if (rc == OPOS_SUCCESS) {
            Print("weight %-3ld %-16s (synchronous)", read_ + 1, Text(weight).c_str());
        } else {
            Print("weight %-3ld ReadWeight %ld %s", read_ + 1, rc, ResultName(rc));
            ++failures_;
        }
        Finished();
    }

    void OnEvent(const EventSink::Event& event) {
        if (event.method == EventSink::kSOData) {
            Print("weight %-3ld %-16s (asynchronous, SOData)", read_ + 1,
                  Text(event.first).c_str());
            scale_.SetNumber(PIDX_DataEventEnabled, 1);
            Finished();
        } else if (event.method == EventSink::kSOError) {
            Print("weight %-3ld error event: ResultCode %ld %s, extended %ld, locus %ld", read_ + 1,
                  event.first, ResultName(event.first), event.second, event.third);
            ++failures_;
            Finished();
        }
    }
    int Failures() const { return failures_; }

  private:
    std::string Text(long weight) const {
        return WeightText(weight, scale_.GetNumber(PIDXScal_WeightUnit));
    }
    void Finished() {
        ++read_;
        pending_ = false;
        last_ = GetTickCount();
        interval_ = options_.weightInterval;
    }

    DispatchDevice& scale_;
    const Options& options_;
    long read_ = 0;
    bool pending_ = false;
    DWORD last_ = GetTickCount();
    DWORD interval_ = 0;  // the first weight at once
    int failures_ = 0;
};

int Run(const Options& options) {
    const bool withScale = !options.scale.empty();
    DispatchDevice scanner;
    if (!CreateDevice(
            scanner, "Scanner", options.device, options.progId,
            {L"COFreezeEvents", L"GetPropertyNumber", L"SetPropertyNumber", L"GetPropertyString",
             L"SetPropertyString", L"OpenService", L"CheckHealth", L"ClaimDevice", L"ClearInput",
             L"CloseService", L"DirectIO", L"ReleaseDevice", L"ResetStatistics",
             L"RetrieveStatistics", L"UpdateStatistics"},
            "")) {
        return 1;
    }
    DispatchDevice scale;
    if (withScale &&
        !CreateDevice(scale, "Scale", options.scale, options.scaleProgId,
                      {L"COFreezeEvents",    L"GetPropertyNumber",  L"SetPropertyNumber",
                       L"GetPropertyString", L"SetPropertyString",  L"OpenService",
                       L"CheckHealth",       L"ClaimDevice",        L"CloseService",
                       L"DirectIO",          L"ReleaseDevice",      L"ReadWeight",
                       L"ClearInput",        L"GetSalesPrice",      L"GetUnitPrice",
                       L"SetUnitPrice",      L"DisplayText",        L"ZeroScale",
                       L"ResetStatistics",   L"RetrieveStatistics", L"UpdateStatistics"},
                      "scale: ")) {
        return 1;
    }

    int failures = 0;
    EventSink scannerEvents;
    EventSink scaleEvents;
    bool scannerOpen = false, scannerClaimed = false, scaleOpen = false, scaleClaimed = false;
    bool ready = OpenAndClaim(scanner, scannerEvents, "Scanner", options.device,
                              options.claimTimeout, "", scannerOpen, scannerClaimed);
    if (ready) {
        scanner.SetNumber(PIDXScan_DecodeData, 1);
        ready = Report("DeviceEnabled = 1", scanner.SetNumber(PIDX_DeviceEnabled, 1)) &&
                Report("DataEventEnabled = 1", scanner.SetNumber(PIDX_DataEventEnabled, 1));
    }
    if (ready && withScale) {
        ready = OpenAndClaim(scale, scaleEvents, "Scale", options.scale, options.claimTimeout,
                             "scale: ", scaleOpen, scaleClaimed) &&
                Report("scale: DeviceEnabled = 1", scale.SetNumber(PIDX_DeviceEnabled, 1)) &&
                Report("scale: DataEventEnabled = 1", scale.SetNumber(PIDX_DataEventEnabled, 1));
        if (ready) {
            Print("scale: weights in %s, at most %ld",
                  scale.GetNumber(PIDXScal_WeightUnit) == SCAL_WU_KILOGRAM ? "kg" : "lb",
                  scale.GetNumber(PIDXScal_MaximumWeight));
        }
    }
    failures += !ready;

    if (ready) {
        Print("waiting for %ld scans", options.scans);
        Weighing weighing(scale, options);
        if (withScale) {
            Print("reading %ld weights", options.weights);
        }
        const auto weighingDone = [&] { return !withScale || weighing.Done(); };
        long seen = 0;
        DWORD idleSince = GetTickCount();
        while (seen < options.scans || !weighingDone()) {
            if (withScale && weighing.Due()) {
                weighing.ReadNext();
                idleSince = GetTickCount();
                continue;
            }
            PumpFor(withScale ? weighing.UntilDue() : 50,
                    [&] { return scannerEvents.Pending() || scaleEvents.Pending(); });
            for (const EventSink::Event& event : scannerEvents.Take()) {
                idleSince = GetTickCount();
                if (event.method != EventSink::kSOData) {
                    Print("event %s %ld", EventName(event.method), event.first);
                    continue;
                }
                ++seen;
                Print("scan %ld  type %ld  label \"%s\"  data \"%s\"", seen,
                      scanner.GetNumber(PIDXScan_ScanDataType),
                      scanner.GetString(PIDXScan_ScanDataLabel).c_str(),
                      scanner.GetString(PIDXScan_ScanData).c_str());
                scanner.SetNumber(PIDX_DataEventEnabled, 1);
            }
            for (const EventSink::Event& event : scaleEvents.Take()) {
                idleSince = GetTickCount();
                weighing.OnEvent(event);
            }
            if (GetTickCount() - idleSince > options.idleTimeout) {
                Print("nothing for %lu ms", static_cast<unsigned long>(options.idleTimeout));
                ++failures;
                break;
            }
        }
        Print("%ld scans received", seen);
        if (withScale) {
            Print("%ld weights read", weighing.Read());
            failures += weighing.Failures();
        }
        PrintStatistics(scanner, "");
        if (withScale) {
            PrintStatistics(scale, "scale: ");
        }
    }

    if (scaleClaimed) {
        failures += !Report("scale: ReleaseDevice", scale.ReleaseDevice());
    }
    if (scaleOpen) {
        failures += !Report("scale: CloseService", scale.CloseService());
    }
    if (scannerClaimed) {
        failures += !Report("ReleaseDevice", scanner.ReleaseDevice());
    }
    if (scannerOpen) {
        failures += !Report("CloseService", scanner.CloseService());
    }
    if (!options.holdUntil.empty()) {
        Print("running on until %s exists", options.holdUntil.c_str());
        const auto released = [&options] {
            return GetFileAttributesA(options.holdUntil.c_str()) != INVALID_FILE_ATTRIBUTES;
        };
        while (!released()) {
            PumpFor(100, released);
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end in "\n" alone, as the Linux programs beside it write them.
    _setmode(_fileno(stdout), _O_BINARY);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Print("CoInitializeEx failed");
        return 1;
    }
    // The devices go before the apartment does.
    const int rc = Run(options);
    CoUninitialize();
    return rc;
}
