// The check's opener on Windows: the COM object the entry's ProgID names,
// created from its registration and driven through IDispatch by name, as an
// OPOS Control Object does (com/dispatch_client.h). So the check finds a
// class that is not registered, or whose registered file is missing, where a
// POS application would fail.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check/service_object_opener.h"
#include "com/dispatch_client.h"
#include "config/registry_names.h"
#include "core/opos_numbers.h"

namespace check {

namespace {

// Adapts one created COM object to the interface the check drives. scanner_ splits the behaviour:
// a scanner gets DecodeData and DataEventEnabled and has its data events collected, while a
// scale's Pump only runs the message loop and its weights are read on request.
class Device final : public CheckedDevice {
  public:
    Device(std::unique_ptr<com::DispatchClient> object, bool scanner)
        : object_(std::move(object)), scanner_(scanner) {}

    int32_t Open(const std::string& deviceClass, const std::string& deviceName) override {
        return object_->OpenService(deviceClass, deviceName);
    }
    int32_t Claim(int32_t timeoutMs) override {
        return object_->Call("ClaimDevice", timeoutMs, 0, 1);
    }
    int32_t Enable() override {
        // DecodeData goes in before the device is enabled: without it an OPOS scanner does not
        // fill ScanDataLabel and ScanDataType, the two properties Pump reads.
        if (scanner_) {
            object_->SetNumber(PIDXScan_DecodeData, 1);
        }
        object_->SetNumber(PIDX_DeviceEnabled, 1);
        // Writing a property returns no result, so the outcome of enabling is read from ResultCode
        // at once. The next property write would replace it, which is why rc is kept before
        // DataEventEnabled is touched.
        const int32_t rc = object_->GetNumber(PIDX_ResultCode);
        if (rc == OPOS_SUCCESS && scanner_) {
            object_->SetNumber(PIDX_DataEventEnabled, 1);
        }
        return rc;
    }
    int32_t CheckHealthInternal() override {
        return object_->Call("CheckHealth", OPOS_CH_INTERNAL, 0, 1);
    }
    std::string CheckHealthText() override { return object_->GetString(PIDX_CheckHealthText); }
    int32_t ResultCodeExtended() override { return object_->GetNumber(PIDX_ResultCodeExtended); }
    void Pump(std::chrono::milliseconds limit) override {
        com::DispatchClient::Pump(limit);
        // One data event at a time: the next comes once DataEventEnabled is
        // set again, after the label has been read.
        while (scanner_ && object_->DataEvents() > seen_) {
            // seen_ trails the object's running event count: with DataEvents() at 3 and seen_ at
            // 2, one pass handles the third scan. The count is read again on each pass, so an
            // event arriving while DataEventEnabled is set below is still handled in this call.
            ++seen_;
            ScanSeen scan;
            scan.label = object_->GetString(PIDXScan_ScanDataLabel);
            scan.type = object_->GetNumber(PIDXScan_ScanDataType);
            scans_.push_back(scan);
            object_->SetNumber(PIDX_DataEventEnabled, 1);
        }
    }
    // Hands the collected scans over and leaves the list empty, so a scan is reported once.
    std::vector<ScanSeen> TakeScans() override { return std::exchange(scans_, {}); }
    int32_t ReadWeight(int32_t& weight, int32_t timeoutMs) override {
        // A scanner has no weight to read; the call is refused without reaching the object, and
        // weight stays as the caller set it.
        return scanner_ ? OPOS_E_ILLEGAL : object_->ReadWeight(weight, timeoutMs);
    }
    int32_t RetrieveStatistics(std::string& document) override {
        return object_->RetrieveStatistics(document);
    }
    int32_t Release() override { return object_->Call("ReleaseDevice"); }
    int32_t Close() override { return object_->Call("CloseService"); }

  private:
    std::unique_ptr<com::DispatchClient> object_;
    bool scanner_;
    long seen_ = 0;
    std::vector<ScanSeen> scans_;
};

// Creates the COM object, or returns null with why and fix filled in for the report. The apartment
// is a member, so a device has to be destroyed before the opener that made it; in Run::RunObject
// the device is a local and the opener belongs to the caller.
class ComOpener final : public ServiceObjectOpener {
  public:
    std::unique_ptr<CheckedDevice> Create(const std::string& deviceClass, const std::string& progId,
                                          std::string& why, std::string& fix) override {
        const bool scanner = deviceClass == RegistryKeys::Scanner;
        if (!apartment_.Entered()) {
            why = "COM could not be started on this thread";
            fix = "run the check again; if it persists, the system's COM is damaged";
            return nullptr;
        }
        com::CreateOutcome outcome;
        auto object = com::DispatchClient::Create(progId, outcome);
        if (object) {
            return std::make_unique<Device>(std::move(object), scanner);
        }
        why = outcome.text;
        const std::string expected = scanner ? ProgIds::Scanner : ProgIds::Scale;
        // The hint about the entry's class is added only when the ProgID is neither the expected
        // one nor that name with ".1" after it. Its "<name>" is filled in by RunObject, which
        // knows the entry's name; "<folder>" is left for the reader.
        const std::string ours = progId == expected || progId == expected + std::string(".1")
                                     ? ""
                                     : " If the entry should name this system's class, write it: "
                                       "quorvan-setup entry " +
                                           deviceClass + " <name> --progid " + expected + ".";
        switch (outcome.kind) {
            case com::CreateOutcome::Kind::kServerMissing:
                fix =
                    "install QuorvanSO again, or register the DLL where it is: regsvr32 "
                    "\"<folder>\\QuorvanSO.dll\" (as administrator; the 32-bit DLL with "
                    "the 32-bit regsvr32 for 32-bit applications)." +
                    ours;
                break;
            case com::CreateOutcome::Kind::kNotRegistered:
                fix =
                    "register the service objects: install QuorvanSO, or regsvr32 "
                    "\"<folder>\\QuorvanSO.dll\" (as administrator)." +
                    ours;
                break;
            default:
                fix =
                    "see the error code; register QuorvanSO.dll again (regsvr32) and check "
                    "that its bitness matches the application's." +
                    ours;
                break;
        }
        return nullptr;
    }

  private:
    com::ComApartment apartment_;
};

}  // namespace

// COM is started per thread, so create the opener on the thread that will run the check.
std::unique_ptr<ServiceObjectOpener> SystemOpener() {
    return std::make_unique<ComOpener>();
}

}  // namespace check
