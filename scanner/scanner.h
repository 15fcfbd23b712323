// CScanner: the service object of the OPOS Scanner device class, on the
// service-object base (core/service_object.h), which carries the methods,
// events, statistics wait, reconnection and remote-management commands it
// shares with the scale. What is the scanner's own is here: reading its
// device entry, its four connections, decoding its input, its properties,
// DirectIO and the source of its statistics.
//
//     auto scanner = std::make_unique<CScanner>();
//     scanner->CreateHiddenWindow();   // throws std::system_error
//     scanner->OpenService("Scanner", "QS2300", controlObject);
//
// The scanner reaches its device in one of four ways, chosen at OpenService
// by the device entry's "Scanner Version" (CommProtocol): 0 the scanner half
// of a single-cable scanner/scale unit on a serial port, 2 an IBM OEM USB
// (HID) scanner, 3 a POS-USB scanner seen as a USB virtual COM port (found
// by probing), 1 and every other value a plain RS-232 scanner. The device is
// open only while the scanner is enabled.
//
// Threads (beyond the base's): the channel reader threads run
// ProcessDataEvent, ProcessUsbDataEvent, ProcessStatsEvent and the Vigilix
// data handler (through the arbiter's gates, inside the exception
// boundary); the delivery thread decodes in TakeDataEvent.
// Locks (taken inside the base's m_EnableLock where both are held):
//  - m_DataLock: held by the reader threads while a frame is examined,
//    acknowledged and queued (and by the USB handler while it assembles
//    labels). Never taken on the apartment thread, so an application that
//    disables the device from inside SOData never waits for a reader.
//  - m_ScanLock: the three scan properties (written by the delivery thread,
//    read by the property getters).
// Destruction: ShutDown() (see the base), then the members go.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/service_object.h"
#include "scanner/scan_decoding.h"

class CUsbDeviceRule;

class CScanner : public COposServiceObject {
  public:
    static constexpr int32_t kServiceObjectVersion = 1008008;

    // Constructs the base (event queue + delivery thread).
    CScanner();
    ~CScanner() override;

  protected:
    int32_t ReadDeviceEntry(const COposRegistry& registry) override;
    uint32_t FlagsAfterOpen(uint32_t flags) const override;
    void AfterOpen() override;
    bool DeviceCommEnable(bool enable) override;
    int32_t DirectIOCommand(int32_t command, int32_t& data, std::string& text) override;
    PropertyAnswer GetClassPropertyNumber(int32_t propIndex, int32_t& value) override;
    PropertyAnswer GetClassPropertyString(int32_t propIndex, std::string& value) override;
    bool SetClassPropertyNumber(int32_t propIndex, int32_t number) override;
    const char* ClassPropertyName(int32_t propIndex) const override;
    void RequestStatistics() override;
    bool StatisticsFromDevice() const override { return true; }
    EquipmentInfo StatisticsEquipment(const std::string& record) const override;
    const std::vector<std::string>& StatisticNames() const override;
    bool TakeDataEvent(const COposEvent& event, uintptr_t& status) override;
    bool DeviceIsBack(uintptr_t timerId) override;

  private:
    // Arbiter handlers: `owner` is ChannelOwner().
    static int32_t SerialDataHandler(void* owner, std::string frame, int32_t flag);
    static int32_t StatsHandler(void* owner, std::string frame, int32_t flag);
    static int32_t VGXHandler(void* owner, std::string frame, int32_t flag);
    static int32_t UsbDataHandler(void* owner, std::string frame, int32_t flag);
    static CScanner* FromOwner(void* owner);

    int32_t ProcessDataEvent(const std::string& data, int32_t status);
    int32_t ProcessUsbDataEvent(const std::string& data, int32_t errorCode);
    // Drops the kept reports of an unfinished label (the USB channel is being
    // opened again).
    void ForgetPartialUsbLabel();
    int32_t ProcessStatsEvent(const std::string& frame);
    // Management data for Vigilix; USB labels already carry the tag.
    void ForwardManagementData(const std::string& data);

    // The USB device type of this scanner: 1 for the single-cable models, else 3.
    int32_t UsbDeviceType() const;
    // How USB discovery recognises this scanner's interface (model rules and
    // the "VendorEnforcement" setting as it reads now).
    std::shared_ptr<const CUsbDeviceRule> UsbRule() const;

    UsbLabelAssembler m_UsbLabels;  // under m_DataLock (USB reader thread)
    std::string m_ScanData;
    std::string m_ScanDataLabel;
    int32_t m_ScanDataType = 0;

    std::mutex m_DataLock;
    std::mutex m_ScanLock;
};
