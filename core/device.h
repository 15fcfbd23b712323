// CDevice: the base of the two service objects (CScanner, CScale). It holds
// the OPOS state both device classes share, the exclusive-access mutex, the
// Vigilix settings, the event firer and the event queue, and offers the
// operations both use: recomputing which events may be delivered
// (FreezeEvents), switching data events (DataEventEnable), taking and giving
// back the mutex (ClaimMutex, ReleaseMutex), finding a POS-USB scanner's
// virtual COM port (FindPosUsbUnit) and loading the Vigilix settings
// (GetRegVGXSettings). Trace source "CDevice".
//
// Threads:
//  - the apartment thread runs every operation; the remote-management thread
//    (service channel) runs FreezeEvents, ClaimMutex, ReleaseMutex,
//    FindPosUsbUnit and DataEventEnable(true) too; the event queue's delivery
//    thread runs DataEventEnable(false) after each data event.
//  - The state is private; it is read through the Get... accessors and
//    changed through the protected Set... accessors of the service objects.
//  - Flags, State, ResultCode, ResultCodeExtended and VGXEnabled are atomics:
//    they are changed on one thread while another reads them (the delivery
//    thread clears DataEventEnabled while the apartment thread sets Claimed;
//    reader threads look at VGXEnabled). Change single bits of Flags with
//    SetFlags / ClearFlags (one atomic step each), never by read-change-write.
//  - The other members belong to the thread that runs the service object's
//    methods; the strings are read on other threads only while that thread
//    does not change them (ModelNumber, by the reconnection of a USB scanner,
//    is set at OpenService only).
//  - MutexHandle is guarded by m_MutexLock; waits happen outside it.
//
// The named mutex is owned by the thread whose wait succeeded: ReleaseMutex
// succeeds only on the thread that claimed it. A claim made on one thread
// (ClaimDevice on the apartment thread) cannot be released on another (the
// remote-management "c" command); callers must keep claim and release of one
// claim on one thread.
//
// Channels: the device uses g_CommArbiter with ChannelOwner() as its owner
// pointer. A derived class registers its handlers with that same pointer and
// calls ForgetChannelUse(sink) first thing in its destructor, while its own
// members still exist: after it returns no reader or socket thread calls
// into the object any more. ~CDevice calls it again (without a sink) as a
// last safety net.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comm/socket_data.h"
#include "core/opos_event_firer.h"
#include "core/opos_event_queue.h"
#include "core/opos_numbers.h"
#include "platform/named_mutex.h"

// Bits of CDevice::Flags. A bit that belongs to one device class is set and
// read only by that class.
namespace deviceflag {
constexpr uint32_t kOpen = 0x1;
constexpr uint32_t kClaimed = 0x2;
constexpr uint32_t kDeviceEnabled = 0x4;
constexpr uint32_t kDataEventEnabled = 0x8;
constexpr uint32_t kAutoDisable = 0x10;
constexpr uint32_t kDecodeData = 0x20;  // scanner
constexpr uint32_t kAsyncMode = 0x40;   // scale
constexpr uint32_t kFreezeEvents = 0x80;
constexpr uint32_t kBinaryConversionNone = 0x100;
constexpr uint32_t kBinaryConversionNibble = 0x200;
constexpr uint32_t kBinaryConversionDecimal = 0x400;
constexpr uint32_t kCapDisplay = 0x800;  // scale
constexpr uint32_t kKilograms = 0x1000;  // scale
constexpr uint32_t kCOFreeze = 0x4000;
constexpr uint32_t kWeightPending = 0x8000;   // scale
constexpr uint32_t kStatusPending = 0x10000;  // scale
constexpr uint32_t kStatisticsPending = 0x20000;
}  // namespace deviceflag

class CDevice {
  public:
    // The timed wait of ClaimMutex.
    static constexpr long kClaimMutexWaitMs = 1000;

    // Every member at its initial value; the event queue's delivery thread runs.
    CDevice();
    virtual ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // True if events are frozen by the FreezeEvents property or by the
    // Control Object (COFreezeEvents).
    bool IsFrozen() const;

    // Makes the queue's enabled events agree with Flags: none while frozen,
    // else DirectIO and Error when open, plus Data when DataEventEnabled.
    void FreezeEvents();

    // Sets or clears DataEventEnabled and the queue's Data bit (the bit is
    // not set while frozen; FreezeEvents sets it later). ResultCode = 0.
    void DataEventEnable(bool enable);

    // Opens the mutex MutexName (creating it, not owned, if it does not exist)
    // into MutexHandle and waits for it at most 1000 ms. True when this
    // thread got it, also when its last owner abandoned it (with a warning).
    bool ClaimMutex();

    // Releases MutexHandle (true when this thread owned it), then closes the
    // handle. False without a handle.
    bool ReleaseMutex();

    // The number of a COM port (1..127) that is the virtual COM port of a USB
    // device: the preferred unit if it is one, else the lowest from 1 that
    // is; -1 if none. The candidates are the USB virtual COM ports the system
    // lists (platform::ListUsbVirtualComPorts, which opens nothing); only they
    // are probed, by opening and closing them through the arbiter, and ports
    // that do not open are skipped. Never throws.
    int32_t FindPosUsbUnit(int32_t preferredUnit);

    // Reloads the Vigilix settings and DisableOnClose from the service-wide
    // settings; a value that cannot be read keeps its default (with a
    // warning). Never throws.
    void GetRegVGXSettings();

    // ---- the named mutex, for OpenService, ClaimDevice and CloseService
    // Creates or opens the mutex MutexName into MutexHandle (replacing a
    // handle held before). False when the system refuses.
    bool OpenNamedMutex();
    // Waits for MutexHandle (negative: no limit); no handle reports kFailed.
    // After kAbandoned (traced as a warning) the thread owns the mutex, as
    // after kAcquired. A thread that owns it already is refused (kTimedOut).
    platform::NamedMutex::WaitResult WaitForMutex(long timeoutMs);
    // Whether a result of WaitForMutex gave this thread the claim.
    static bool IsObtained(platform::NamedMutex::WaitResult result);
    // Releases MutexHandle and keeps it (ReleaseDevice): true when this
    // thread owned it; false without a handle.
    bool ReleaseClaim();
    // Closes MutexHandle (ownership is not given up by closing).
    void CloseMutex();
    bool HasMutex();
    // The handle's value for the trace ("    | Mutex:   "); 0 without one.
    std::string MutexHandleText();

    // ---- Flags, bit by bit
    uint32_t GetFlags() const { return Flags.load(); }
    bool HasFlags(uint32_t bits) const { return (Flags.load() & bits) == bits; }
    void SetFlags(uint32_t bits) { Flags.fetch_or(bits); }
    void ClearFlags(uint32_t bits) { Flags.fetch_and(~bits); }
    void ChangeFlags(uint32_t bits, bool set) { set ? SetFlags(bits) : ClearFlags(bits); }

    // ---- the state, read
    int32_t GetState() const { return State.load(); }
    int32_t GetPortNumber() const { return PortNumber; }
    int32_t LastOpenResult() const { return OpenResult; }
    int32_t GetResultCode() const { return ResultCode.load(); }
    int32_t GetResultCodeExtended() const { return ResultCodeExtended.load(); }
    int32_t GetCommProtocol() const { return CommProtocol; }
    int32_t GetFirstPosUsbUnit() const { return FirstPosUsbUnit; }
    const std::string& GetMutexName() const { return MutexName; }
    const std::string& GetCheckHealthText() const { return CheckHealthText; }
    const std::string& GetDeviceDescription() const { return DeviceDescription; }
    const std::string& GetDeviceName() const { return DeviceName; }
    const std::string& GetModelNumber() const { return ModelNumber; }
    const std::string& GetStatisticsText() const { return StatisticsText; }
    bool GetDisableOnClose() const { return DisableOnClose; }
    bool IsVGXEnabled() const { return VGXEnabled.load(); }
    const std::string& GetVGXServerIP() const { return VGXServerIP; }
    const std::string& GetVGXClientIP() const { return VGXClientIP; }
    const std::string& GetVGXServerPort() const { return VGXServerPort; }
    const std::string& GetVGXClientPort() const { return VGXClientPort; }
    COposEventQueue& EventQueue() { return m_EventQueue; }
    const COposEventQueue& EventQueue() const { return m_EventQueue; }
    COposEventFirer& EventFirer() { return m_EventFirer; }

    // The owner pointer this object registers with the channel arbiter.
    void* ChannelOwner() { return static_cast<void*>(this); }

  protected:
    // ---- the state, changed by the service objects
    void SetState(int32_t state) { State = state; }
    // The whole word at once (the scale's OpenService).
    void ReplaceFlags(uint32_t flags) { Flags = flags; }
    void SetPortNumber(int32_t port) { PortNumber = port; }
    void SetOpenResult(int32_t result) { OpenResult = result; }
    void SetResultCode(int32_t result) { ResultCode = result; }
    void SetResultCodeExtended(int32_t result) { ResultCodeExtended = result; }
    // Sets ResultCode and ResultCodeExtended to 0 and answers their former values.
    int32_t TakeResultCode() { return ResultCode.exchange(0); }
    int32_t TakeResultCodeExtended() { return ResultCodeExtended.exchange(0); }
    void SetCommProtocol(int32_t protocol) { CommProtocol = protocol; }
    void SetFirstPosUsbUnit(int32_t unit) { FirstPosUsbUnit = unit; }
    void SetMutexName(std::string name) { MutexName = std::move(name); }
    void SetCheckHealthText(std::string text) { CheckHealthText = std::move(text); }
    void SetDeviceDescription(std::string text) { DeviceDescription = std::move(text); }
    void SetDeviceName(std::string text) { DeviceName = std::move(text); }
    void SetModelNumber(std::string text) { ModelNumber = std::move(text); }
    void SetStatisticsText(std::string text) { StatisticsText = std::move(text); }

    // Ends this object's use of the channel arbiter (registrations, records,
    // Vigilix channel uses by `sink`) and waits for calls into it that are
    // under way on other threads. See the class comment.
    void ForgetChannelUse(const CSocketData* sink);

  private:
    bool ProbePosUsbUnit(int32_t unit);
    void TraceVGXSettings(const char* heading);
    std::shared_ptr<platform::NamedMutex> Mutex();

    // ---- members, with their values after construction
    std::atomic<int32_t> State{OPOS_S_CLOSED};
    int32_t PortNumber = 0;  // COM n of the device; -1 when the configured value failed
    std::atomic<uint32_t> Flags{0};
    int32_t OpenResult = 0;
    std::atomic<int32_t> ResultCode{OPOS_E_CLOSED};
    std::atomic<int32_t> ResultCodeExtended{0};
    int32_t CommProtocol = 0;
    int32_t FirstPosUsbUnit = 1;
    std::shared_ptr<platform::NamedMutex> MutexHandle;  // guarded by m_MutexLock
    std::string MutexName;
    std::string CheckHealthText;
    std::string DeviceDescription;
    std::string DeviceName;
    std::string ModelNumber;
    std::string StatisticsText;
    COposEventFirer m_EventFirer;
    COposEventQueue m_EventQueue;
    bool DisableOnClose = false;
    std::atomic<bool> VGXEnabled{false};
    std::string VGXServerIP = "127.0.0.1";
    std::string VGXClientIP = "127.0.0.1";
    std::string VGXServerPort = "10089";
    std::string VGXClientPort = "10088";

    mutable std::mutex m_MutexLock;
};
