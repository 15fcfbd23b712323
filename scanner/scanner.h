// CScanner: the service object of the OPOS Scanner device class. The Control
// Object (the COM shell on Windows, api/ on Linux) creates it, calls
// CreateHiddenWindow on its apartment thread and drives it through the
// methods below; data events come back through the Control Object's SOData
// on that same thread while it pumps its messages.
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
// Threads:
//  - the apartment thread (the one that created the hidden window): every
//    public method, the window's handlers (data event firing, reconnection
//    timers 50/51, the remote-management mutex requests);
//  - the event queue's delivery thread: ProcessEvent / HandleDataEvent
//    (decoding, then a blocking send to the window), and DeviceEnable(false)
//    for the auto-disable notice;
//  - channel reader threads: ProcessDataEvent, ProcessUsbDataEvent,
//    ProcessStatsEvent, ProcessVGXEvent (through the arbiter's gates);
//  - the Vigilix service channel's thread: OnServerData / ProcessVGXCommand.
// Locks (outermost first; none is held across a call into the Control
// Object):
//  - m_EnableLock: the whole of DeviceEnable and DeviceEventEnable. The
//    arbiter's and routers' locks are taken inside it.
//  - m_DataLock: held by the reader threads while a frame is examined,
//    acknowledged and queued (and by the USB handler while it assembles
//    labels). Never taken on the apartment thread, so an application that
//    disables the device from inside SOData never waits for a reader.
//  - m_ScanLock: the three scan properties (written by the delivery thread,
//    read by the property getters).
//  - m_StatsLock: m_ScannerStats and m_StatsArrived (with m_StatsCondition).
//  - m_RemoteLock: the remote-management mutex request (m_Remote*).
// Destruction (on the apartment thread, also from inside SOData): the
// remote-management requests are cancelled, ForgetChannelUse(this) (no
// reader or socket thread calls in any more), DestroyHiddenWindow() (a
// delivery thread blocked in its send is released), EventQueue.Stop(), then
// the members go. Nothing of the object is touched after the call into the
// Control Object returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/device.h"
#include "core/hidden_window.h"
#include "remote/socket.h"
#include "scanner/scan_decoding.h"

class COposEvent;

class CScanner : public CDevice, public CHiddenWindow, public CSocket::CSocketData {
  public:
    // Window timers (their period in milliseconds equals their id).
    static constexpr uintptr_t kReconnectIbmUsbTimeout = 50;
    static constexpr uintptr_t kReconnectSerialTimeout = 51;
    // Wakes the apartment thread for a remote-management mutex request.
    static constexpr uintptr_t kRemoteMutexTimer = 52;
    // The longest the service channel's thread waits for the apartment
    // thread to carry out a mutex request of "c" / "o".
    static constexpr long kRemoteMutexWaitMs = 10000;
    // The longest RetrieveStatistics waits for the device's answer.
    static constexpr long kStatisticsWaitMs = 3000;
    static constexpr int32_t kServiceObjectVersion = 1008008;

    // Constructs CDevice (event queue + delivery thread) and installs ProcessEvent.
    CScanner();
    ~CScanner() override;

    int32_t OpenService(const std::string& deviceClass, const std::string& deviceName,
                        platform::ControlObject* controlObject);
    int32_t CheckHealth(int32_t level);
    int32_t ClaimDevice(int32_t timeout);
    int32_t ClearInput();
    int32_t CloseService();
    int32_t COFreezeEvents(bool freeze);
    int32_t DirectIO(int32_t command, int32_t& data, std::string& text);
    int32_t GetOpenResult();
    int32_t ReleaseDevice();
    // `number` is left untouched where the property says "not written".
    void GetPropertyNumber(int32_t propIndex, int32_t& number);
    // `text` is replaced by the (BinaryConversion'ed) value.
    void GetPropertyString(int32_t propIndex, std::string& text);
    void SetPropertyNumber(int32_t propIndex, int32_t number);
    void SetPropertyString(int32_t propIndex, const std::string& text);
    int32_t ResetStatistics(const std::string& statisticsBuffer);
    int32_t RetrieveStatistics(std::string& statisticsBuffer);
    int32_t UpdateStatistics(const std::string& statisticsBuffer);

    // CSocket::CSocketData (the Vigilix channels' threads, through the arbiter).
    void OnClientData(const std::string& data) override;
    void OnServerData(const std::string& data) override;

  protected:
    intptr_t OnWindowTimer(uintptr_t timerId) override;
    intptr_t OnDataEventMessage(uintptr_t wParam, intptr_t lParam) override;

  private:
    int32_t RefuseStatisticsChange(const char* method, const std::string& statisticsBuffer);
    // A mutex operation of "c" / "o" carried out on the apartment thread.
    enum class RemoteMutexOp { kNone, kRelease, kClaim };

    // Arbiter handlers: `owner` is ChannelOwner().
    static int32_t SerialDataHandler(void* owner, std::string frame, int32_t flag);
    static int32_t StatsHandler(void* owner, std::string frame, int32_t flag);
    static int32_t VGXHandler(void* owner, std::string frame, int32_t flag);
    static int32_t UsbDataHandler(void* owner, std::string frame, int32_t flag);
    static void ProcessEventCallback(void* owner, COposEvent* event);
    static CScanner* FromOwner(void* owner);

    int32_t ProcessDataEvent(const std::string& data, int32_t status);
    int32_t ProcessUsbDataEvent(const std::string& data, int32_t errorCode);
    // Drops the kept reports of an unfinished label (the USB channel is being
    // opened again).
    void ForgetPartialUsbLabel();
    int32_t ProcessStatsEvent(const std::string& frame);
    void ProcessVGXEvent(const std::string& data);
    void ProcessEvent(COposEvent* event);
    void HandleDataEvent(const COposEvent& event);
    void OnReconnectTimeout(uintptr_t timerId);
    void ProcessVGXCommand(const std::string& command);

    void DeviceEnable(bool enable);
    bool DeviceEventEnable(bool enable);
    bool DeviceCommEnable(bool enable);
    void RequestStatistics();
    // The USB device type of this scanner: 1 for the single-cable models, else 3.
    int32_t UsbDeviceType() const;
    // Allowable 31, enabled Error (+ Data when DataEventEnabled, not while frozen).
    void AllowAllEvents();

    // Remote-management mutex requests (see the class comment).
    bool RunOnApartment(RemoteMutexOp op);
    void ServeRemoteMutexRequest();
    void StopRemoteMutexRequests();
    void AcceptRemoteMutexRequests();

    UsbLabelAssembler m_UsbLabels;  // under m_DataLock (USB reader thread)
    std::string m_ScanData;
    std::string m_ScanDataLabel;
    int32_t m_ScanDataType = 0;
    std::string m_ScannerStats;
    bool m_StatsArrived = false;

    std::mutex m_EnableLock;
    std::mutex m_DataLock;
    std::mutex m_ScanLock;
    std::mutex m_StatsLock;
    std::condition_variable m_StatsCondition;

    std::mutex m_RemoteLock;
    std::condition_variable m_RemoteDone;
    bool m_RemoteAccepting = false;  // from ClaimDevice (Vigilix on) to ReleaseDevice
    RemoteMutexOp m_RemoteOp = RemoteMutexOp::kNone;
    bool m_RemoteResult = false;
    uint64_t m_RemoteServed = 0;  // requests finished (served or cancelled)
    uint64_t m_RemoteIssued = 0;
};
