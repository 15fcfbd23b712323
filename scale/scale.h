// CScale: the service object of the OPOS Scale device class, on the
// service-object base (core/service_object.h), which carries the methods,
// events, statistics, and remote-management commands it shares with the
// scanner. What is the scale's own is here: reading its device entry with
// the status probe of OpenService, its two connections, reading weights
// (ReadWeight synchronous and asynchronous, ZeroScale), its properties, the
// price methods, its error events and its statistics equipment.
//
//     auto scale = std::make_unique<CScale>();
//     scale->CreateHiddenWindow();   // throws std::system_error
//     scale->OpenService("Scale", "FrontLaneScale", controlObject);
//
// The scale is the scale half of a combined scanner/scale unit. The device
// entry's "Scale Version" (CommProtocol) chooses the connection: 0 the
// single-cable RS-232 port it shares with the unit's scanner through the
// arbiter, any other value the IBM OEM USB scale (2 also makes OpenService
// look for one first). The device protocol and the weighing rules are the
// pure functions of scale/weighing.h.
//
// Reading a weight. ReadWeight sends a weight request; the scale's answers
// arrive as frames on the reader thread. An answer with a weight that the
// rules accept ends the read: a synchronous ReadWeight, waiting on the
// apartment thread, returns it; an asynchronous one gets it as a data event
// (its Status is the weight), or an error event 112/0/2 when the window timer
// 1000 (the Timeout) runs out first. Answers without an acceptable weight
// (motion, centre of zero rejected, status only) are answered with a new
// request, so the device's answers drive the loop until the read ends.
//
// The exchange between the two threads is guarded by m_DataLock (see the
// members): a read that has ended — by its time-out, by disabling, by
// ClearInput taking its event away — is never completed afterwards, and the
// scale's late answers to that read's requests are recognised as such
// (scale::AnswerLedger) and not taken for the next read's answer. A request
// is owed an answer for the scale's answer time only, and nothing is owed
// after enabling or at the status probe, so that a scale that was silent for
// many reads is weighed again as soon as it answers.
//
// Threads (beyond the base's): the reader threads run the frame handlers
// (through the arbiter's gates, inside the exception boundary); the delivery
// thread ends an asynchronous read when its event is delivered and sends the
// error event to the window; the apartment thread runs the methods, the
// time-out timer and the firing of the error event.
// Locks: m_DataLock (the read in progress, the status probe, the answer
// ledger, the USB status count) is taken inside the base's m_EnableLock, and
// it is held while an asynchronous data or error event is queued (the event
// queue's lock inside it). It is never held while a device is written, while
// the apartment waits for anything but its condition, or while an event is
// fired: an application may disable the device from inside its event.
// Destruction: ShutDown() (see the base), then the members go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/service_object.h"
#include "scale/weighing.h"

class CUsbDeviceRule;

class CScale : public COposServiceObject {
  public:
    static constexpr int32_t kServiceObjectVersion = 1008003;
    // The window timer of an asynchronous ReadWeight's time-out.
    static constexpr uintptr_t kAsyncReadTimeout = 1000;
    // OpenService's wait for the answer to its status request.
    static constexpr long kStatusProbeWaitMs = 1000;
    // The wait of a synchronous ReadWeight whose Timeout is 0.
    static constexpr int32_t kDefaultReadTimeoutMs = 3000;

    // Constructs the base (event queue + delivery thread).
    CScale();
    ~CScale() override;

    // ---- the methods of IBelvaScale that the scanner has not (apartment thread)
    int32_t DisplayText(const std::string& data);
    // `weightData`: out, the weight in thousandths of the unit (synchronous;
    // 0 otherwise). Timeout in milliseconds; -1 (any negative) waits without
    // limit; 0 means 3000 ms in a synchronous read.
    int32_t ReadWeight(int32_t& weightData, int32_t timeout);
    int32_t ZeroScale();
    // Prices are currency values: 64-bit integers in ten-thousandths of the
    // currency unit (the OLE CURRENCY). The scale calculates no prices.
    int64_t GetSalesPrice();
    int64_t GetUnitPrice();
    void SetUnitPrice(int64_t newUnitPrice);

    // Whether the last USB statuses were valid (false once the USB scale has
    // been found to send only two-byte statuses; OpenService then fails).
    bool StatusValid() const { return m_StatusValid.load(); }

    // Called on the port's reader thread right after an asynchronous read's
    // weight event is queued (tests hold the reader there).
    using WeightQueuedHook = void (*)();
    static void SetWeightQueuedHookForTests(WeightQueuedHook hook);

  protected:
    int32_t ReadDeviceEntry(const COposRegistry& registry) override;
    uint32_t FlagsAfterOpen(uint32_t flags) const override;
    void AfterOpen() override;
    bool DeviceCommEnable(bool enable) override;
    void AfterDisable(bool wasEnabled) override;
    void ClearQueuedInput() override;
    int32_t DirectIOCommand(int32_t command, int32_t& data, std::string& text) override;
    PropertyAnswer GetClassPropertyNumber(int32_t propIndex, int32_t& value) override;
    bool SetClassPropertyNumber(int32_t propIndex, int32_t number) override;
    const char* ClassPropertyName(int32_t propIndex) const override;
    void RequestStatistics() override;
    bool StatisticsFromDevice() const override { return false; }
    EquipmentInfo StatisticsEquipment(const std::string& record) const override;
    const std::vector<std::string>& StatisticNames() const override;
    bool TakeDataEvent(const COposEvent& event, uintptr_t& status) override;
    void TakeErrorEvent(const COposEvent& event) override;
    intptr_t OnErrorEvent(uintptr_t wParam, intptr_t lParam) override;
    void OnClassTimer(uintptr_t timerId) override;

  private:
    // The weight read in progress (m_DataLock).
    enum class ReadKind { kNone, kSynchronous, kAsynchronous };
    enum class ReadState {
        kWaiting,   // for an acceptable answer
        kAnswered,  // synchronous: m_Weight is ready; asynchronous: its data event is queued
        kTimedOut,  // asynchronous: its error event is queued
    };

    // Arbiter handlers: `owner` is ChannelOwner().
    static int32_t SerialDataHandler(void* owner, std::string frame, int32_t flag);
    static int32_t StatsHandler(void* owner, std::string frame, int32_t flag);
    static int32_t VGXHandler(void* owner, std::string frame, int32_t flag);
    static int32_t UsbDataHandler(void* owner, std::string frame, int32_t flag);
    static CScale* FromOwner(void* owner);

    // What an answer from the device is for, taken when it arrives.
    struct AnswerFor {
        uint64_t ticket = 0;        // the read in progress then
        bool weightWanted = false;  // that read waits for a weight
        bool async = false;         // and is asynchronous
    };

    int32_t DoReadWeight(int32_t& weightData, int32_t timeout);
    // OpenService's probe: registers for answers, requests the status and
    // waits for it (kStatusProbeWaitMs). True when a status was processed.
    // Throws BelvaError when the device cannot be reached.
    bool ProbeStatus();

    // Reader threads.
    int32_t ProcessDataEvent(const std::string& frame);
    int32_t ProcessUsbDataEvent(const std::string& report);
    // A decoded answer with a three-byte status.
    int32_t ProcessAnswer(const scale::ScaleAnswer& answer, const AnswerFor& answerFor);
    int32_t ProcessScaleData(const std::string& status, const std::string& weight,
                             const AnswerFor& answerFor);
    int32_t ProcessStatus(const std::string& status);
    int32_t ProcessStatsEvent(const std::string& frame);
    // Takes one answer into the books. False when it is to be dropped: the
    // late answer to a request of an ended read (a read that waits is then
    // asked again, in case that answer never comes), or no request is
    // pending (traced "No read in progress").
    bool AcceptAnswer(AnswerFor& answerFor);
    // Whether the read `ticket` still waits for an answer (m_DataLock held).
    bool WaitingLocked(uint64_t ticket) const;

    // Commands to the device (any thread; never under m_DataLock).
    void RequestWeight();
    void RequestStatus();
    void WriteCommand(scale::Command command);
    bool IsSerial() const;
    std::shared_ptr<const CUsbDeviceRule> UsbRule() const;

    // The read's beginning and end (m_DataLock held).
    void BeginReadLocked(ReadKind kind);
    void EndReadLocked();
    void OnReadTimeout();

    // False once the object is being destroyed; the error event's handler
    // keeps a copy, since the application may destroy the object inside it.
    const std::shared_ptr<std::atomic<bool>> m_Alive = std::make_shared<std::atomic<bool>>(true);

    // What OpenService read, for FlagsAfterOpen.
    bool m_OpenKilograms = false;
    bool m_OpenDisplay = false;

    // The Timeout of the last asynchronous ReadWeight (apartment thread),
    // used again when the application answers an error event with a retry.
    int32_t m_AsyncTimeout = 0;
    std::atomic<bool> m_StatusValid{true};

    std::mutex m_DataLock;
    // Signalled (with m_DataLock) when a synchronous read has its answer and
    // when a status has been processed.
    std::condition_variable m_DataChanged;
    ReadKind m_ReadKind = ReadKind::kNone;
    ReadState m_ReadState = ReadState::kWaiting;
    uint64_t m_ReadTicket = 0;   // counts the reads begun
    int32_t m_Weight = 0;        // the accepted weight; -1 marks over capacity
    uint64_t m_StatusCount = 0;  // statuses processed
    scale::AnswerLedger m_Ledger;
    scale::TwoByteStatusCount m_TwoByteStatuses;
};
