// The device check's results as text for people (a line per step and per
// scan or weight, then the verdict with the cause, the fix and the trace) and
// as JSON for monitoring (docs/device-check.md; the schema is
// docs/device-check.schema.json).
#pragma once

#include <string>
#include <vector>

#include "check/device_check.h"

namespace check {

// The JSON document's layout version; raised when a field changes meaning.
constexpr int kJsonVersion = 1;

std::string HeaderText(const DeviceReport& device);  // "Scanner \"Front\" (COM3, ...)"
std::string StepText(const StepResult& step);        // "  open         0 OPOS_SUCCESS ..."
std::string LiveText(const LiveEvent& event);        // "    scan  UPC-A  012345678905"
// The verdict: "  works" or "  FAILED" with the cause, the fix and the trace.
std::string VerdictText(const DeviceReport& device);

// The whole check as one JSON object.
std::string ToJson(const std::vector<DeviceReport>& devices, int seconds);

}  // namespace check
