/*
 * Carries an OPOS device through open, claim, enable, disable, release and close, and delivers its
 * queued data and error events to the application. State lives in flag bits, a result code and a
 * named mutex that stands for the claim: opening names the mutex, claiming waits on it, enabling
 * needs the claim. Queued events reach ProcessEvent and pass through a hidden window to the
 * apartment thread, which fires them. The same window's timers drive reconnection after a lost
 * device and the mutex work of the remote commands "c" and "o".
 */
#include "core/service_object.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "comm/comm_arbiter.h"
#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "core/binary_conversion.h"
#include "core/opos_event.h"
#include "core/service_object_description.h"
#include "core/vgx_format.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"

namespace {

// The three mode bits exclude one another. DoSetPropertyNumber clears them together through this
// mask before it sets the new one.
constexpr uint32_t kBinaryConversionBits = deviceflag::kBinaryConversionNone |
                                           deviceflag::kBinaryConversionNibble |
                                           deviceflag::kBinaryConversionDecimal;

// The names of the common properties in the trace of the number accessors.
const char* CommonPropertyName(int32_t index) {
    // Asked by PropertyName after the class has found no name of its own, so a class can give an
    // index its own name. An unlisted index yields "Unknown", which changes the trace text and not
    // the outcome of the call.
    switch (index) {
        case PIDX_Claimed:
            return "Claimed";
        case PIDX_DataEventEnabled:
            return "DataEventEnabled";
        case PIDX_DeviceEnabled:
            return "DeviceEnabled";
        case PIDX_FreezeEvents:
            return "FreezeEvents";
        case PIDX_OutputID:
            return "OutputID";
        case PIDX_ResultCode:
            return "ResultCode";
        case PIDX_ResultCodeExtended:
            return "ResultCodeExtended";
        case PIDX_ServiceObjectVersion:
            return "ServiceObjectVersion";
        case PIDX_State:
            return "State";
        case PIDX_AutoDisable:
            return "AutoDisable";
        case PIDX_BinaryConversion:
            return "BinaryConversion";
        case PIDX_DataCount:
            return "DataCount";
        case PIDX_PowerNotify:
            return "PowerNotify";
        case PIDX_PowerState:
            return "PowerState";
        case PIDX_CapPowerReporting:
            return "CapPowerReporting";
        case PIDX_CapStatisticsReporting:
            return "CapStatisticsReporting";
        case PIDX_CapUpdateStatistics:
            return "CapUpdateStatistics";
        case PIDX_CheckHealthText:
            return "CheckHealthText";
        case PIDX_DeviceDescription:
            return "DeviceDescription";
        case PIDX_DeviceName:
            return "DeviceName";
        case PIDX_ServiceObjectDescription:
            return "DeviceName";  // as it has always been traced
        default:
            return "Unknown";
    }
}

}  // namespace

// ============================================================ life

COposServiceObject::COposServiceObject(const ServiceObjectTraits& traits) : m_Traits(traits) {
    // The queue hands this pointer back as the callback's owner argument, because a plain function
    // pointer cannot carry an object.
    EventQueue().SetCallback(this, &COposServiceObject::ProcessEventCallback);
}

COposServiceObject::~COposServiceObject() {
    // Normally done by the most derived destructor already; then a no-op.
    ShutDown();
}

// Ends the helper threads and the window in an order that keeps them from waiting for each other.
// A derived class has to call it from its own destructor: the search thread calls DeviceIsBack,
// and the derived part of the object must still exist while that runs.
void COposServiceObject::ShutDown() {
    // The exchange tests and sets in one step, so one caller does the work. A later caller returns
    // at once, without waiting for the first to finish.
    if (m_ShutDown.exchange(true)) {
        return;
    }
    // A "c"/"o" command waiting for this thread gives up at once, so that the
    // service channel's thread can leave the object before it is forgotten.
    StopRemoteMutexRequests();
    // A reconnection search under way ends its pause at once; its device
    // search (which probes ports as this object) is waited for before the
    // object leaves the arbiter.
    StopDeviceSearch();
    ForgetChannelUse(this);
    // The window goes before the queue stops. The delivery thread may be waiting in
    // SendToHiddenWindow for this thread, and the loss of the window lets it go; stopping the
    // queue first could leave the two waiting for each other.
    DestroyHiddenWindow();
    EventQueue().Stop();
}

void COposServiceObject::Trace(int32_t level, const std::string& text) const {
    g_Log.Log(level, m_Traits.traceSource, text);
}

// Adds the data to the label in the text form DataToAsc makes of it. The level is tested first so
// that the conversion is not paid for when the line would not be logged.
void COposServiceObject::TraceData(int32_t level, const char* label,
                                   const std::string& data) const {
    if (g_Log.IsEnabled(level)) {
        Trace(level, label + DataToAsc(data));
    }
}

namespace {
// A negative value means no limit. It is atomic because pauses run on several threads, the
// apartment thread and the service channel's among them.
std::atomic<long> g_PauseLimitMs{-1};
}  // namespace

// The limit holds for the whole process, not for one object. 0 cuts the pauses down to nothing,
// and a negative value restores their full length.
void COposServiceObject::SetPauseLimitForTests(long ms) {
    g_PauseLimitMs = ms;
}

void COposServiceObject::Pause(long ms) {
    // Takes the shorter of limit and request: with a limit of 10, a pause of 4000 sleeps 10 ms and
    // a pause of 5 sleeps 5 ms; with -1 the 4000 ms are slept in full.
    const long limit = g_PauseLimitMs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(limit >= 0 && ms > limit ? limit : ms));
}

// ============================================================ the methods

int32_t COposServiceObject::OpenService(const std::string& deviceClass,
                                        const std::string& deviceName,
                                        IOposEventTarget* controlObject) {
    return Method("OpenService",
                  [&] { return DoOpenService(deviceClass, deviceName, controlObject); });
}

// The result is OPOS_SUCCESS, the code ReadDeviceEntry gives, or OPOS_ORS_CONFIG (403) when
// reading throws a BelvaError. On failure the mutex name, the event target and the state stay as
// they were; the code is stored both as the open result and as the result code.
int32_t COposServiceObject::DoOpenService(const std::string& deviceClass,
                                          const std::string& deviceName,
                                          IOposEventTarget* controlObject) {
    if (m_Traits.openServiceMarkers) {
        Trace(loglevel::kFlow, "----------------------------1--------------------------------");
    }
    const COposRegistry registry(deviceClass, deviceName);
    if (m_Traits.openServiceMarkers) {
        Trace(loglevel::kFlow, "---------------------------2---------------------------------");
    }
    // Verbosity and size limit come from the device's own entry and are set before the ">>>
    // OpenService" line, so that the rest of this call is already logged by them.
    g_Log.SetVerbosity(
        registry.ServiceNumberOr(RegistryValues::LogVerbosity, RegistryDefaults::LogVerbosity));
    ApplyLogSizeLimit(registry);

    Trace(loglevel::kFlow, std::string(60, '-'));
    Trace(loglevel::kFlow, ">>> OpenService");
    Trace(loglevel::kDetail, "    | DeviceClass: " + deviceClass);
    Trace(loglevel::kDetail, m_Traits.deviceNameLabel + deviceName);

    int32_t rc = OPOS_SUCCESS;
    try {
        rc = ReadDeviceEntry(registry);
    } catch (const BelvaError& error) {
        Trace(loglevel::kError, std::string("Error: OpenService: ") + error.what());
        rc = OPOS_ORS_CONFIG;
    }

    if (rc == OPOS_SUCCESS) {
        // The port number is part of the name, so objects with the same prefix and port contend
        // for one mutex, in other processes too. That shared name is what makes a claim exclusive.
        SetMutexName(m_Traits.mutexPrefix + NumToString(GetPortNumber()));
        // Opening goes on without the mutex: DoClaimDevice tries to open a missing handle again
        // before it waits.
        if (!OpenNamedMutex()) {
            Trace(loglevel::kWarning,
                  "Warning: OpenService: Unable to create the mutex " + GetMutexName());
        }
        EventFirer().Attach(controlObject);
        ReplaceFlags(FlagsAfterOpen(GetFlags()));
        AfterOpen();
        SetState(OPOS_S_IDLE);
    }
    SetOpenResult(rc);
    SetResultCode(rc);
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< OpenService");
    return rc;
}

// Picks a fixed text by level, which the application then reads through PIDX_CheckHealthText. A
// level other than 1, 2 or 3 leaves "[Error]" there and returns OPOS_E_ILLEGAL.
int32_t COposServiceObject::CheckHealth(int32_t level) {
    return Method("CheckHealth", [&] {
        Trace(loglevel::kFlow, ">>> CheckHealth");
        Trace(loglevel::kDetail, "    | Level: " + NumToString(level));
        int32_t rc = OPOS_SUCCESS;
        switch (level) {
            case OPOS_CH_INTERNAL:
                SetCheckHealthText("Internal HCheck: Complete");
                break;
            case OPOS_CH_EXTERNAL:
                SetCheckHealthText("External HCheck: Complete");
                break;
            case OPOS_CH_INTERACTIVE:
                SetCheckHealthText("Interactive HCheck: Complete");
                break;
            default:
                Trace(loglevel::kWarning, "Warning: Invalid CheckHealth level specified.");
                SetCheckHealthText("[Error]");
                rc = OPOS_E_ILLEGAL;
                break;
        }
        SetResultCode(rc);
        Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
        Trace(loglevel::kFlow, "<<< CheckHealth");
        return rc;
    });
}

int32_t COposServiceObject::ClaimDevice(int32_t timeout) {
    return Method("ClaimDevice", [&] { return DoClaimDevice(timeout); });
}

// Gets the claim by waiting on the named mutex for at most the given time-out, and notes it in
// kClaimed. The methods that need a claim test that flag, not the mutex.
int32_t COposServiceObject::DoClaimDevice(int32_t timeout) {
    Trace(loglevel::kFlow, ">>> ClaimDevice");
    Trace(loglevel::kDetail, "    | Timeout: " + NumToString(timeout));
    Trace(loglevel::kDetail, "    | Mutex:   " + MutexHandleText());
    int32_t rc = OPOS_SUCCESS;
    // A repeated claim succeeds without a second wait on the mutex, so claims are not counted and
    // one ReleaseDevice ends them.
    if (HasFlags(deviceflag::kClaimed)) {
        Trace(loglevel::kDetail, "    | Device claimed already by this app.");
    } else {
        GetRegVGXSettings();
        if (IsVGXEnabled()) {
            // Requests are accepted before the channels open: a "c" can arrive as soon as the
            // service channel is there, and RunOnApartment refuses it while accepting is off.
            AcceptRemoteMutexRequests();
            OpenVGXChannels();
        }
        // A "c" of the remote tool closed the handle with the release of the
        // claim; without an "o" since, the handle is opened again here.
        if (HasFlags(deviceflag::kOpen) && !HasMutex()) {
            Trace(loglevel::kDetail, "    | Opening the mutex again");
            OpenNamedMutex();
        }
        if (IsObtained(WaitForMutex(timeout))) {
            SetFlags(deviceflag::kClaimed);
        } else {
            Trace(loglevel::kWarning,
                  "Warning: ClaimDevice: The device has already been "
                  "claimed by another application.");
            // The channels opened above stay open after a failed claim. The next attempt finds
            // them held and does not open them twice; DoCloseService closes them if there is none.
            rc = OPOS_E_CLAIMED;
        }
    }
    SetResultCode(rc);
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< ClaimDevice");
    return rc;
}

int32_t COposServiceObject::ReleaseDevice() {
    return Method("ReleaseDevice", [&] { return DoReleaseDevice(); });
}

// Undoes the claim from the outside in: reconnection, device, queued events, mutex, flag,
// hand-over record and last the channels. Without a claim it changes nothing but the result code,
// which becomes OPOS_E_NOTCLAIMED.
int32_t COposServiceObject::DoReleaseDevice() {
    Trace(loglevel::kFlow, ">>> ReleaseDevice");
    Trace(loglevel::kDetail, "    | Mutex:   " + MutexHandleText());
    int32_t rc = OPOS_SUCCESS;
    if (!HasFlags(deviceflag::kClaimed)) {
        Trace(loglevel::kWarning,
              "Warning: ReleaseDevice: Cannot release a device that has not been claimed.");
        rc = OPOS_E_NOTCLAIMED;
    } else {
        // The application gives the device up: a reconnection under way ends
        // here. Its wish to be enabled goes with the claim, so that a search
        // still running finds nothing to re-enable, even if the application
        // claims again before the search ends; what an ended search found is
        // forgotten with it.
        m_ApplicationWantsEnabled = false;
        KillWindowTimer(kReconnectIbmUsbTimeout);
        KillWindowTimer(kReconnectSerialTimeout);
        {
            std::lock_guard<std::mutex> guard(m_SearchLock);
            m_SearchResult.reset();
        }
        // The device is disabled while the mutex is still held. The other way round, another
        // application could claim the device while this one still has it open.
        if (HasFlags(deviceflag::kDeviceEnabled)) {
            DeviceEnable(false);
        }
        // New events are shut out before the queue is emptied; otherwise one that arrived just
        // after Clear would outlive the claim.
        EventQueue().SetAllowableEvents(0);
        EventQueue().Clear();
        // Releasing keeps the handle, so that a later ClaimDevice waits on it again.
        if (ReleaseClaim()) {
            Trace(loglevel::kDetail, "    | Released the mutex that grants exclusive access.");
        }
        ClearFlags(deviceflag::kClaimed);
        {
            // Nothing is handed over any more: the application gave the device up.
            std::lock_guard<std::mutex> guard(m_RemoteLock);
            // An empty record makes a later "o" find nothing to take back, so it cannot claim the
            // mutex again for an application that has released the device.
            m_HandOver = HandOver{};
        }
        // Called after the guard above has ended: it locks m_RemoteLock itself through
        // StopRemoteMutexRequests, and a thread must not lock a std::mutex it already holds.
        CloseVGXChannels();
    }
    SetResultCode(rc);
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< ReleaseDevice");
    return rc;
}

int32_t COposServiceObject::CloseService() {
    return Method("CloseService", [&] { return DoCloseService(); });
}

// Closing an object that is not open succeeds too. The result code set at the end replaces the one
// the nested ReleaseDevice left.
int32_t COposServiceObject::DoCloseService() {
    Trace(loglevel::kFlow, ">>> CloseService");
    if (HasFlags(deviceflag::kOpen)) {
        if (HasFlags(deviceflag::kClaimed)) {
            // Has to come before CloseMutex, since giving up the claim needs the handle that is
            // closed next.
            ReleaseDevice();
        }
        CloseMutex();
        SetState(OPOS_S_CLOSED);
        ClearFlags(deviceflag::kOpen);
    }
    // The Vigilix channels of a claim that failed are still held.
    CloseVGXChannels();
    SetResultCode(OPOS_SUCCESS);
    Trace(loglevel::kDetail, "    | pRC: 0");
    Trace(loglevel::kFlow, "<<< CloseService");
    return OPOS_SUCCESS;
}

int32_t COposServiceObject::ClearInput() {
    return Method("ClearInput", [&] {
        Trace(loglevel::kFlow, ">>> ClearInput");
        ClearQueuedInput();
        SetResultCode(OPOS_SUCCESS);
        Trace(loglevel::kDetail, "    | pRC: 0");
        Trace(loglevel::kFlow, "<<< ClearInput");
        return OPOS_SUCCESS;
    });
}

int32_t COposServiceObject::COFreezeEvents(bool freeze) {
    return Method("COFreezeEvents", [&] {
        Trace(loglevel::kFlow, ">>> COFreezeEvents");
        Trace(loglevel::kDetail, "    | Freeze: " + NumToString(freeze));
        // This flag is separate from kFreezeEvents, which belongs to the FreezeEvents property, so
        // reading that property does not show a freeze made here. The flag must change before the
        // call below, which takes no argument and so has to learn the new state from the object.
        ChangeFlags(deviceflag::kCOFreeze, freeze);
        FreezeEvents();
        SetResultCode(OPOS_SUCCESS);
        Trace(loglevel::kDetail, "    | pRC: 0");
        Trace(loglevel::kFlow, "<<< COFreezeEvents");
        return OPOS_SUCCESS;
    });
}

int32_t COposServiceObject::GetOpenResult() {
    return Method("GetOpenResult", [&] {
        Trace(loglevel::kFlow, ">>> GetOpenResult");
        // The stored open result also becomes the current result code: after an open that failed
        // with 403, reading ResultCode next gives 403.
        const int32_t rc = LastOpenResult();
        SetResultCode(rc);
        Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
        Trace(loglevel::kFlow, "<<< GetOpenResult");
        return rc;
    });
}

// Passes data and text by reference to DirectIOCommand, so what the command writes there goes
// straight back to the caller.
int32_t COposServiceObject::DirectIO(int32_t command, int32_t& data, std::string& text) {
    return Method("DirectIO", [&] {
        Trace(loglevel::kFlow, ">>> DirectIO");
        const int32_t rc = DirectIOCommand(command, data, text);
        SetResultCode(rc);
        Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
        Trace(loglevel::kFlow, "<<< DirectIO");
        return rc;
    });
}

// ============================================================ enabling

void COposServiceObject::AllowAllEvents() {
    // Two masks work together: the allowable kinds may enter the queue, the enabled kinds may
    // leave it. Opening the first and limiting the second keeps events waiting instead of losing
    // them.
    EventQueue().SetAllowableEvents(eventkind::kAll);
    // An application that froze events keeps them frozen across enabling
    // (and the tool's "o"): they queue until it unfreezes, and FreezeEvents
    // then lets them through in order.
    const int32_t enabled =
        IsFrozen()
            ? 0
            : eventkind::kError | (HasFlags(deviceflag::kDataEventEnabled) ? eventkind::kData : 0);
    // Frozen gives 0; data events on gives kError | kData = 4 + 1 = 5; data events off gives 4, so
    // errors still come through while data waits.
    EventQueue().SetEnabledEvents(enabled);
}

// Opens or closes the device and keeps kDeviceEnabled in step with it. The lock keeps it apart
// from DeviceEventEnable, which a remote command runs on another thread. Enabling an enabled
// device does nothing but set the result code.
void COposServiceObject::DeviceEnable(bool enable) {
    std::lock_guard<std::mutex> guard(m_EnableLock);
    Trace(loglevel::kFlow, ">>> DeviceEnable");
    // The method returns nothing, so the result code is how a caller learns of a failed open. It
    // starts as success and becomes OPOS_E_FAILURE further down.
    SetResultCode(OPOS_SUCCESS);
    Trace(loglevel::kDetail, "    | Enable:       " + NumToString(enable));
    Trace(loglevel::kDetail, "    | CommProtocol: " + NumToString(GetCommProtocol()));
    Trace(loglevel::kDetail, "    | ModelNumber:  " + GetModelNumber());
    const bool enabled = HasFlags(deviceflag::kDeviceEnabled);
    if (enable && !enabled) {
        if (IsVGXEnabled()) {
            // The notice goes out before the pause, so that other applications have the 4 seconds
            // to let the device go before it is opened here.
            g_CommArbiter.SendVGXReportChannel(VGXNotice(vgxtext::kReleaseInterface));
            Trace(loglevel::kDetail,
                  "    | Waiting for device to be released by other applications...");
            Pause(4000);
        }
        // Events are allowed before the device is opened, so that data arriving right after the
        // opening is not turned away. A failed opening closes both masks again.
        AllowAllEvents();
        if (DeviceCommEnable(true)) {
            SetFlags(deviceflag::kDeviceEnabled);
        } else {
            SetResultCode(OPOS_E_FAILURE);
            EventQueue().SetAllowableEvents(0);
            EventQueue().SetEnabledEvents(0);
        }
    } else if (!enable) {
        if (enabled) {
            // The reverse of enabling: the queue takes nothing more before the device starts to
            // close.
            EventQueue().SetAllowableEvents(0);
            if (DeviceCommEnable(false)) {
                ClearFlags(deviceflag::kDeviceEnabled);
            }
        }
        // Gets the state from before this call, because the flag may just have been cleared.
        AfterDisable(enabled);
    }
    Trace(loglevel::kFlow, "<<< DeviceEnable");
}

// Gives other applications time to take the device after a real disable, then sends the notice.
// DeviceEnable calls it with m_EnableLock held, so an enable on another thread waits out this
// pause.
void COposServiceObject::AfterDisable(bool wasEnabled) {
    if (!wasEnabled) {
        return;
    }
    Trace(loglevel::kDetail, "    | Waiting for device to be claimed by other applications...");
    if (IsVGXEnabled()) {
        Pause(1000);
        g_CommArbiter.SendVGXReportChannel(VGXNotice(vgxtext::kDestroyInterface));
    }
}

// The way in for the application's own setting of DeviceEnabled. Reconnection calls DeviceEnable
// directly instead, which leaves the recorded wish alone; that difference lets a lost device be
// closed and opened again without looking like the application's decision.
void COposServiceObject::EnableFromApplication(bool enable) {
    // The application decides now: no reconnection attempt started before may
    // enable (or disable) the device behind it. Both timers stop, and a timer
    // a reader sets just after (a notice already under way) finds the
    // application's wish and stops too.
    m_ApplicationWantsEnabled = enable;
    KillWindowTimer(kReconnectIbmUsbTimeout);
    KillWindowTimer(kReconnectSerialTimeout);
    {
        // The application decides now; an "o" does not switch device events
        // back on behind it.
        std::lock_guard<std::mutex> guard(m_RemoteLock);
        m_HandOver.events = false;
    }
    // Runs after m_RemoteLock is released: enabling can pause for 4 seconds, and a "c" or "o"
    // needs that lock meanwhile.
    DeviceEnable(enable);
}

// Switches the event mask and kDeviceEnabled without opening or closing the device; the remote
// commands do that for the whole process through the arbiter. The return value is false on both
// paths and does not tell whether something changed.
bool COposServiceObject::DeviceEventEnable(bool enable) {
    std::lock_guard<std::mutex> guard(m_EnableLock);
    Trace(loglevel::kFlow, ">>> DeviceEventEnable");
    Trace(loglevel::kDetail, "    | Enable: " + NumToString(enable));
    if (enable) {
        // A device that is already enabled is left alone, so its event masks are not set a second
        // time.
        if (!HasFlags(deviceflag::kDeviceEnabled)) {
            AllowAllEvents();
            SetFlags(deviceflag::kDeviceEnabled);
            Trace(loglevel::kDetail, "    | Enabled device events");
        }
    } else if (HasFlags(deviceflag::kDeviceEnabled)) {
        EventQueue().SetAllowableEvents(0);
        ClearFlags(deviceflag::kDeviceEnabled);
        if (m_Traits.disabledEventsTrace != nullptr) {
            Trace(loglevel::kDetail, m_Traits.disabledEventsTrace);
        }
    }
    Trace(loglevel::kFlow, "<<< DeviceEventEnable");
    return false;
}

// ============================================================ properties

const char* COposServiceObject::PropertyName(int32_t propIndex) const {
    // The class is asked first, so its own indices, such as 9001 for a scale, are named before the
    // common table is tried.
    const char* name = ClassPropertyName(propIndex);
    return name != nullptr ? name : CommonPropertyName(propIndex);
}

void COposServiceObject::GetPropertyNumber(int32_t propIndex, int32_t& number) {
    Method("GetPropertyNumber", [&] {
        DoGetPropertyNumber(propIndex, number);
        return OPOS_SUCCESS;
    });
}

// Asks the class first, then answers the common properties from the flags and the queue. When a
// value is refused, number keeps what the caller had in it.
void COposServiceObject::DoGetPropertyNumber(int32_t propIndex, int32_t& number) {
    // DataCount is traced at the data level instead of the flow and detail levels, so its lines
    // can be switched separately from those of the other properties.
    const bool count = propIndex == PIDX_DataCount;
    const int32_t flowLevel = count ? loglevel::kData : loglevel::kFlow;
    const int32_t detailLevel = count ? loglevel::kData : loglevel::kDetail;
    const std::string suffix = std::string("\t ") + PropertyName(propIndex);
    Trace(flowLevel, ">>> GetPropertyNumber" + suffix);
    Trace(detailLevel, "    | PropIndex: " + NumToString(propIndex));

    // Both codes are taken before anything below can set new ones. A read of ResultCode thus
    // reports the call before this one, not the read itself.
    const int32_t lastResult = TakeResultCode();
    const int32_t lastExtended = TakeResultCodeExtended();
    int32_t value = 0;
    bool written = true;
    const PropertyAnswer answer = GetClassPropertyNumber(propIndex, value);
    // A refusal means that the index belongs to the class but has no value to give now; the common
    // table must not answer in its place.
    if (answer == PropertyAnswer::kRefused) {
        written = false;
    } else if (answer == PropertyAnswer::kNotMine) {
        const uint32_t flags = GetFlags();
        switch (propIndex) {
            case PIDX_Claimed:
                value = (flags & deviceflag::kClaimed) ? 1 : 0;
                break;
            case PIDX_DataEventEnabled:
                value = (flags & deviceflag::kDataEventEnabled) ? 1 : 0;
                break;
            case PIDX_DeviceEnabled:
                // An unclaimed device gives no answer at all rather than 0: number is left as it
                // was and the result code says OPOS_E_ILLEGAL.
                if (!(flags & deviceflag::kClaimed)) {
                    Trace(loglevel::kWarning,
                          "Warning: Cannot check the device enabled property "
                          "before it has been claimed.");
                    SetResultCode(OPOS_E_ILLEGAL);
                    written = false;
                } else {
                    value = (flags & deviceflag::kDeviceEnabled) ? 1 : 0;
                }
                break;
            case PIDX_FreezeEvents:
                value = (flags & deviceflag::kFreezeEvents) ? 1 : 0;
                break;
            case PIDX_ResultCode:
                value = lastResult;
                break;
            case PIDX_ResultCodeExtended:
                value = lastExtended;
                break;
            case PIDX_ServiceObjectVersion:
                value = m_Traits.serviceObjectVersion;
                break;
            case PIDX_State:
                value = GetState();
                break;
            case PIDX_AutoDisable:
                value = (flags & deviceflag::kAutoDisable) ? 1 : 0;
                break;
            case PIDX_BinaryConversion:
                // If none of the three bits is set, value keeps its initial 0, which is the same
                // as OPOS_BC_NONE.
                if (flags & deviceflag::kBinaryConversionNone) {
                    value = OPOS_BC_NONE;
                } else if (flags & deviceflag::kBinaryConversionNibble) {
                    value = OPOS_BC_NIBBLE;
                } else if (flags & deviceflag::kBinaryConversionDecimal) {
                    value = OPOS_BC_DECIMAL;
                }
                break;
            case PIDX_DataCount:
                // Counts the data events still waiting in the queue, so the number falls as they
                // are delivered and is 0 after ReleaseDevice has cleared it.
                value = EventQueue().GetEventCount(eventkind::kData);
                break;
            case PIDX_PowerNotify:
                // Power reporting is not offered: the capability is 0, notification reads as
                // disabled and the power state stays 2000, unknown. Setting PowerNotify to
                // something else is refused to match.
                value = OPOS_PN_DISABLED;
                break;
            case PIDX_PowerState:
                value = OPOS_PS_UNKNOWN;
                break;
            case PIDX_CapPowerReporting:
                value = OPOS_PR_NONE;
                break;
            case PIDX_CapStatisticsReporting:
                // 1 here and 0 for CapUpdateStatistics agree with the methods below:
                // RetrieveStatistics works, while ResetStatistics and UpdateStatistics refuse.
                value = 1;
                break;
            case PIDX_CapUpdateStatistics:
                value = 0;
                break;
            default:
                Trace(loglevel::kWarning, "Warning: Invalid property number specified.");
                SetResultCode(OPOS_E_ILLEGAL);
                break;
        }
    }
    // An unknown index still gets here with written true, so the caller receives 0 together with
    // OPOS_E_ILLEGAL.
    if (written) {
        number = value;
        Trace(detailLevel, m_Traits.numberLabel + NumToString(value));
    }
    Trace(flowLevel, "<<< GetPropertyNumber" + suffix);
}

void COposServiceObject::GetPropertyString(int32_t propIndex, std::string& text) {
    Method("GetPropertyString", [&] {
        DoGetPropertyString(propIndex, text);
        return OPOS_SUCCESS;
    });
}

// Unlike the number accessor it resets both result codes at the start and writes text on every
// path, "[Error]" for an unknown index.
void COposServiceObject::DoGetPropertyString(int32_t propIndex, std::string& text) {
    Trace(loglevel::kFlow, ">>> GetPropertyString");
    Trace(loglevel::kDetail, "    | PropIndex: " + NumToString(propIndex));
    SetResultCode(OPOS_SUCCESS);
    SetResultCodeExtended(0);
    std::string value;
    if (GetClassPropertyString(propIndex, value) == PropertyAnswer::kNotMine) {
        switch (propIndex) {
            case PIDX_CheckHealthText:
                value = GetCheckHealthText();
                break;
            case PIDX_DeviceDescription:
                value = GetDeviceDescription();
                break;
            case PIDX_DeviceName:
                value = GetDeviceName();
                break;
            case PIDX_ServiceObjectDescription:
                value = kServiceObjectDescription;
                break;
            default:
                Trace(loglevel::kWarning, m_Traits.invalidPropertyWarning);
                value = "[Error]";
                SetResultCode(OPOS_E_ILLEGAL);
                break;
        }
    }
    // The conversion comes last and is not told the index, so common strings such as DeviceName go
    // through it as well as scanned data.
    text = ApplyBinaryConversion(value, GetFlags());
    TraceData(loglevel::kDetail, "    | String: ", text);
    Trace(loglevel::kFlow, "<<< GetPropertyString");
}

void COposServiceObject::SetPropertyNumber(int32_t propIndex, int32_t number) {
    Method("SetPropertyNumber", [&] {
        DoSetPropertyNumber(propIndex, number);
        return OPOS_SUCCESS;
    });
}

// The class may take the index first; what it does not take is handled here. Values are treated as
// booleans for the switches, so a nonzero number turns them on.
void COposServiceObject::DoSetPropertyNumber(int32_t propIndex, int32_t number) {
    const bool count = propIndex == PIDX_DataCount;
    const int32_t flowLevel = count ? loglevel::kData : loglevel::kFlow;
    const int32_t detailLevel = count ? loglevel::kData : loglevel::kDetail;
    const std::string suffix = std::string("\t ") + PropertyName(propIndex);
    Trace(flowLevel, ">>> SetPropertyNumber" + suffix);
    Trace(detailLevel, "    | PropIndex: " + NumToString(propIndex));
    Trace(detailLevel, "    | Number: " + NumToString(number));
    // Success is set first and not last: EnableFromApplication can end in DeviceEnable storing
    // OPOS_E_FAILURE, and that code has to survive to the end of this call.
    SetResultCode(OPOS_SUCCESS);
    SetResultCodeExtended(0);
    bool invalid = false;
    if (!SetClassPropertyNumber(propIndex, number)) {
        switch (propIndex) {
            case PIDX_DataEventEnabled:
                DataEventEnable(number != 0);
                break;
            case PIDX_DeviceEnabled:
                if (!HasFlags(deviceflag::kClaimed)) {
                    Trace(loglevel::kWarning,
                          "Warning: The device must be claimed before it can be enabled.");
                    SetResultCode(OPOS_E_NOTCLAIMED);
                } else {
                    EnableFromApplication(number != 0);
                }
                break;
            case PIDX_FreezeEvents:
                ChangeFlags(deviceflag::kFreezeEvents, number != 0);
                FreezeEvents();
                break;
            case PIDX_AutoDisable:
                ChangeFlags(deviceflag::kAutoDisable, number != 0);
                // The flag answers later reads of the property; the queue needs its own copy
                // because it makes up the kAutoDisable event that ProcessEvent turns into a
                // disable.
                EventQueue().SetAutoDisable(number != 0);
                break;
            case PIDX_BinaryConversion:
                // The old mode must go first. The getter tests the None bit before the others, so
                // a None bit left standing would hide a newly set Nibble or Decimal.
                ClearFlags(kBinaryConversionBits);
                if (number == OPOS_BC_NONE) {
                    SetFlags(deviceflag::kBinaryConversionNone);
                } else if (number == OPOS_BC_NIBBLE) {
                    SetFlags(deviceflag::kBinaryConversionNibble);
                } else if (number == OPOS_BC_DECIMAL) {
                    SetFlags(deviceflag::kBinaryConversionDecimal);
                }
                break;
            case PIDX_PowerNotify:
                invalid = number != OPOS_PN_DISABLED;
                break;
            default:
                invalid = true;
                break;
        }
    }
    if (invalid) {
        Trace(loglevel::kWarning, m_Traits.invalidPropertyWarning);
        SetResultCode(OPOS_E_ILLEGAL);
    }
    Trace(flowLevel, "<<< SetPropertyNumber" + suffix);
}

// No string property can be written here: whatever the index, the value is traced and the call
// ends with OPOS_E_ILLEGAL.
void COposServiceObject::SetPropertyString(int32_t propIndex, const std::string& text) {
    Method("SetPropertyString", [&] {
        Trace(loglevel::kFlow, ">>> SetPropertyString");
        Trace(loglevel::kDetail, "    | PropIndex: " + NumToString(propIndex));
        TraceData(loglevel::kDetail, "    | String: ", text);
        SetResultCode(OPOS_SUCCESS);
        SetResultCodeExtended(0);
        Trace(loglevel::kWarning, m_Traits.invalidPropertyWarning);
        SetResultCode(OPOS_E_ILLEGAL);
        Trace(loglevel::kFlow, "<<< SetPropertyString");
        return OPOS_SUCCESS;
    });
}

// Default for a class without number properties of its own: kNotMine sends the lookup on to the
// common table, where kRefused would end it.
COposServiceObject::PropertyAnswer COposServiceObject::GetClassPropertyNumber(int32_t, int32_t&) {
    return PropertyAnswer::kNotMine;
}

COposServiceObject::PropertyAnswer COposServiceObject::GetClassPropertyString(int32_t,
                                                                              std::string&) {
    return PropertyAnswer::kNotMine;
}

// False means that the class did not take the index, so DoSetPropertyNumber tries the common
// properties.
bool COposServiceObject::SetClassPropertyNumber(int32_t, int32_t) {
    return false;
}

const char* COposServiceObject::ClassPropertyName(int32_t) const {
    return nullptr;
}

// ============================================================ statistics

int32_t COposServiceObject::RetrieveStatistics(std::string& statisticsBuffer) {
    return Method("RetrieveStatistics", [&] { return DoRetrieveStatistics(statisticsBuffer); });
}

// Asks the device for a record, waits for StoreStatisticsRecord to supply it, and builds a
// document from it. The buffer brings the wanted names in and takes the document out; when the
// device is not claimed, not enabled or does not answer in time, it keeps its input.
int32_t COposServiceObject::DoRetrieveStatistics(std::string& statisticsBuffer) {
    Trace(loglevel::kFlow, ">>> RetrieveStatistics");
    Trace(loglevel::kDetail, "    | String: " + statisticsBuffer);
    int32_t rc = OPOS_SUCCESS;
    if (!HasFlags(deviceflag::kClaimed)) {
        Trace(loglevel::kWarning,
              "Warning: Attempt to retrieve statistics before the device is claimed.");
        rc = OPOS_E_NOTCLAIMED;
    } else if (!HasFlags(deviceflag::kDeviceEnabled)) {
        Trace(loglevel::kWarning,
              "Warning: Attempt to retrieve statistics before the device is enabled.");
        rc = OPOS_E_DISABLED;
    } else {
        {
            std::lock_guard<std::mutex> guard(m_StatsLock);
            // The old record is dropped before the new request, or the wait below would end at
            // once with the answer to an earlier call.
            m_StatsRecord.clear();
            m_StatsArrived = false;
        }
        // Set before the request goes out, because StoreStatisticsRecord drops a frame while this
        // flag is off and a quick answer would be lost.
        SetFlags(deviceflag::kStatisticsPending);
        RequestStatistics();
        std::string record;
        bool arrived = true;
        // When the statistics do not come from the device there is nothing to wait for: arrived
        // stays true and the document is built from an empty record.
        if (StatisticsFromDevice()) {
            std::unique_lock<std::mutex> lock(m_StatsLock);
            // The wait releases m_StatsLock so that the record can be stored meanwhile. Testing
            // m_StatsArrived covers both an answer that came before the wait began and a wake-up
            // without an answer.
            arrived = m_StatsCondition.wait_for(lock, std::chrono::milliseconds(kStatisticsWaitMs),
                                                [this] { return m_StatsArrived; });
            record = m_StatsRecord;
        }
        // From here on a late frame is ignored and cannot change the record.
        ClearFlags(deviceflag::kStatisticsPending);
        if (!arrived) {
            Trace(loglevel::kWarning,
                  "Warning: RetrieveStatistics: timeout on attempt to "
                  "retrieve statistics from scanner.");
            rc = OPOS_E_TIMEOUT;
        } else {
            const StatisticsSelection selection =
                SelectStatistics(statisticsBuffer, StatisticNames());
            // An illegal name changes the return code but does not stop the work: the document for
            // the selection is still built and handed back.
            if (selection.illegalName) {
                rc = OPOS_E_ILLEGAL;
            }
            SetStatisticsText(BuildStatisticsDocument(selection, StatisticsEquipment(record)));
            statisticsBuffer = GetStatisticsText();
        }
    }
    SetResultCode(rc);
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< RetrieveStatistics");
    return rc;
}

// Takes a statistics frame and wakes DoRetrieveStatistics. A frame that comes when no request is
// pending, or when the device is not enabled, is dropped without a trace.
void COposServiceObject::StoreStatisticsRecord(const std::string& frame) {
    std::string stored;
    bool accepted = false;
    {
        std::lock_guard<std::mutex> guard(m_StatsLock);
        if (HasFlags(deviceflag::kStatisticsPending) && HasFlags(deviceflag::kDeviceEnabled)) {
            if (frame.size() < 11) {
                Trace(loglevel::kFlow, "    | Incomplete data (less than 11 characters)");
            } else {
                // Drops the first and the last byte of the frame. The shortest one accepted, 11
                // bytes, leaves the 9 bytes at positions 1 to 9; the size test above also keeps
                // size() - 2 from wrapping around.
                m_StatsRecord = frame.substr(1, frame.size() - 2);
                m_StatsArrived = true;
                stored = m_StatsRecord;
                accepted = true;
            }
        }
    }
    if (accepted) {
        // Traced from the local copy after the lock is released, so that logging does not hold up
        // a thread that needs m_StatsLock.
        TraceData(loglevel::kDetail,
                  (std::string("    | ") + m_Traits.statisticsLabel + " = ").c_str(), stored);
        m_StatsCondition.notify_all();
    }
}

// The statistics can be read but neither reset nor written.
int32_t COposServiceObject::RefuseStatisticsChange(const char* method,
                                                   const std::string& statisticsBuffer) {
    Trace(loglevel::kFlow, std::string(">>> ") + method);
    Trace(loglevel::kDetail, "    | statisticsBuffer = " + statisticsBuffer);
    SetResultCode(OPOS_E_ILLEGAL);
    SetResultCodeExtended(0);
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(OPOS_E_ILLEGAL));
    Trace(loglevel::kFlow, std::string("<<< ") + method);
    return OPOS_E_ILLEGAL;
}

int32_t COposServiceObject::ResetStatistics(const std::string& statisticsBuffer) {
    return Method("ResetStatistics",
                  [&] { return RefuseStatisticsChange("ResetStatistics", statisticsBuffer); });
}

int32_t COposServiceObject::UpdateStatistics(const std::string& statisticsBuffer) {
    return Method("UpdateStatistics",
                  [&] { return RefuseStatisticsChange("UpdateStatistics", statisticsBuffer); });
}

// ============================================================ event delivery

void COposServiceObject::ProcessEventCallback(void* owner, COposEvent* event) {
    // The cast must name the class whose pointer the constructor registered; a void pointer does
    // not remember its type.
    auto* self = static_cast<COposServiceObject*>(owner);
    RunGuarded(self->m_Traits.traceSource, "ProcessEvent", [&] { self->ProcessEvent(event); });
}

// Sorts what the delivery thread takes from the queue. Data and errors go on to the apartment
// thread, an automatic disable is carried out right here, and the remaining kinds are passed over.
void COposServiceObject::ProcessEvent(COposEvent* event) {
    switch (event->Kind()) {
        case eventkind::kAutoDisable:
            // The wish is withdrawn before the disable. The reconnection timers are not stopped
            // here, but a tick that comes later finds the wish gone and gives up.
            m_ApplicationWantsEnabled = false;  // the application asked for it (AutoDisable)
            DeviceEnable(false);
            break;
        case eventkind::kData:
            HandleDataEvent(*event);
            break;
        case eventkind::kError:
            TakeErrorEvent(*event);
            break;
        default:
            break;
    }
}

void COposServiceObject::HandleDataEvent(const COposEvent& event) {
    Trace(loglevel::kFlow, ">>> HandleDataEvent");
    uintptr_t status = 0;
    if (TakeDataEvent(event, status)) {
        // Data events are switched off before the event is fired, not after. The application may
        // set DataEventEnabled again inside its handler to ask for the next one, and a later
        // switch-off here would undo that.
        DataEventEnable(false);
        // Waits until the apartment thread has fired the event (or the window
        // is gone). The object may have been destroyed by the application from
        // inside the event only if its destructor is waiting for this thread
        // to leave, so the members are still there; nothing more is done anyway.
        SendToHiddenWindow(platform::kDataEventMessage, status, 0);
    }
    Trace(loglevel::kFlow, "<<< HandleDataEvent");
}

void COposServiceObject::TakeErrorEvent(const COposEvent& event) {
    Trace(loglevel::kFlow, ">>> HandleErrorEvent");
    {
        // An error has three values and the message two arguments, so they travel in
        // m_PendingError. The lock is released before the message is sent: OnErrorEvent takes it
        // on the apartment thread while this thread waits, and holding it would stop both.
        std::lock_guard<std::mutex> guard(m_ErrorLock);
        m_PendingError = event.GetError();
    }
    // Waits until the apartment thread has fired it (or the window is gone).
    SendToHiddenWindow(platform::kErrorEventMessage, 0, 0);
    Trace(loglevel::kFlow, "<<< HandleErrorEvent");
}

intptr_t COposServiceObject::OnDataEventMessage(uintptr_t wParam, intptr_t) {
    // No lock is held while the application runs its event code: it may
    // disable the device (which waits for reader threads), read properties,
    // or destroy this object. Nothing of the object is touched afterwards.
    const char* const source = m_Traits.traceSource;
    RunGuarded(source, "OnDataEvent", [&] {
        // Logs through the saved source pointer instead of Trace, which would read m_Traits from
        // an object the application may have destroyed during the event.
        g_Log.Log(loglevel::kFlow, source, ">>> OnDataEvent");
        try {
            // Turns the status back into the 32-bit number that HandleDataEvent packed into the
            // message argument.
            EventFirer().FireDataEvent(static_cast<int32_t>(wParam));
        } catch (const BelvaError& error) {
            g_Log.Log(loglevel::kError, source, std::string("Error: OnDataEvent") + error.what());
        }
        g_Log.Log(loglevel::kFlow, source, "<<< OnDataEvent");
    });
    return 0;
}

intptr_t COposServiceObject::OnErrorEventMessage(uintptr_t wParam, intptr_t lParam) {
    return Guarded("OnErrorEvent", intptr_t{0}, [&] { return OnErrorEvent(wParam, lParam); });
}

intptr_t COposServiceObject::OnErrorEvent(uintptr_t, intptr_t) {
    std::optional<COposEvent::ErrorValues> error;
    {
        std::lock_guard<std::mutex> guard(m_ErrorLock);
        // The swap takes the error and leaves the member empty, so one stored error is fired once.
        // A message that finds nothing stored returns without firing.
        error.swap(m_PendingError);
    }
    if (!error) {
        return 0;
    }
    // No lock is held while the application runs its event code.
    const char* const source = m_Traits.traceSource;
    g_Log.Log(loglevel::kFlow, source, ">>> OnErrorEvent");
    // Proposes 13, continue input, to the application. The value stays 13 if the application does
    // not change it or if firing throws.
    int32_t response = OPOS_ER_CONTINUEINPUT;
    try {
        EventFirer().FireErrorEvent(error->resultCode, error->resultCodeExtended, error->errorLocus,
                                    response);
        g_Log.Log(loglevel::kDetail, source, "    | ErrorResponse: " + NumToString(response));
    } catch (const BelvaError& failure) {
        g_Log.Log(loglevel::kError, source, std::string("Error: OnErrorEvent") + failure.what());
    }
    g_Log.Log(loglevel::kFlow, source, "<<< OnErrorEvent");
    return 0;
}

// Shares one window's timers among three users by their ids: the remote mutex request, the two
// reconnection timers, and whatever the device class has set for itself.
intptr_t COposServiceObject::OnWindowTimer(uintptr_t timerId) {
    RunGuarded(m_Traits.traceSource, "OnTimer", [&] {
        if (timerId == kRemoteMutexTimer) {
            ServeRemoteMutexRequest();
        } else if (timerId == kReconnectIbmUsbTimeout || timerId == kReconnectSerialTimeout) {
            OnReconnectTimeout(timerId);
        } else {
            OnClassTimer(timerId);
        }
    });
    return 0;
}

void COposServiceObject::OnClassTimer(uintptr_t) {}

// ============================================================ reconnection

void COposServiceObject::StartReconnection(uintptr_t timerId) {
    // The id also serves as the interval, so changing one of the reconnection constants changes
    // both how its timer is recognised and how long it waits.
    SetWindowTimer(timerId, static_cast<uint32_t>(timerId));
}

// Without a class's own search the device counts as not found, so the attempts go on for as long
// as the device stays claimed and wanted.
bool COposServiceObject::DeviceIsBack(uintptr_t) {
    return false;
}

void COposServiceObject::OnReconnectTimeout(uintptr_t timerId) {
    // A window timer keeps ticking until it is stopped; stopping it first makes each tick a single
    // step that decides for itself whether another follows.
    KillWindowTimer(timerId);
    // Each attempt takes two ticks: the first closes the device and starts
    // the search on a thread of its own (it pauses and may take seconds: the
    // application's thread must not wait for it); the search's end sets the
    // timer again, and that tick acts on what it found.
    std::optional<bool> found;
    {
        std::lock_guard<std::mutex> guard(m_SearchLock);
        if (m_SearchRunning) {
            return;  // an early tick (the timer set again meanwhile): the search's end sets it
        }
        // Taking the result out tells the two ticks apart: with none stored this is the first tick
        // of an attempt, and once used it cannot serve a second time.
        found.swap(m_SearchResult);
    }
    Trace(loglevel::kFlow, ">>> OnReconnectTimeout");
    Trace(loglevel::kDetail, timerId == kReconnectIbmUsbTimeout
                                 ? "    | wParam: ReconnectIbmUsbTimeout"
                                 : "    | wParam: ReconnectSerialTimeout");
    if (!m_ApplicationWantsEnabled) {
        // Disabled by the application (or by AutoDisable) since the device was
        // lost: the application's disable wins.
        Trace(loglevel::kDetail, "    | Device was disabled by the application; not reconnecting");
        Trace(loglevel::kFlow, "<<< OnReconnectTimeout");
        return;
    }
    if (!found) {
        // Closes the lost device without touching the application's wish, which is what allows the
        // second tick to enable it again.
        DeviceEnable(false);
        if (!HasFlags(deviceflag::kClaimed)) {
            Trace(loglevel::kDetail, "    | Device is no longer Claimed");
        } else {
            StartDeviceSearch(timerId);
        }
        Trace(loglevel::kFlow, "<<< OnReconnectTimeout");
        return;
    }
    // The flags are read again because the search ran beside the application, which may have
    // released or enabled the device in the meantime.
    if (!HasFlags(deviceflag::kDeviceEnabled) && HasFlags(deviceflag::kClaimed)) {
        if (*found) {
            DeviceEnable(true);
        } else {
            Trace(loglevel::kDetail, "    | Unable to find device");
        }
    }
    if (HasFlags(deviceflag::kDeviceEnabled)) {
        Trace(loglevel::kDetail, "    | Device is re-Enabled");
    } else if (!HasFlags(deviceflag::kClaimed)) {
        Trace(loglevel::kDetail, "    | Device is no longer Claimed");
    } else {
        Trace(loglevel::kDetail, "    | Re-setting timer to try again");
        // The stored result has been used up, so the next tick begins a new attempt with a close
        // and a fresh search.
        SetWindowTimer(timerId, static_cast<uint32_t>(timerId));
    }
    Trace(loglevel::kFlow, "<<< OnReconnectTimeout");
}

// Runs one search on its own thread and leaves the outcome in m_SearchResult for the next tick.
// After StopDeviceSearch it starts nothing.
void COposServiceObject::StartDeviceSearch(uintptr_t timerId) {
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(m_SearchLock);
        if (m_SearchStopped) {
            return;
        }
        finished.swap(m_SearchThread);  // the last search: done, joined below
        // Set under the lock before the thread exists, so that an early timer tick sees a search
        // under way and returns.
        m_SearchRunning = true;
    }
    // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
    // first. It has already stored its result, which leaves little to wait for.
    if (finished.joinable()) {
        finished.join();
    }
    Trace(loglevel::kDetail, "    | Searching for the device...");
    std::thread search;
    try {
        search = std::thread([this, timerId] {
            // The device is given time to settle after the close (450 ms), then
            // looked for; a shutdown cuts the pause short.
            bool stopped = false;
            {
                std::unique_lock<std::mutex> guard(m_SearchLock);
                // Returns true as soon as a shutdown sets m_SearchStopped, and false once the full
                // 450 ms have passed without one.
                stopped = m_SearchWake.wait_for(guard, std::chrono::milliseconds(450),
                                                [this] { return m_SearchStopped; });
            }
            const bool back =
                !stopped && Guarded("DeviceIsBack", false, [&] { return DeviceIsBack(timerId); });
            {
                std::lock_guard<std::mutex> guard(m_SearchLock);
                // Result and running flag change under one lock, so a tick cannot see the search
                // ended without also seeing what it found.
                m_SearchResult = back;
                m_SearchRunning = false;
                stopped = m_SearchStopped;
            }
            // After a stop no new tick is asked for, since the window is about to be destroyed.
            if (!stopped) {
                SetWindowTimer(timerId,
                               static_cast<uint32_t>(timerId));  // the next tick acts on it
            }
        });
    } catch (const std::system_error& error) {
        // No thread now: not found this time; the next attempt tries again.
        Trace(loglevel::kError, std::string("Error: OnReconnectTimeout: ") + error.what());
        {
            std::lock_guard<std::mutex> guard(m_SearchLock);
            m_SearchRunning = false;
            // Stores false rather than leaving the result empty: the next tick then treats this as
            // a finished search and sets the timer for a new attempt.
            m_SearchResult = false;
        }
        SetWindowTimer(timerId, static_cast<uint32_t>(timerId));
        return;
    }
    std::lock_guard<std::mutex> guard(m_SearchLock);
    m_SearchThread = std::move(search);
}

// Ends searching for good: m_SearchStopped is not set back here, so a later StartDeviceSearch
// returns at once. A pause is cut short, but a DeviceIsBack already running is waited for.
void COposServiceObject::StopDeviceSearch() {
    std::thread search;
    {
        std::lock_guard<std::mutex> guard(m_SearchLock);
        m_SearchStopped = true;
        search.swap(m_SearchThread);
    }
    m_SearchWake.notify_all();
    // Joined without the lock, because the search needs m_SearchLock to store its result before it
    // can end.
    if (search.joinable()) {
        search.join();
    }
}

// ============================================================ Vigilix

void COposServiceObject::OpenVGXChannels() {
    if (m_VGXChannelsHeld) {
        return;  // a claim that failed kept them
    }
    Trace(loglevel::kDetail, "    | Creating VGX Report Channel (client sockets)...");
    g_CommArbiter.OpenVGXReportChannel(GetVGXClientIP(), GetVGXClientPort(), this);
    Trace(loglevel::kDetail, "    | Creating VGX Service Channel (server sockets)...");
    g_CommArbiter.OpenVGXServiceChannel(GetVGXServerIP(), GetVGXServerPort(), this);
    m_VGXChannelsHeld = true;
    Pause(150);
}

void COposServiceObject::CloseVGXChannels() {
    // Lets DoCloseService call this again after DoReleaseDevice has already closed the channels.
    if (!m_VGXChannelsHeld) {
        return;
    }
    // A "c"/"o" command still running gives up its wait for this thread:
    // closing the service channel waits for that command.
    StopRemoteMutexRequests();
    Trace(loglevel::kDetail, "    | Closing VGX Report Channel (client sockets)...");
    g_CommArbiter.CloseVGXReportChannel(this);
    Trace(loglevel::kDetail, "    | Closing VGX Service Channel (server sockets)...");
    g_CommArbiter.CloseVGXServiceChannel(this);
    m_VGXChannelsHeld = false;
}

// Checks, formats and sends one piece of data on the report channel. With VGX disabled or
// unacceptable data nothing is sent, and the trace is the one sign of it.
void COposServiceObject::ProcessVGXEvent(const std::string& data, bool withHeader) {
    Trace(loglevel::kFlow, ">>> ProcessVGXEvent");
    TraceData(loglevel::kDetail, "    | Data: ", data);
    if (!IsVGXEnabled()) {
        Trace(loglevel::kWarning,
              "Warning: ProcessVGXEvent: VGX is disabled so will skip "
              "proccessing VGX event");
    } else if (!IsAcceptableVGXData(data)) {
        Trace(loglevel::kDetail, "    | Detected invalid VGX data; ignoring it");
    } else {
        std::string text = FormatVGXData(data);
        // The header is put around the text that has already been formatted, so the two steps
        // cannot change places.
        if (withHeader) {
            Trace(loglevel::kDetail, "    | Formating VGX data and header before sending...");
            text = AddVGXHeader(text);
        } else {
            Trace(loglevel::kDetail, "    | Formating VGX data before sending...");
        }
        g_CommArbiter.SendVGXReportChannel(text);
    }
    Trace(loglevel::kFlow, "<<< ProcessVGXEvent");
}

void COposServiceObject::OnClientData(const std::string&) {}

void COposServiceObject::OnServerData(const std::string& data) {
    RunGuarded(m_Traits.traceSource, "OnServerData", [&] {
        // The whole message has to equal one of the two commands. Other data, even a command with
        // more bytes behind it, is passed over in silence.
        if (data == vgxtext::kCloseCommand || data == vgxtext::kOpenCommand) {
            ProcessVGXCommand(data);
        }
    });
}

void COposServiceObject::ProcessVGXCommand(const std::string& command) {
    Trace(loglevel::kFlow, std::string(68, '>'));
    Trace(loglevel::kFlow, ">>> ProcessVGXCommand");
    if (!IsVGXEnabled()) {
        Trace(loglevel::kWarning,
              "Warning: ProcessVGXEvent: VGX is disabled so will skip "
              "proccessing VGX command");
    } else if (command == vgxtext::kCloseCommand) {
        CloseCommunications();
    } else if (command == vgxtext::kOpenCommand) {
        OpenCommunications();
    }
    Trace(loglevel::kFlow, m_Traits.commandExitTrace);
    Trace(loglevel::kFlow, std::string(68, '<'));
}

// "c": the tool takes the device. Every device channel of the process
// closes, device events stop, and the claim is given up on the thread that
// holds it; what was given up is recorded for the "o" that takes it back.
void COposServiceObject::CloseCommunications() {
    const auto progress = [](const char* text) { g_CommArbiter.SendVGXServiceChannel(text); };
    Trace(loglevel::kDetail, "    | Processing request for closing device ports...");
    progress(vgxtext::kCloseRequestSeen);
    Trace(loglevel::kDetail, "    | Closing device ports...");
    progress(vgxtext::kClosingPorts);
    // Acts on the device channels of the whole process, so other service objects in it lose theirs
    // too until an "o" switches them on again.
    g_CommArbiter.EnableDevicesComm(false);
    // Read before the next call clears the flag. DeviceEventEnable's return value cannot tell
    // whether events were on.
    const bool eventsWereOn = HasFlags(deviceflag::kDeviceEnabled);
    DeviceEventEnable(false);
    Trace(loglevel::kDetail, "    | Releasing device mutex...");
    progress(vgxtext::kReleasingMutex);
    // The claim belongs to the thread that made it (the apartment thread).
    const bool released = RunOnApartment(RemoteMutexOp::kRelease);
    {
        std::lock_guard<std::mutex> guard(m_RemoteLock);
        m_HandOver.active = true;
        // Added to the record rather than written over it. If a second "c" comes before an "o", it
        // finds events already off; true || false keeps the first one's true, so the "o" still
        // restores them.
        m_HandOver.events = m_HandOver.events || eventsWereOn;
        m_HandOver.claim = m_HandOver.claim || released;
    }
    progress(m_Traits.releaseWaitText);
    Trace(loglevel::kDetail, m_Traits.releaseWaitTrace);
    Pause(1000);
    // Success is judged by the channels still open after the pause, not by the return values
    // above. The final notice goes out on success alone.
    if (g_CommArbiter.HasOpenChannels()) {
        Trace(loglevel::kDetail, "    | Failed closing device ports remotely");
        progress(vgxtext::kCloseFailed);
    } else {
        Trace(loglevel::kDetail, "    | Succeeded closing device ports remotely");
        progress(vgxtext::kCloseSucceeded);
        g_CommArbiter.SendVGXReportChannel(VGXNotice(vgxtext::kDestroyInterface));
    }
}

// "o": the tool gives the device back. It takes back exactly what the "c"
// before it gave up — the claim only if that "c" released it and the
// application still claims the device, device events only if that "c"
// switched them off — and without such a "c" it changes nothing.
void COposServiceObject::OpenCommunications() {
    const auto progress = [](const char* text) { g_CommArbiter.SendVGXServiceChannel(text); };
    Trace(loglevel::kDetail, "    | Processing request for opening device ports...");
    progress(vgxtext::kOpenRequestSeen);
    HandOver taken;
    {
        std::lock_guard<std::mutex> guard(m_RemoteLock);
        // Copying and emptying the record under one lock lets a hand-over be used once: a second
        // "o" finds active false and takes nothing back.
        taken = m_HandOver;
        m_HandOver = HandOver{};
    }
    if (!taken.active) {
        Trace(loglevel::kWarning,
              "Warning: ProcessVGXCommand: no device ports were handed over; nothing to take "
              "back");
    } else {
        Trace(loglevel::kDetail, "    | Sending request for device release...");
        g_CommArbiter.SendVGXReportChannel(VGXNotice(vgxtext::kReleaseInterface));
        progress(vgxtext::kWaitingForRelease);
        Trace(loglevel::kDetail, "    | Waiting for device release...");
        Pause(4000);
        progress(vgxtext::kClaimingMutex);
        if (taken.claim && HasFlags(deviceflag::kClaimed)) {
            RunOnApartment(RemoteMutexOp::kClaim);
        } else {
            Trace(loglevel::kDetail,
                  "    | The claim was not given up; the mutex is left as it is");
        }
        Trace(loglevel::kDetail, "    | Opening device ports...");
        progress(vgxtext::kOpeningPorts);
        g_CommArbiter.EnableDevicesComm(true);
        // Brings back the event masks and kDeviceEnabled; opening the channels was the arbiter's
        // part just above.
        if (taken.events) {
            DeviceEventEnable(true);
        }
    }
    // Reached even when nothing was handed over, in which case the answer simply reports whether
    // channels are open at the moment.
    if (g_CommArbiter.HasOpenChannels()) {
        Trace(loglevel::kDetail, "    | Succeeded opening device ports remotely");
        progress(vgxtext::kOpenSucceeded);
    } else {
        Trace(loglevel::kDetail, "    | Failed opening device ports remotely");
        progress(vgxtext::kOpenFailed);
    }
}

// ---- the mutex operations of "c" / "o" on the apartment thread

bool COposServiceObject::RunOnApartment(RemoteMutexOp op) {
    // Hands a mutex operation to the apartment thread and waits for its result, because a mutex
    // must be released by the thread that owns it. Returns false when requests are not accepted,
    // when the wait runs out, when the request is cancelled or when the operation itself fails.
    std::unique_lock<std::mutex> lock(m_RemoteLock);
    if (!m_RemoteAccepting) {
        Trace(loglevel::kWarning,
              "Warning: ProcessVGXCommand: the device is being released; "
              "the mutex is left as it is");
        return false;
    }
    m_RemoteOp = op;
    // Numbers the request so that the waiter knows its own answer: if 4 were issued before, this
    // one is 5, and the wait ends when m_RemoteServed reaches 5. The number is what counts, so a
    // wake-up without an answer does no harm.
    const uint64_t ticket = ++m_RemoteIssued;
    lock.unlock();
    // The timer message reaches the apartment thread at its next pump.
    SetWindowTimer(kRemoteMutexTimer, 10);
    lock.lock();
    const bool finished =
        m_RemoteDone.wait_for(lock, std::chrono::milliseconds(m_RemoteMutexWaitMs),
                              [&] { return m_RemoteServed >= ticket; });
    if (!finished) {
        // Withdraws the request while the lock is held. A timer tick that comes later finds kNone
        // and leaves the mutex alone.
        m_RemoteOp = RemoteMutexOp::kNone;
        m_RemoteServed = ticket;
        Trace(loglevel::kWarning,
              "Warning: ProcessVGXCommand: the application's thread did "
              "not take the mutex request in time");
        return false;
    }
    return m_RemoteResult;
}

void COposServiceObject::ServeRemoteMutexRequest() {
    // The timer is a single knock on the door; the next request sets it again.
    KillWindowTimer(kRemoteMutexTimer);
    std::lock_guard<std::mutex> guard(m_RemoteLock);
    if (m_RemoteOp == RemoteMutexOp::kNone) {
        return;
    }
    // Carried out under the lock: a request that timed out is never
    // carried out afterwards.
    m_RemoteResult = m_RemoteOp == RemoteMutexOp::kRelease ? ReleaseMutex() : ClaimMutex();
    m_RemoteOp = RemoteMutexOp::kNone;
    // Marks the newest ticket as served. A waiter whose time runs out during the operation must
    // get the lock back first, then finds its ticket served and takes the result instead of
    // reporting a time-out.
    m_RemoteServed = m_RemoteIssued;
    m_RemoteDone.notify_all();
}

// Refuses further requests and answers a waiting one with false. Both the shutdown and the closing
// of the channels need this, because they run where the request would be served and would
// otherwise wait for a thread that waits for them.
void COposServiceObject::StopRemoteMutexRequests() {
    std::lock_guard<std::mutex> guard(m_RemoteLock);
    m_RemoteAccepting = false;
    if (m_RemoteOp != RemoteMutexOp::kNone) {
        m_RemoteOp = RemoteMutexOp::kNone;
        m_RemoteResult = false;
        m_RemoteServed = m_RemoteIssued;
        m_RemoteDone.notify_all();
    }
}

// Changes how long later requests wait for the apartment thread. The lock matches the one
// RunOnApartment holds when it reads the value.
void COposServiceObject::SetRemoteMutexWait(long ms) {
    std::lock_guard<std::mutex> guard(m_RemoteLock);
    m_RemoteMutexWaitMs = ms;
}

// Undoes StopRemoteMutexRequests for a new claim; without it, each "c" after the first release
// would be refused its mutex operation.
void COposServiceObject::AcceptRemoteMutexRequests() {
    std::lock_guard<std::mutex> guard(m_RemoteLock);
    m_RemoteAccepting = true;
}
