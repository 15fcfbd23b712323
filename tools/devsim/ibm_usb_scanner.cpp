/*
 * Simulates a barcode scanner on a simulated HID bus, in both directions. Outgoing labels are
 * turned into input reports by the wire helpers and funnel through one push routine, which checks
 * the plug state and the open handles before handing them over. Incoming output reports reach a
 * handler that records them, tracks the enabled flag and wakes the waiting calls. Both sides share
 * one state block, and its mutex is not recursive, so it must be free whenever a locking accessor
 * is called.
 */
#include "tools/devsim/ibm_usb_scanner.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace devsim {

struct IbmUsbScanner::State {
    TraceSink trace;
    std::string name;

    // Guards plugged, enabled and outputReports. The trace sink and name are read without it,
    // because only the constructor writes them, before the output handler is installed.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool plugged = true;
    bool enabled = false;
    std::vector<std::string> outputReports;

    void Emit(TraceEvent::Kind kind, const std::string& bytes, const std::string& text) const {
        if (trace) {
            trace(TraceEvent{kind, name, bytes, text});
        }
    }
    void Note(const std::string& text) const { Emit(TraceEvent::Kind::kNote, {}, text); }

    // The simulator's output handler: one report the driver wrote.
    void OnOutput(const std::string& report) {
        std::string meaning = "output report";
        {
            std::lock_guard<std::mutex> guard(lock);
            outputReports.push_back(report);
            // A command needs two bytes, the first of them zero: 00 11 enables. Shorter or other
            // reports are still recorded, but leave the flag as it was.
            if (report.size() >= 2 && report[0] == '\0') {
                if (report[1] == static_cast<char>(wire::kCommandEnable)) {
                    enabled = true;
                    meaning = "enable";
                } else if (report[1] == static_cast<char>(wire::kCommandDisable)) {
                    enabled = false;
                    meaning = "disable";
                }
            }
        }
        // Notifying and tracing happen after the guard's scope ends, so a sink that calls back
        // into Enabled() or Status() does not deadlock.
        changed.notify_all();
        Emit(TraceEvent::Kind::kReceived, report, meaning);
    }
};

// The match is exact. The constructor does not call this; a caller puts the result into
// IbmUsbOptions::usage.
std::uint16_t UsageForModel(const std::string& model) {
    return model == "Talvex/7020" || model == "Talvex/7400" ? 0x4A00 : 0x4B00;
}

IbmUsbScanner::IbmUsbScanner(std::shared_ptr<sim::SimulatedHid> hid, IbmUsbOptions options,
                             TraceSink trace)
    : hid_(std::move(hid)), options_(std::move(options)), state_(std::make_shared<State>()) {
    wire::MaxUsbPayload(options_.layout);  // refuses a layout that cannot carry labels
    char name[32];
    std::snprintf(name, sizeof name, "ibm-usb %04X", options_.usage);
    // The state is filled in before the handler is set, since from then on a driver thread may use
    // it.
    state_->trace = std::move(trace);
    state_->name = name;
    state_->enabled = options_.startEnabled;
    id_ = hid_->Add(sim::IbmScanner(options_.usage, options_.vendorId, options_.productId));
    hid_->SetOutputHandler(
        id_, [state = state_](sim::SimulatedHid::DeviceId, const std::string& report) {
            state->OnOutput(report);
        });
}

IbmUsbScanner::~IbmUsbScanner() {
    hid_->SetOutputHandler(id_, nullptr);
    hid_->Unplug(id_);
}

std::string IbmUsbScanner::Path() const {
    return hid_->PathOf(id_);
}

std::string IbmUsbScanner::Describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "ibm-usb scanner, usage %04X, vendor %04X, product %04X",
                  options_.usage, options_.vendorId, options_.productId);
    return std::string(text) + ", " + Path() + (Plugged() ? "" : " (unplugged)");
}

bool IbmUsbScanner::Scan(const std::string& label, Symbology symbology) {
    return ScanPayload(wire::IbmUsbLabel(label, symbology),
                       std::string("scan ") + InfoOf(symbology).name + " " + label);
}

bool IbmUsbScanner::ScanPayload(const std::string& payload, const std::string& what) {
    const auto reports = wire::IbmUsbReports(payload, options_.layout);
    // Only this path looks at the enabled flag; SendManagement and SendRaw go straight to Push.
    // The flag is read once, so a disable arriving later does not stop the remaining reports.
    if (options_.scanOnlyWhileEnabled && !Enabled()) {
        state_->Note("not scanned, the scanner is disabled: " + what);
        return false;
    }
    return Push(reports, what);
}

bool IbmUsbScanner::SendManagement(const std::string& text) {
    return Push({wire::IbmUsbReport(text, options_.layout)}, "management message");
}

bool IbmUsbScanner::SendRaw(const std::string& report) {
    return Push({report}, "raw report");
}

// True means that PushInput accepted every report. A refusal midway returns false, but the earlier
// reports have already been handed over.
bool IbmUsbScanner::Push(const std::vector<std::string>& reports, const std::string& what) {
    if (!Plugged()) {
        state_->Note("not sent, unplugged: " + what);
        return false;
    }
    if (hid_->OpenHandles(id_) == 0) {
        state_->Note("lost, the driver has the device closed: " + what);
        return false;
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // Traced before the push, so the entry precedes any reaction by the driver, and a refused
        // report is traced too. The second of three reads "(report 2 of 3)".
        state_->Emit(TraceEvent::Kind::kSent, reports[i],
                     reports.size() == 1 ? what
                                         : what + " (report " + std::to_string(i + 1) + " of " +
                                               std::to_string(reports.size()) + ")");
        if (!hid_->PushInput(id_, reports[i])) {
            return false;
        }
    }
    return true;
}

void IbmUsbScanner::Unplug() {
    {
        // Testing and clearing the flag under one lock lets just one of two concurrent calls go on
        // to unplug the device.
        std::lock_guard<std::mutex> guard(state_->lock);
        if (!state_->plugged) {
            return;
        }
        state_->plugged = false;
    }
    hid_->Unplug(id_);
    state_->changed.notify_all();
    state_->Note("unplugged");
}

// True also when already plugged in. The enabled flag and the recorded reports carry over from
// before the unplugging.
bool IbmUsbScanner::Plug() {
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        if (state_->plugged) {
            return true;
        }
        state_->plugged = true;
    }
    hid_->Plug(id_);
    state_->changed.notify_all();
    state_->Note("plugged in: " + Path());
    return true;
}

bool IbmUsbScanner::Plugged() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->plugged;
}

std::string IbmUsbScanner::Received() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    std::string all;
    for (const auto& report : state_->outputReports) {
        // Reports are joined without separators: 00 11 and 00 12 give 00 11 00 12.
        all += report;
    }
    return all;
}

std::string IbmUsbScanner::Status() const {
    const int handles = hid_->OpenHandles(id_);
    // Describe() takes the state lock through Plugged(), so it must run before the guard below.
    std::string text = Describe() + "\n  ";
    std::lock_guard<std::mutex> guard(state_->lock);
    text += std::to_string(handles) + " open handle(s), " +
            (state_->enabled ? "enabled" : "disabled") +
            (options_.scanOnlyWhileEnabled ? " (scans only while enabled)" : "") + ", " +
            std::to_string(state_->outputReports.size()) + " output reports";
    // Shows the last eight at most: with 10 reports it starts at index 2. The size test keeps the
    // unsigned subtraction from wrapping.
    for (std::size_t i = state_->outputReports.size() > 8 ? state_->outputReports.size() - 8 : 0;
         i < state_->outputReports.size(); ++i) {
        text += "\n    " + wire::Hex(state_->outputReports[i]);
    }
    return text;
}

bool IbmUsbScanner::WaitForDriverOpen(std::chrono::milliseconds limit) const {
    return hid_->WaitForOpenHandles(id_, 1, limit);
}

bool IbmUsbScanner::Enabled() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->enabled;
}

bool IbmUsbScanner::WaitForEnabled(bool enabled, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(state_->lock);
    // Returns at once if the flag already matches, and false on timeout. It tests the current
    // value, so a brief enable undone before this thread wakes can be missed.
    return state_->changed.wait_for(lock, limit, [&] { return state_->enabled == enabled; });
}

std::vector<std::string> IbmUsbScanner::OutputReports() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->outputReports;
}

// The count covers all reports since construction, as the list is never cleared. To await one more
// after three, pass 4.
bool IbmUsbScanner::WaitForOutputReports(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(state_->lock);
    return state_->changed.wait_for(lock, limit,
                                    [&] { return state_->outputReports.size() >= count; });
}

}  // namespace devsim
