// COposServiceObject: what the scanner and the scale service objects share —
// the OPOS methods common to both dispatch interfaces, enabling and
// disabling, the common properties, the statistics request and its wait,
// the reconnection timers, event delivery through the hidden window, and the
// remote-management (Vigilix) commands with their hand-over of the claim. A
// device class derives from it and supplies only its own behaviour through
// the hooks below: reading its device entry, connecting and disconnecting
// its channels, its own properties, DirectIO, its statistics source and its
// input handling.
//
//     class CScanner : public COposServiceObject {
//         CScanner() : COposServiceObject(kScannerTraits) {}
//         ~CScanner() override { ShutDown(); }
//       protected:
//         int32_t ReadDeviceEntry(const COposRegistry& registry) override;
//         uint32_t FlagsAfterOpen(uint32_t flags) const override;
//         bool DeviceCommEnable(bool enable) override;   // the channels
//         bool TakeDataEvent(const COposEvent& event, uintptr_t& status) override;
//         ...
//     };
//
// Creation and use (the COM shell and api/ alike): construct, then
// CreateHiddenWindow() on the thread that will call the methods (throws
// std::system_error); every method on that thread; events are fired on it
// only while it pumps.
//
// The exception boundary. Every entry point — each public method, each
// hidden-window handler, the event queue's callback, the arbiter handlers of
// the device class (through Guarded) and the socket sink — runs inside
// RunGuarded (core/exception_boundary.h): an exception of any type is traced
// at level 0 ("Error: <operation>: <what>") and stops there. A method then
// answers OPOS_E_FAILURE (also in ResultCode), an event is lost, a frame is
// dropped; the host and the threads go on.
//
// Threads:
//  - the apartment thread (the one that created the hidden window): every
//    public method, the window's handlers (event firing, reconnection timers
//    50/51, the remote-management mutex requests, a device class's own
//    timers);
//  - the event queue's delivery thread: ProcessEvent (TakeDataEvent, then a
//    blocking send to the window), DeviceEnable(false) for the auto-disable
//    notice;
//  - channel reader threads: the device class's handlers (through the
//    arbiter's gates), which hand statistics answers over with
//    StoreStatisticsRecord and management data with ProcessVGXEvent;
//  - the Vigilix service channel's thread: OnServerData / ProcessVGXCommand;
//  - reconnection's search thread: the device class's DeviceIsBack (one at a
//    time, started by a reconnection tick, joined by the next one and by
//    ShutDown), so a search that opens ports and pauses never holds up the
//    application's thread.
// Locks (outermost first; none is held across a call into the Control
// Object):
//  - m_EnableLock: the whole of DeviceEnable and DeviceEventEnable. The
//    arbiter's and routers' locks are taken inside it.
//  - m_StatsLock: the statistics record and its arrival (m_StatsCondition).
//  - m_RemoteLock: the remote-management mutex request and the hand-over
//    record of "c" / "o".
//  - m_ErrorLock, m_SearchLock (innermost): the error event on its way to the
//    window; the search thread's state.
// A device class's own locks (its data lock, say) are taken by its handlers
// and hooks; it must not hold one while it calls DeviceEnable.
//
// Destruction (on the apartment thread, also from inside SOData): the most
// derived destructor calls ShutDown() first — remote-management requests are
// cancelled, a reconnection search is ended and joined, ForgetChannelUse (no reader or socket
// thread calls in any more), DestroyHiddenWindow() (a delivery thread blocked in its send is
// released), EventQueue().Stop() — and only then do its members go. Nothing
// of the object is touched after the call into the Control Object returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/socket_data.h"
#include "core/device.h"
#include "core/exception_boundary.h"
#include "core/hidden_window.h"
#include "core/statistics_document.h"

class COposEvent;
class COposRegistry;

// What tells the device classes apart in the behaviour the base carries out.
struct ServiceObjectTraits {
    const char* traceSource;       // "CScanner": the source of every trace line
    const char* mutexPrefix;       // "QuorvanOposScanner": + PortNumber = MutexName
    int32_t serviceObjectVersion;  // ServiceObjectVersion, 1008008 = 1.8.8
    const char* statisticsLabel;   // "m_ScannerStats": names the stored answer in the trace
    // "c": the text sent and the line traced while it waits for the device
    // release, and the exit line of a command (the scale's differ).
    const char* releaseWaitText;
    const char* releaseWaitTrace;
    const char* commandExitTrace;
    // Trace texts in which the classes differ (the scanner's are the defaults):
    // OpenService's two marker lines before its separator, and its label of
    // the device name;
    bool openServiceMarkers = true;
    const char* deviceNameLabel = "    | DeviceName:  ";
    // the label of the value GetPropertyNumber answers;
    const char* numberLabel = "    | Number: ";
    // the warning of GetPropertyString, SetPropertyNumber and
    // SetPropertyString for an index they do not know;
    const char* invalidPropertyWarning = "Warning: An invalid property number was specified.";
    // the line DeviceEventEnable(false) traces when it switches events off
    // (null: none).
    const char* disabledEventsTrace = nullptr;
};

class COposServiceObject : public CDevice, public CHiddenWindow, public CSocketData {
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

    explicit COposServiceObject(const ServiceObjectTraits& traits);
    ~COposServiceObject() override;

    // ---- the methods both dispatch interfaces have (apartment thread)
    // Each returns its OPOS result and leaves it in ResultCode; an exception
    // inside gives OPOS_E_FAILURE.
    int32_t OpenService(const std::string& deviceClass, const std::string& deviceName,
                        IOposEventTarget* controlObject);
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

    // CSocketData (the Vigilix channels' threads, through the arbiter):
    // exactly "c" or "o" on the service channel is a command; nothing else is.
    void OnClientData(const std::string& data) final;
    void OnServerData(const std::string& data) final;

    // Runs `body` inside the exception boundary, traced as `operation`: its
    // result, or `fallback` when it threw. For the shells' own conversions
    // and the device classes' arbiter handlers.
    template <class Result, class Body>
    Result Guarded(const char* operation, Result fallback, Body&& body) noexcept {
        Result result = fallback;
        if (!RunGuarded(m_Traits.traceSource, operation, [&] { result = body(); })) {
            result = fallback;
        }
        return result;
    }

    // ResultCode = OPOS_E_FAILURE: what a shell records when a failure of its
    // own (converting an argument, say) ended a method at its boundary.
    void RecordBoundaryFailure() noexcept { SetResultCode(OPOS_E_FAILURE); }

    const ServiceObjectTraits& Traits() const { return m_Traits; }

    // Test seam: every Pause (the fixed waits for outside programs: the tool
    // taking or giving back the device, the device settling) lasts at most
    // `ms` from now on; negative: as long as asked. For the soak, whose
    // thousands of remote commands would otherwise wait hours for nothing.
    static void SetPauseLimitForTests(long ms);

  protected:
    // What a device class answers for a property index.
    enum class PropertyAnswer {
        kNotMine,  // not one of its own: the common table answers
        kValue,    // answered in the out-parameter
        kRefused,  // answered without a value (it traced and set ResultCode)
    };

    // ---- hooks of the device class (called inside the boundary)

    // OpenService after the trace of its arguments: reads the device entry
    // (ModelNumber, CommProtocol, PortNumber, the descriptions, ...) and
    // finds the device where that is part of opening. Answers OPOS_SUCCESS
    // or the failure (OPOS_E_NOHARDWARE, OPOS_ORS_CONFIG...); a BelvaError
    // makes it OPOS_ORS_CONFIG ("Error: OpenService: " and its text).
    virtual int32_t ReadDeviceEntry(const COposRegistry& registry) = 0;
    // The Flags word after a successful OpenService, from the word before.
    virtual uint32_t FlagsAfterOpen(uint32_t flags) const = 0;
    // What else a successful OpenService resets (the scan data, ...).
    virtual void AfterOpen() {}
    // Registers (true) or removes (false) the device class's handlers with
    // the arbiter and sends the device its enable or disable command. False
    // when enabling failed (traced by the hook; its registrations made so far
    // stay). Runs under m_EnableLock.
    virtual bool DeviceCommEnable(bool enable) = 0;
    // After DeviceEnable(false): the scanner tells the tool, when it did
    // disable, that the device is free again ("Destroy Interface" after
    // 1000 ms with Vigilix on).
    virtual void AfterDisable(bool wasEnabled);
    // ClearInput's work; the scanner leaves queued events alone.
    virtual void ClearQueuedInput() {}
    // DirectIO, its traces of the arguments included; the OPOS result.
    virtual int32_t DirectIOCommand(int32_t command, int32_t& data, std::string& text) = 0;
    // The device class's own properties; the class is asked first, so it
    // may also answer a common index in its own way.
    virtual PropertyAnswer GetClassPropertyNumber(int32_t propIndex, int32_t& value);
    virtual PropertyAnswer GetClassPropertyString(int32_t propIndex, std::string& value);
    // True when the index is the class's own (it then set ResultCode if it refused).
    virtual bool SetClassPropertyNumber(int32_t propIndex, int32_t number);
    // The property's name in the trace of the number accessors; null: the common name.
    virtual const char* ClassPropertyName(int32_t propIndex) const;

    // Statistics: RequestStatistics sends the device its request. When
    // StatisticsFromDevice is true RetrieveStatistics waits (kStatisticsWaitMs)
    // for the answer that a handler hands over with StoreStatisticsRecord;
    // otherwise it does not wait and the record is empty.
    virtual void RequestStatistics() = 0;
    virtual bool StatisticsFromDevice() const = 0;
    // The equipment items of the document, from the device's record.
    virtual EquipmentInfo StatisticsEquipment(const std::string& record) const = 0;
    virtual const std::vector<std::string>& StatisticNames() const = 0;

    // A data event taken from the queue (delivery thread): decode and keep
    // what the application will read, and set the Status to fire. False:
    // dropped (traced by the hook); nothing is fired and DataEventEnabled
    // stays as it is.
    virtual bool TakeDataEvent(const COposEvent& event, uintptr_t& status) = 0;
    // An error event taken from the queue (delivery thread). By default it is
    // kept and handed to the hidden window (WM_USER+102, waiting like a data
    // event), whose OnErrorEvent fires it: the only error event the scanner
    // gets is the queue's report of dropped input (a full queue).
    virtual void TakeErrorEvent(const COposEvent& event);
    // The window's error-event message (WM_USER+102): by default fires the
    // error event kept by TakeErrorEvent (SOError, proposing
    // OPOS_ER_CONTINUEINPUT; the application's answer is traced).
    virtual intptr_t OnErrorEvent(uintptr_t wParam, intptr_t lParam);
    virtual void OnClassTimer(uintptr_t timerId);
    // Reconnection (timers 50 and 51): whether the lost device is there again.
    virtual bool DeviceIsBack(uintptr_t timerId);
    // ---- what the device classes call

    // A method of the dispatch interface inside the exception boundary: the
    // body's OPOS result, or OPOS_E_FAILURE (also in ResultCode) when it threw.
    template <class Body>
    int32_t Method(const char* name, Body&& body) noexcept {
        int32_t rc = OPOS_E_FAILURE;
        if (!RunGuarded(m_Traits.traceSource, name, [&] { rc = body(); })) {
            rc = OPOS_E_FAILURE;
            SetResultCode(OPOS_E_FAILURE);
        }
        return rc;
    }

    // Turns the device on (registering its handlers, allowing all events) or
    // off; ResultCode 111 when enabling failed. Also the auto-disable notice
    // and reconnection. Holds m_EnableLock.
    void DeviceEnable(bool enable);
    // SetPropertyNumber(DeviceEnabled) of a claimed device: stops reconnection,
    // takes device events out of a pending hand-over (the application decides
    // now) and calls DeviceEnable. For a class that answers index 3 itself.
    void EnableFromApplication(bool enable);
    // Starts reconnection (from a reader thread): timer 50 for a USB device,
    // 51 for a USB virtual COM port.
    void StartReconnection(uintptr_t timerId);
    // A statistics answer (reader thread): the frame 0x01 ... 0x03 (or the
    // class's framing) of at least 11 bytes; kept without its first and last
    // byte while a request is outstanding and the device enabled.
    void StoreStatisticsRecord(const std::string& frame);
    // Device management data for Vigilix (reader thread): formatted and sent
    // on the report channel; `withHeader` puts the tag in (not for IBM USB,
    // whose data carries it).
    void ProcessVGXEvent(const std::string& data, bool withHeader);

    // Ends the object's activity; the most derived destructor calls it first.
    void ShutDown();
    // How long a "c"/"o" mutex step waits for the apartment thread
    // (kRemoteMutexWaitMs unless changed; for tests that make it run out).
    void SetRemoteMutexWait(long ms);

    void Trace(int32_t level, const std::string& text) const;
    // Device data in a detail line, built only when the line is written.
    void TraceData(int32_t level, const char* label, const std::string& data) const;
    static void Pause(long ms);

  private:
    // A mutex operation of "c" / "o" carried out on the apartment thread.
    enum class RemoteMutexOp { kNone, kRelease, kClaim };
    // What a "c" gave up, for the "o" that takes it back.
    struct HandOver {
        bool active = false;  // a "c" ran and no "o" since
        bool events = false;  // it switched device events off
        bool claim = false;   // it gave up the claim (the mutex release succeeded)
    };

    int32_t DoOpenService(const std::string& deviceClass, const std::string& deviceName,
                          IOposEventTarget* controlObject);
    int32_t DoClaimDevice(int32_t timeout);
    int32_t DoReleaseDevice();
    int32_t DoCloseService();
    int32_t DoRetrieveStatistics(std::string& statisticsBuffer);
    int32_t RefuseStatisticsChange(const char* method, const std::string& statisticsBuffer);
    void DoGetPropertyNumber(int32_t propIndex, int32_t& number);
    void DoGetPropertyString(int32_t propIndex, std::string& text);
    void DoSetPropertyNumber(int32_t propIndex, int32_t number);
    const char* PropertyName(int32_t propIndex) const;

    bool DeviceEventEnable(bool enable);
    // Allowable 31, enabled Error (+ Data when DataEventEnabled); none
    // enabled while events are frozen.
    void AllowAllEvents();

    void OpenVGXChannels();
    void CloseVGXChannels();

    static void ProcessEventCallback(void* owner, COposEvent* event);
    void ProcessEvent(COposEvent* event);
    void HandleDataEvent(const COposEvent& event);
    intptr_t OnWindowTimer(uintptr_t timerId) final;
    intptr_t OnDataEventMessage(uintptr_t wParam, intptr_t lParam) final;
    intptr_t OnErrorEventMessage(uintptr_t wParam, intptr_t lParam) final;
    void OnReconnectTimeout(uintptr_t timerId);

    void ProcessVGXCommand(const std::string& command);
    void CloseCommunications();
    void OpenCommunications();
    // Reconnection's search thread: started by the first tick of an attempt,
    // ended for good by ShutDown.
    void StartDeviceSearch(uintptr_t timerId);
    void StopDeviceSearch();
    // Remote-management mutex requests (see the class comment).
    bool RunOnApartment(RemoteMutexOp op);
    void ServeRemoteMutexRequest();
    void StopRemoteMutexRequests();
    void AcceptRemoteMutexRequests();

    const ServiceObjectTraits& m_Traits;
    std::atomic<bool> m_ShutDown{false};
    // What the application last asked of DeviceEnabled (AutoDisable counts as
    // its disable). Reconnection re-enables only while it is true.
    std::atomic<bool> m_ApplicationWantsEnabled{false};

    // Reconnection's device search, on a thread of its own (see
    // OnReconnectTimeout). m_SearchLock guards the four below; the thread is
    // started and joined on the apartment thread (and by ShutDown).
    std::mutex m_SearchLock;
    std::condition_variable m_SearchWake;  // ends the search's pause at shutdown
    std::thread m_SearchThread;
    bool m_SearchRunning = false;
    bool m_SearchStopped = false;        // from ShutDown on
    std::optional<bool> m_SearchResult;  // found or not, until the next tick takes it

    std::mutex m_EnableLock;

    // The error event between TakeErrorEvent and OnErrorEvent (delivery
    // thread, then apartment thread; one at a time, as events are delivered).
    std::mutex m_ErrorLock;
    std::optional<COposEvent::ErrorValues> m_PendingError;

    std::mutex m_StatsLock;
    std::condition_variable m_StatsCondition;
    std::string m_StatsRecord;
    bool m_StatsArrived = false;

    // Whether this object holds a use of the two Vigilix channels (from the
    // ClaimDevice that opened them to the ReleaseDevice or CloseService that
    // closes them). Apartment thread.
    bool m_VGXChannelsHeld = false;

    std::mutex m_RemoteLock;
    std::condition_variable m_RemoteDone;
    bool m_RemoteAccepting = false;  // from ClaimDevice (Vigilix on) to ReleaseDevice
    RemoteMutexOp m_RemoteOp = RemoteMutexOp::kNone;
    bool m_RemoteResult = false;
    uint64_t m_RemoteServed = 0;  // requests finished (served or cancelled)
    uint64_t m_RemoteIssued = 0;
    long m_RemoteMutexWaitMs = kRemoteMutexWaitMs;
    HandOver m_HandOver;
};
