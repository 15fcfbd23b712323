// CTestDevice: a minimal device class on the service-object base, so that the
// base is tested on its own, without the scanner. Its device speaks a tiny
// serial protocol:
//  - data frames 0x02 <text> 0x03 become data events (SOData's Status is the
//    frame's length; the text is the class property kLastText);
//  - a data frame "\x02THROW\x03" makes its handler throw (the reader
//    thread's boundary);
//  - RetrieveStatistics writes '?' and the answer comes back as
//    0x01 <identification record> 0x03;
//  - DirectIO answers data + command and "echo:" + text while enabled;
//    command 99 throws a std::runtime_error, command 98 an int.
// Its device entry holds "Serial Port" (required) and "Model" (optional).
//
// Threads: as the base's (core/service_object.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_arbiter.h"
#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "core/opos_event.h"
#include "core/service_object.h"
#include "diag/errors.h"
#include "diag/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testdevice {

constexpr int32_t kLastText = 1000101;  // string property: the text of the last data event
constexpr int32_t kFrames = 9901;       // number property: data frames handed to the device class
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kSoh = 0x01;

inline const ServiceObjectTraits& Traits() {
    // A mutex name of this process's own, so that test programs running side
    // by side do not meet.
#if defined(_WIN32)
    static const std::string prefix = "QsoTestDevice" + std::to_string(GetCurrentProcessId()) + "_";
#else
    static const std::string prefix = "QsoTestDevice" + std::to_string(::getpid()) + "_";
#endif
    static const ServiceObjectTraits traits = {
        "CTestDevice",
        prefix.c_str(),
        1008001,
        "m_TestStats",
        " test device waits for device release...\n\r",
        "    | Waiting for the test device's release...",
        "<<< ProcessVGXCommand",
    };
    return traits;
}

class CTestDevice : public COposServiceObject {
  public:
    CTestDevice() : COposServiceObject(testdevice::Traits()) {}
    ~CTestDevice() override {
        HoldSearches(false);  // ShutDown joins the search
        ShutDown();
    }

    // The wait of a "c"/"o" mutex step, shortened where a test makes it run out.
    using COposServiceObject::SetRemoteMutexWait;

    // Reconnection as a reader's lost-device notice starts it (timer 51);
    // the device is found again once `back` is set. Every search is recorded
    // with the thread it ran on.
    void LoseDevice() { StartReconnection(kReconnectSerialTimeout); }
    std::atomic<bool> back{false};
    std::vector<std::thread::id> SearchThreads() {
        std::lock_guard<std::mutex> guard(m_SearchLock);
        return m_SearchThreads;
    }
    // While held, a search waits in DeviceIsBack (after it is recorded), as
    // one that takes long: a test acts while it runs.
    void HoldSearches(bool hold) {
        {
            std::lock_guard<std::mutex> guard(m_SearchLock);
            m_HoldSearches = hold;
        }
        m_SearchReleased.notify_all();
    }

  protected:
    int32_t ReadDeviceEntry(const COposRegistry& registry) override {
        int32_t port = 0;
        registry.GetDeviceNumber(RegistryValues::SerialPort, port);  // 403 without it
        SetPortNumber(port);
        SetModelNumber(registry.FindDeviceString(RegistryValues::Model).value_or("T-1"));
        SetDeviceName("Test " + GetModelNumber());
        SetDeviceDescription(GetDeviceName() + " device.");
        return OPOS_SUCCESS;
    }
    uint32_t FlagsAfterOpen(uint32_t flags) const override {
        using namespace deviceflag;
        return (flags | kOpen | kBinaryConversionNone) &
               ~(kClaimed | kDeviceEnabled | kDataEventEnabled | kAutoDisable | kStatisticsPending |
                 kBinaryConversionNibble | kBinaryConversionDecimal);
    }
    bool DeviceCommEnable(bool enable) override {
        if (!enable) {
            g_CommArbiter.RemoveSerialDevice(1, GetPortNumber(), kStx, kEtx);
            g_CommArbiter.RemoveSerialDevice(1, GetPortNumber(), kSoh, kEtx);
            return true;
        }
        try {
            g_CommArbiter.AddSerialDevice(1, GetPortNumber(), kStx, kEtx, ChannelOwner(),
                                          &DataHandler);
            g_CommArbiter.AddSerialDevice(1, GetPortNumber(), kSoh, kEtx, ChannelOwner(),
                                          &StatsHandler);
        } catch (const BelvaError& error) {
            Trace(0, std::string("Error: DeviceCommEnable ") + error.what());
            return false;
        }
        return true;
    }
    int32_t DirectIOCommand(int32_t command, int32_t& data, std::string& text) override {
        if (command == 99) {
            throw std::runtime_error("DirectIO 99 went wrong");
        }
        if (command == 98) {
            throw 98;
        }
        if (!HasFlags(deviceflag::kDeviceEnabled)) {
            return OPOS_E_ILLEGAL;
        }
        data += command;
        text = "echo:" + text;
        return OPOS_SUCCESS;
    }
    PropertyAnswer GetClassPropertyNumber(int32_t propIndex, int32_t& value) override {
        if (propIndex != kFrames) {
            return PropertyAnswer::kNotMine;
        }
        value = m_Frames.load();
        return PropertyAnswer::kValue;
    }
    PropertyAnswer GetClassPropertyString(int32_t propIndex, std::string& value) override {
        if (propIndex != kLastText) {
            return PropertyAnswer::kNotMine;
        }
        std::lock_guard<std::mutex> guard(m_TextLock);
        value = m_LastText;
        return PropertyAnswer::kValue;
    }
    void RequestStatistics() override { g_CommArbiter.WriteData(GetPortNumber(), "?"); }
    bool StatisticsFromDevice() const override { return true; }
    EquipmentInfo StatisticsEquipment(const std::string& record) const override {
        EquipmentInfo info = ScannerEquipmentDefaults(1);
        ApplyIdentificationRecord(record, info);
        return info;
    }
    const std::vector<std::string>& StatisticNames() const override {
        return ScannerStatisticNames();
    }
    bool TakeDataEvent(const COposEvent& event, uintptr_t& status) override {
        const COposEvent::DataValues values = event.GetData();
        {
            std::lock_guard<std::mutex> guard(m_TextLock);
            m_LastText = values.data.substr(1, values.data.size() - 2);
        }
        status = values.data.size();
        return true;
    }

    bool DeviceIsBack(uintptr_t) override {
        std::unique_lock<std::mutex> lock(m_SearchLock);
        m_SearchThreads.push_back(std::this_thread::get_id());
        m_SearchReleased.wait(lock, [this] { return !m_HoldSearches; });
        return back.load();
    }

  private:
    static CTestDevice* FromOwner(void* owner) {
        return static_cast<CTestDevice*>(static_cast<CDevice*>(owner));
    }
    static int32_t DataHandler(void* owner, std::string frame, int32_t flag) {
        CTestDevice* self = FromOwner(owner);
        return self->Guarded("DataHandler", 0, [&] {
            if (flag != kDeviceData) {
                return 0;
            }
            ++self->m_Frames;
            if (frame == "\x02THROW\x03") {
                throw std::runtime_error("the handler could not take the frame");
            }
            COposEvent event;
            event.SetData(0, frame);
            self->EventQueue().QueueEvent(event);
            return 0;
        });
    }
    static int32_t StatsHandler(void* owner, std::string frame, int32_t flag) {
        CTestDevice* self = FromOwner(owner);
        return self->Guarded("StatsHandler", 0, [&] {
            if (flag == kDeviceData) {
                self->StoreStatisticsRecord(frame);
            }
            return 0;
        });
    }

    std::atomic<int32_t> m_Frames{0};
    std::mutex m_SearchLock;
    std::condition_variable m_SearchReleased;
    bool m_HoldSearches = false;
    std::vector<std::thread::id> m_SearchThreads;
    std::mutex m_TextLock;
    std::string m_LastText;
};

}  // namespace testdevice
