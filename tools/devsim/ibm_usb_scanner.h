// The IBM OEM USB scanner, a device of the simulated HID backend
// (tools/hid_sim): the driver's discovery finds it by its usage (0x4B00, or
// 0x4A00 for the models "Talvex/7020" and "Talvex/7400") and vendor ID, opens
// it and reads its input reports; this class builds those reports and records
// the driver's output reports.
//
//   auto hid = std::make_shared<sim::SimulatedHid>();
//   platform::hid::ScopedBackend use(hid);
//   devsim::IbmUsbScanner scanner(hid);
//   ... the driver opens the scanner ...
//   scanner.Scan("CODE39-TEST", devsim::Symbology::kCode39);
//   scanner.WaitForEnabled(true, limit);   // after the driver's 00 11 report
//
// A scan is one input report (report ID, L, status bytes s0 s1 s2 that make
// it a label report, the label and its symbology bytes, padding), or several
// when the label does not fit (wire::IbmUsbReports). Output reports 00 11 ...
// and 00 12 ... enable and disable the scanner; with scanOnlyWhileEnabled a
// disabled scanner does not scan. It starts disabled unless startEnabled.
// Reports pushed while the driver has the device closed are lost (the
// simulator delivers only to open handles); Scan then answers false.
//
// Threads: scans from one thread at a time; output reports arrive on the
// driver's writing thread (the simulator's output handler); records and waits
// from any thread. The recorded state lives in a shared block guarded by its
// own lock, so a handler still running when the scanner goes away touches
// nothing that is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/devsim/scanner_sim.h"
#include "tools/devsim/trace.h"
#include "tools/devsim/wire_format.h"
#include "tools/hid_sim/simulated_hid.h"

namespace devsim {

struct IbmUsbOptions {
    std::uint16_t usage = 0x4B00;
    // The driver accepts only its maker's vendor ID while "VendorEnforcement"
    // is on: give that one then.
    std::uint16_t vendorId = 0x04B3;
    std::uint16_t productId = 0x0001;
    wire::UsbReportLayout layout;
    bool scanOnlyWhileEnabled = false;
    bool startEnabled = false;
};

// The usage of the scanner interface the driver looks for with this model:
// 0x4A00 for "Talvex/7020" and "Talvex/7400", else 0x4B00.
std::uint16_t UsageForModel(const std::string& model);

class IbmUsbScanner final : public ScannerSim {
  public:
    // Adds the scanner to `hid`, plugged in.
    explicit IbmUsbScanner(std::shared_ptr<sim::SimulatedHid> hid, IbmUsbOptions options = {},
                           TraceSink trace = {});
    // Unplugs the device (the simulator keeps it, unplugged).
    ~IbmUsbScanner() override;
    IbmUsbScanner(const IbmUsbScanner&) = delete;
    IbmUsbScanner& operator=(const IbmUsbScanner&) = delete;

    sim::SimulatedHid::DeviceId Id() const { return id_; }
    std::string Path() const;

    Connection GetConnection() const override { return Connection::kIbmUsb; }
    std::string Describe() const override;
    bool Scan(const std::string& label, Symbology symbology) override;
    // A label payload (label and symbology bytes) in as many reports as it needs.
    bool ScanPayload(const std::string& payload, const std::string& what = "label");
    // A label report whose payload is `text`.
    bool SendManagement(const std::string& text) override;
    bool SendRaw(const std::string& report) override;
    void Unplug() override;
    bool Plug() override;
    bool Plugged() const override;
    std::string Received() const override;
    std::string Status() const override;

    // Until the driver has the device open.
    bool WaitForDriverOpen(std::chrono::milliseconds limit) const;
    bool Enabled() const;
    bool WaitForEnabled(bool enabled, std::chrono::milliseconds limit) const;
    std::vector<std::string> OutputReports() const;
    bool WaitForOutputReports(std::size_t count, std::chrono::milliseconds limit) const;

    struct State;

  private:
    bool Push(const std::vector<std::string>& reports, const std::string& what);

    const std::shared_ptr<sim::SimulatedHid> hid_;
    const IbmUsbOptions options_;
    const std::shared_ptr<State> state_;
    sim::SimulatedHid::DeviceId id_ = 0;
};

}  // namespace devsim
