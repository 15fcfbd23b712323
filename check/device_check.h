// The device check: "does this lane's scanner and scale work, and if not,
// why". For one device entry it opens the service object as a POS
// application does (check/service_object_opener.h), claims, enables, runs
// CheckHealth (internal), watches the device for a while (each scan; a
// weight read every second), retrieves the statistics, releases and closes,
// and records every step with its result code. When a step fails it says why
// in plain words and what to do, from what the configuration and the system
// can tell without guessing.
//
// A device that another application has claimed is left alone: the claim is
// asked for once with a short wait, and a refusal ends the check of that
// device with the holder named (where the system tells) and nothing forced.
//
// Threads: the calling thread is the apartment of the objects it creates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/service_object_opener.h"

namespace check {

struct DeviceRef {
    std::string deviceClass;  // "Scanner", "Scale"; empty: no entry of that name
    std::string name;
};

// Every device entry: the scanners, then the scales, in the store's order.
std::vector<DeviceRef> AllDevices();
// The entry named `name` (scanners first); deviceClass empty when none.
DeviceRef FindDevice(const std::string& name);

struct StepResult {
    std::string step;  // entry, port, create, open, claim, enable, checkhealth, live,
                       // statistics, release, close
    bool ok = false;
    std::optional<int32_t> resultCode;    // the OPOS result of a service-object call
    std::optional<int32_t> extendedCode;  // ResultCodeExtended after it
    long durationMs = 0;
    std::string detail;  // what the step found, in words
};

struct LiveEvent {
    enum class Kind { kScan, kWeight, kWeightFailed };
    Kind kind = Kind::kScan;
    std::string label;       // a scan's label
    int32_t type = 0;        // a scan's symbology (ScanDataType)
    int32_t weight = 0;      // a weight, in thousandths of the scale's unit
    int32_t resultCode = 0;  // a failed read's result
};

struct DeviceReport {
    std::string name;
    std::string deviceClass;
    std::string progId;
    std::string connection;  // "COM3, single-cable", "IBM USB"
    std::string portPath;    // the path the port is opened by; empty without a port
    std::vector<StepResult> steps;
    long scans = 0;
    long weights = 0;
    long weightsFailed = 0;
    bool ok = false;
    std::string cause;  // empty when ok
    std::string fix;
    std::string tracePath;
    std::vector<std::string> traceLines;  // the trace's lines written during the check
};

struct CheckOptions {
    int seconds = 10;  // the live part; 0: none
    int32_t claimTimeoutMs = 1000;
};

// Told of each step and live event as it happens (the text output shows them
// at once; a window shows them in its list).
struct CheckObserver {
    std::function<void(const DeviceReport&)> deviceStarted;
    std::function<void(const StepResult&)> step;
    std::function<void(const LiveEvent&)> live;
    // Called often while the check waits (a window handles its events there).
    std::function<void()> idle;
};

DeviceReport CheckDevice(const DeviceRef& device, ServiceObjectOpener& opener,
                         const CheckOptions& options, const CheckObserver& observer = {});

}  // namespace check
