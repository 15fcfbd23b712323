// The check's opener on Linux: the service objects of libquorvanso, created
// by ProgID as a POS application creates them (api/service_objects.h).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/quorvanso.h"
#include "check/service_object_opener.h"
#include "config/registry_names.h"

namespace check {

namespace {

// The check's own event sink: records scans and lets the next data event come.
template <class Interface>
class Device final : public CheckedDevice, private IOposEventSink {
  public:
    // The flag has to agree with Interface: Create passes true only for IBelvaScanner, and Enable
    // relies on it before it writes a scanner property.
    Device(std::unique_ptr<Interface> object, bool scanner)
        : object_(std::move(object)), scanner_(scanner) {}
    // Closes whether or not Close was called before. The destructor's body runs before the members
    // go, so an event delivered during this call still finds scans_ and object_ alive.
    ~Device() override { object_->CloseService(); }

    // Hands itself over as the event sink, so the SO... methods below are called on this very
    // object; it must stay alive and in place until the service is closed.
    int32_t Open(const std::string& deviceClass, const std::string& deviceName) override {
        return object_->OpenService(deviceClass, deviceName, this);
    }
    int32_t Claim(int32_t timeoutMs) override { return object_->ClaimDevice(timeoutMs); }
    int32_t Enable() override {
        if (scanner_) {
            object_->SetPropertyNumber(PIDXScan_DecodeData, 1);
        }
        object_->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        // The outcome of the enabling is read from ResultCode, and before DataEventEnabled is
        // written, so that the later write cannot replace the result returned here.
        const int32_t rc = object_->GetPropertyNumber(PIDX_ResultCode);
        if (rc == OPOS_SUCCESS && scanner_) {
            object_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        }
        return rc;
    }
    int32_t CheckHealthInternal() override { return object_->CheckHealth(OPOS_CH_INTERNAL); }
    std::string CheckHealthText() override {
        return object_->GetPropertyString(PIDX_CheckHealthText);
    }
    int32_t ResultCodeExtended() override {
        return object_->GetPropertyNumber(PIDX_ResultCodeExtended);
    }
    void Pump(std::chrono::milliseconds limit) override {
        // Waits first and then dispatches what has arrived. Scans are collected during this call,
        // through SOData, so TakeScans finds new ones only after a Pump.
        quorvanso::WaitForMessages(limit);
        quorvanso::PumpPending();
    }
    std::vector<ScanSeen> TakeScans() override { return std::exchange(scans_, {}); }
    int32_t ReadWeight(int32_t& weight, int32_t timeoutMs) override;
    int32_t RetrieveStatistics(std::string& document) override {
        // The argument is passed in as well as out, so text left over from the caller would
        // otherwise go along as the request.
        document.clear();
        return object_->RetrieveStatistics(document);
    }
    int32_t Release() override { return object_->ReleaseDevice(); }
    int32_t Close() override { return object_->CloseService(); }

  private:
    bool SOData(int32_t) override {
        ScanSeen scan;
        scan.label = object_->GetPropertyString(PIDXScan_ScanDataLabel);
        scan.type = object_->GetPropertyNumber(PIDXScan_ScanDataType);
        scans_.push_back(scan);
        // OPOS turns DataEventEnabled off with each data event it delivers; without this line the
        // first scan would be the last. The label and type are read first, while they still belong
        // to this event.
        object_->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        return true;
    }
    bool SODirectIO(int32_t, int32_t&, std::string&) override { return true; }
    bool SOError(int32_t, int32_t, int32_t, int32_t& response) override {
        // Tells the service object to drop its buffered input and leave the error state, so
        // scanning can go on without an answer from the operator.
        response = OPOS_ER_CLEAR;
        return true;
    }
    bool SOStatusUpdate(int32_t) override { return true; }
    bool SOOutputComplete(int32_t) override { return true; }

    std::unique_ptr<Interface> object_;
    bool scanner_;
    std::vector<ScanSeen> scans_;
};

template <>
int32_t Device<IBelvaScale>::ReadWeight(int32_t& weight, int32_t timeoutMs) {
    return object_->ReadWeight(weight, timeoutMs);
}
template <>
int32_t Device<IBelvaScanner>::ReadWeight(int32_t&, int32_t) {
    return OPOS_E_ILLEGAL;
}

class LibraryOpener final : public ServiceObjectOpener {
  public:
    std::unique_ptr<CheckedDevice> Create(const std::string& deviceClass, const std::string& progId,
                                          std::string& why, std::string& fix) override {
        // Any class other than the scanner's is treated as a scale.
        const bool scanner = deviceClass == RegistryKeys::Scanner;
        const std::string expected = scanner ? ProgIds::Scanner : ProgIds::Scale;
        // Filled in before the creation is tried, so it is set on success too; it means something
        // only when null is returned.
        fix = "write the ProgID of this system's " + std::string(scanner ? "scanner" : "scale") +
              " into the entry: quorvan-setup entry " + deviceClass + " <name> --progid " +
              expected;
        if (scanner) {
            if (auto object = quorvanso::CreateScanner(progId, &why)) {
                return std::make_unique<Device<IBelvaScanner>>(std::move(object), true);
            }
        } else if (auto object = quorvanso::CreateScale(progId, &why)) {
            return std::make_unique<Device<IBelvaScale>>(std::move(object), false);
        }
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<ServiceObjectOpener> SystemOpener() {
    return std::make_unique<LibraryOpener>();
}

}  // namespace check
