/*
 * Turns the results of a device check into text: short pieces for a terminal and one JSON document
 * for programs. HeaderText, StepText and LiveText return their text without a final newline, while
 * VerdictText and ToJson end theirs themselves. The functions share no state and print nothing, so
 * the caller decides where the text goes and in what order. Bytes from a device or a trace file
 * pass through Printable on the terminal side, and strings pass through JsonString on the JSON
 * side.
 */
#include "check/check_output.h"

#include <cstdio>

#include "check/result_words.h"

namespace check {

namespace {

// Bytes a terminal shows as they are; control bytes as \xHH.
std::string Printable(const std::string& bytes) {
    std::string text;
    // Unsigned, because a signed char would make bytes from 0x80 up negative and send them to the
    // escape branch. So 0x1D becomes the four characters \x1D, while UTF-8 bytes stay as they are.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c != 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

// The sign is written apart because the whole part loses it: -500 gives -500 / 1000 = 0 and a
// remainder of -500, printed as -0.500. Dividing before std::abs also keeps the lowest int32_t
// from overflowing.
std::string Weight(int32_t thousandths) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%03d", thousandths < 0 ? "-" : "",
                  std::abs(thousandths / 1000), std::abs(thousandths % 1000));
    return text;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // JSON forbids raw control characters below 0x20 inside a string; 0x7F is allowed
                // but is escaped as well. An escape takes six characters and the terminator, which
                // fits the buffer.
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);  // UTF-8 passes through
                }
        }
    }
    return out + "\"";
}

// Only a missing number becomes null; a code of 0 is written as 0.
std::string JsonNumberOrNull(const std::optional<int32_t>& number) {
    return number ? std::to_string(*number) : "null";
}

std::string JsonStringOrNull(const std::string& text) {
    return text.empty() ? "null" : JsonString(text);
}

}  // namespace

std::string HeaderText(const DeviceReport& device) {
    // Without a class the quoted name stands alone, even if a connection or ProgID is set.
    if (device.deviceClass.empty()) {
        return "\"" + device.name + "\"";
    }
    return device.deviceClass + " \"" + device.name + "\"" +
           (device.connection.empty() ? "" : " (" + device.connection + ")") +
           (device.progId.empty() ? "" : ", " + device.progId);
}

std::string StepText(const StepResult& step) {
    char head[64];
    // The statistics do not decide the result (check/device_check.h).
    const char* verdict = step.ok ? "ok" : step.step == "statistics" ? "note" : "FAILED";
    // The widths are minimums that line up the details in a column; the detail is appended outside
    // the fixed buffer, so its length is not limited by it.
    std::snprintf(head, sizeof head, "  %-12s %-7s", step.step.c_str(), verdict);
    std::string text = head + step.detail;
    if (step.extendedCode && *step.extendedCode != 0) {
        text += ", extended " + std::to_string(*step.extendedCode);
    }
    // The time is shown only for a step that has a result code; ToJson writes it for every step.
    if (step.resultCode) {
        text += "  (" + std::to_string(step.durationMs) + " ms)";
    }
    return text;
}

std::string LiveText(const LiveEvent& event) {
    switch (event.kind) {
        case LiveEvent::Kind::kScan:
            return "    scan    " + SymbologyName(event.type) + "  " + Printable(event.label);
        case LiveEvent::Kind::kWeight:
            return "    weight  " + Weight(event.weight);
        // Leaves the switch for the shared return below, which words the result code.
        case LiveEvent::Kind::kWeightFailed:
            break;
    }
    return "    weight  none: " + ResultInWords(event.resultCode);
}

std::string VerdictText(const DeviceReport& device) {
    if (device.ok) {
        return "  works\n";
    }
    std::string text = "  FAILED\n  cause: " + device.cause + "\n  fix:   " + device.fix + "\n";
    text += "  trace: " + device.tracePath;
    // With no trace lines the text names the verbosity setting that produces them, and returns
    // early.
    if (device.traceLines.empty()) {
        return text +
               " (nothing written during the check; with quorvan-setup service LogVerbosity=4 "
               "the service objects trace their steps)\n";
    }
    text += "; its lines written during the check:\n";
    for (const std::string& line : device.traceLines) {
        text += "    " + Printable(line) + "\n";
    }
    return text;
}

std::string ToJson(const std::vector<DeviceReport>& devices, int seconds) {
    // Stays true for an empty list, so a report without devices says "ok": true.
    bool allOk = true;
    for (const DeviceReport& device : devices) {
        allOk = allOk && device.ok;
    }
    std::string out = "{\n  \"version\": " + std::to_string(kJsonVersion) +
                      ",\n  \"ok\": " + (allOk ? "true" : "false") +
                      ",\n  \"seconds\": " + std::to_string(seconds) + ",\n  \"devices\": [";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceReport& d = devices[i];
        // The comma goes before each element but the first, so none trails the last, which JSON
        // would reject. The std::string is needed because two literals cannot be added with +.
        out += std::string(i == 0 ? "" : ",") + "\n    {\n";
        out += "      \"name\": " + JsonString(d.name) + ",\n";
        out += "      \"class\": " + JsonStringOrNull(d.deviceClass) + ",\n";
        out += "      \"progId\": " + JsonStringOrNull(d.progId) + ",\n";
        out += "      \"connection\": " + JsonStringOrNull(d.connection) + ",\n";
        out += "      \"portPath\": " + JsonStringOrNull(d.portPath) + ",\n";
        out += "      \"ok\": " + std::string(d.ok ? "true" : "false") + ",\n";
        out += "      \"steps\": [";
        for (std::size_t s = 0; s < d.steps.size(); ++s) {
            const StepResult& step = d.steps[s];
            out += std::string(s == 0 ? "" : ",") +
                   "\n        {\"step\": " + JsonString(step.step) +
                   ", \"ok\": " + (step.ok ? "true" : "false") +
                   ", \"resultCode\": " + JsonNumberOrNull(step.resultCode) + ", \"resultName\": " +
                   (step.resultCode ? JsonStringOrNull(ResultName(*step.resultCode)) : "null") +
                   ", \"extendedCode\": " + JsonNumberOrNull(step.extendedCode) +
                   ", \"durationMs\": " + std::to_string(step.durationMs) +
                   ", \"detail\": " + JsonString(step.detail) + "}";
        }
        // An empty list closes on the same line as [].
        out += std::string(d.steps.empty() ? "" : "\n      ") + "],\n";
        out += "      \"scans\": " + std::to_string(d.scans) + ",\n";
        out += "      \"weights\": " + std::to_string(d.weights) + ",\n";
        out += "      \"weightsFailed\": " + std::to_string(d.weightsFailed) + ",\n";
        out += "      \"cause\": " + JsonStringOrNull(d.cause) + ",\n";
        out += "      \"fix\": " + JsonStringOrNull(d.fix) + ",\n";
        out += "      \"trace\": {\"path\": " + JsonString(d.tracePath) + ", \"lines\": [";
        for (std::size_t l = 0; l < d.traceLines.size(); ++l) {
            out += std::string(l == 0 ? "" : ", ") + JsonString(d.traceLines[l]);
        }
        out += "]}\n    }";
    }
    out += std::string(devices.empty() ? "" : "\n  ") + "]\n}\n";
    return out;
}

}  // namespace check
