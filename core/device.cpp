/*
 * Carries out what both kinds of service object share: gating events, claiming the device, finding
 * a USB scanner's port and loading the Vigilix settings. Flags is the source of the event mask:
 * FreezeEvents rebuilds the queue's mask from it, and DataEventEnable changes flag and mask
 * together. The mutex methods work on a shared copy of the handle, so m_MutexLock is not held
 * during a wait. ClaimMutex opens and waits in one call, while WaitForMutex needs an earlier
 * successful OpenNamedMutex. Port probes register with g_CommArbiter and remove that registration
 * again.
 */
#include "core/device.h"

#include <algorithm>
#include <vector>

#include "comm/comm_arbiter.h"
#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"
#include "platform/serial_port.h"

namespace {

const std::string kSource = "CDevice";

void Trace(int32_t level, const std::string& text) {
    g_Log.Log(level, kSource, text);
}

// The probe's registration: a pair no device sends, and no handler.
constexpr int32_t kProbeDeviceType = 0;
constexpr uint8_t kProbeStart = 0x01;
constexpr uint8_t kProbeStop = 0x05;
// The arbiter's limit for the ports a POS-USB scanner may use.
constexpr int32_t kPosUsbChannelKind = 3;

std::string HandleText(const std::shared_ptr<platform::NamedMutex>& mutex) {
    return NumToString(reinterpret_cast<void*>(mutex ? mutex->HandleValue() : 0));
}

}  // namespace

CDevice::CDevice() = default;

CDevice::~CDevice() {
    // Normally done already by the derived destructor; a no-op then.
    g_CommArbiter.ForgetOwner(ChannelOwner());
}

void CDevice::ForgetChannelUse(const CSocketData* sink) {
    g_CommArbiter.ForgetOwner(ChannelOwner(), sink);
}

bool CDevice::IsFrozen() const {
    // Either bit alone freezes events. HasFlags would not do here, since it asks for all the bits
    // it is given.
    return (Flags.load() & (deviceflag::kFreezeEvents | deviceflag::kCOFreeze)) != 0;
}

void CDevice::FreezeEvents() {
    Trace(loglevel::kFlow, ">>> FreezeEvents");
    // The mask is built from nothing and replaces the queue's mask, so this has to run after kOpen
    // or a freeze bit changes. With kOpen and kDataEventEnabled set, all three kinds are enabled;
    // adding kCOFreeze makes the mask 0.
    int32_t enabled = 0;
    if (!IsFrozen()) {
        if (HasFlags(deviceflag::kOpen)) {
            enabled |= eventkind::kDirectIO | eventkind::kError;
        }
        if (HasFlags(deviceflag::kDataEventEnabled)) {
            enabled |= eventkind::kData;
        }
    }
    m_EventQueue.SetEnabledEvents(enabled);
    Trace(loglevel::kFlow, "<<< FreezeEvents");
}

void CDevice::DataEventEnable(bool enable) {
    Trace(loglevel::kFlow, ">>> DataEventEnable");
    Trace(loglevel::kDetail, "    | Enable: " + NumToString(enable));
    if (enable) {
        // The flag is recorded even while events are frozen; it is what lets a later FreezeEvents
        // call restore the Data bit after the thaw.
        SetFlags(deviceflag::kDataEventEnabled);
        if (!IsFrozen()) {
            m_EventQueue.AddEnabledEvents(eventkind::kData);
        }
    } else {
        ClearFlags(deviceflag::kDataEventEnabled);
        m_EventQueue.RemoveEnabledEvents(eventkind::kData);
    }
    ResultCode = OPOS_SUCCESS;
    Trace(loglevel::kFlow, "<<< DataEventEnable");
}

// ---------------------------------------------------------------- the named mutex

std::shared_ptr<platform::NamedMutex> CDevice::Mutex() {
    // The caller gets its own reference, so the mutex object stays alive through a long wait even
    // if another thread closes or replaces MutexHandle meanwhile.
    std::lock_guard<std::mutex> guard(m_MutexLock);
    return MutexHandle;
}

bool CDevice::HasMutex() {
    return Mutex() != nullptr;
}

std::string CDevice::MutexHandleText() {
    return HandleText(Mutex());
}

bool CDevice::OpenNamedMutex() {
    std::uint32_t error = 0;
    std::shared_ptr<platform::NamedMutex> opened =
        platform::NamedMutex::CreateOrOpen(MutexName, &error);
    if (!opened) {
        Trace(loglevel::kWarning,
              "Warning: OpenMutex: " + MutexName + ": " + platform::NamedMutex::ErrorText(error));
    }
    std::lock_guard<std::mutex> guard(m_MutexLock);
    // This assignment also runs when opening failed: `opened` is then empty, a handle held before
    // is dropped, and the method answers false.
    MutexHandle = std::move(opened);
    return MutexHandle != nullptr;
}

// Unlike ReleaseMutex this leaves MutexHandle in place, so the device can be claimed again with
// WaitForMutex alone.
bool CDevice::ReleaseClaim() {
    const std::shared_ptr<platform::NamedMutex> mutex = Mutex();
    return mutex && mutex->Release();
}

void CDevice::CloseMutex() {
    // Declared before the guard, so it is destroyed after the lock is released. If it holds the
    // last reference, the handle is closed outside m_MutexLock; a thread still waiting on its own
    // copy keeps the object alive until it is done.
    std::shared_ptr<platform::NamedMutex> closing;
    std::lock_guard<std::mutex> guard(m_MutexLock);
    closing.swap(MutexHandle);
}

platform::NamedMutex::WaitResult CDevice::WaitForMutex(long timeoutMs) {
    using Result = platform::NamedMutex::WaitResult;
    const std::shared_ptr<platform::NamedMutex> mutex = Mutex();
    if (!mutex) {
        return Result::kFailed;
    }
    // This may block for the whole timeout, or without limit, so it works on the local copy with
    // m_MutexLock free; otherwise HasMutex or CloseMutex on another thread would block as well.
    const Result result = mutex->Wait(timeoutMs);
    if (result == Result::kAbandoned) {
        // Its holder ended without releasing it: the application crashed or
        // was killed while it claimed the device. Nobody holds the device, so
        // the claim is granted (the waiting thread owns the mutex now, like
        // after an ordinary wait); refusing it would fail the restarted
        // application's first claim for nothing.
        Trace(loglevel::kWarning, "Warning: WaitForMutex: the mutex " + mutex->Name() +
                                      " was abandoned by its owner; the claim is granted");
    }
    return result;
}

bool CDevice::IsObtained(platform::NamedMutex::WaitResult result) {
    return result == platform::NamedMutex::WaitResult::kAcquired ||
           result == platform::NamedMutex::WaitResult::kAbandoned;
}

bool CDevice::ClaimMutex() {
    Trace(loglevel::kFlow, ">>> ClaimMutex");
    bool claimed = false;
    // A claim that times out leaves the opened handle in MutexHandle; it stays there until
    // CloseMutex, ReleaseMutex or the next OpenNamedMutex.
    if (OpenNamedMutex()) {
        Trace(loglevel::kDetail, "    | Mutex:   " + HandleText(Mutex()));
        claimed = IsObtained(WaitForMutex(kClaimMutexWaitMs));
    }
    if (claimed) {
        Trace(loglevel::kDetail, "    | Claimed the mutex that grants exclusive access.");
    } else {
        Trace(loglevel::kWarning,
              "Warning: ClaimMutex: The device has already been claimed by another application.");
    }
    Trace(loglevel::kFlow, "<<< ClaimMutex");
    return claimed;
}

bool CDevice::ReleaseMutex() {
    Trace(loglevel::kFlow, ">>> ReleaseMutex");
    const std::shared_ptr<platform::NamedMutex> mutex = Mutex();
    Trace(loglevel::kDetail, "    | Mutex:   " + HandleText(mutex));
    const bool released = mutex && mutex->Release();
    if (released) {
        Trace(loglevel::kDetail, "    | Released the mutex that grants exclusive access.");
    }
    // The handle is given up even when Release was refused, and the result still tells only
    // whether this thread owned the mutex. The local `mutex` keeps the object alive until the
    // method returns.
    CloseMutex();
    Trace(loglevel::kFlow, "<<< ReleaseMutex");
    return released;
}

// ---------------------------------------------------------------- POS-USB ports

bool CDevice::ProbePosUsbUnit(int32_t unit) {
    if (unit < 1) {
        return false;
    }
    try {
        // Registering is what opens the port. The null sink means that no handler of this object
        // is attached during the probe.
        g_CommArbiter.AddSerialDevice(kProbeDeviceType, unit, kProbeStart, kProbeStop,
                                      ChannelOwner(), nullptr);
    } catch (const BelvaError&) {
        return false;  // no such port, or it cannot be opened
    }
    // The port is asked about while the probe's registration still stands, and only the answer 1
    // counts as USB. The removal must name the same type, unit and character pair as the
    // registration, or the probe would stay registered.
    const bool usb = g_CommArbiter.IsUsbComPort(unit) == 1;
    g_CommArbiter.RemoveSerialDevice(kProbeDeviceType, unit, kProbeStart, kProbeStop);
    return usb;
}

int32_t CDevice::FindPosUsbUnit(int32_t preferredUnit) {
    Trace(loglevel::kFlow, ">>> FindPosUsbUnit");
    Trace(loglevel::kDetail, "    | PreferredUnit: " + NumToString(preferredUnit));
    // A negative number is treated like 0, which means no preference: the search goes straight to
    // the candidates in list order.
    if (preferredUnit < 0) {
        preferredUnit = 0;
    }
    // Only the USB virtual COM ports the system lists are candidates; no other
    // port (a real serial port another program may be using, say) is opened.
    const std::vector<int32_t> candidates =
        platform::ListUsbVirtualComPorts(g_CommArbiter.GetMaxPortNumber(kPosUsbChannelKind));
    // Joining the numbers is work for the trace alone, so it is skipped when detail is off. Units
    // 3 and 7 appear as "3,7".
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        std::string listed;
        for (const int32_t unit : candidates) {
            listed += (listed.empty() ? "" : ",") + NumToString(unit);
        }
        Trace(loglevel::kDetail, "    | Candidates:    " + (listed.empty() ? "none" : listed));
    }
    const auto isCandidate = [&](int32_t unit) {
        return std::find(candidates.begin(), candidates.end(), unit) != candidates.end();
    };
    int32_t found = -1;
    // The order of the tests matters: a preferred port is opened only after it was found among the
    // candidates. With candidates 3 and 7 and preferred unit 7, port 7 is probed first; if it
    // fails, the loop tries 3 and then 7 once more.
    if (preferredUnit > 0 && isCandidate(preferredUnit) && ProbePosUsbUnit(preferredUnit)) {
        found = preferredUnit;
    } else {
        for (const int32_t unit : candidates) {
            if (ProbePosUsbUnit(unit)) {
                found = unit;
                break;
            }
        }
    }
    Trace(loglevel::kDetail, "    | PosUsbUnit:    " + NumToString(found));
    Trace(loglevel::kFlow, "<<< FindPosUsbUnit");
    return found;
}

// ---------------------------------------------------------------- Vigilix settings

void CDevice::TraceVGXSettings(const char* heading) {
    // Leaves before any of the lines are put together when detail tracing is off.
    if (!g_Log.IsEnabled(loglevel::kDetail)) {
        return;
    }
    Trace(loglevel::kDetail, heading);
    Trace(loglevel::kDetail, "    | DisableOnClose: " + NumToString(DisableOnClose));
    Trace(loglevel::kDetail, "    | VGXEnabled:     " + NumToString(VGXEnabled.load()));
    Trace(loglevel::kDetail, "    | VGXServerIP:    " + VGXServerIP);
    Trace(loglevel::kDetail, "    | VGXServerPort:  " + VGXServerPort);
    Trace(loglevel::kDetail, "    | VGXClientIP:    " + VGXClientIP);
    Trace(loglevel::kDetail, "    | VGXClientPort:  " + VGXClientPort);
}

void CDevice::GetRegVGXSettings() {
    Trace(loglevel::kFlow, ">>> GetRegVGXSettings");
    const COposRegistry registry("", "");

    // All six settings return to their defaults before anything is read, so a reload does not keep
    // a value from an earlier load whose registry entry has since gone.
    VGXEnabled = RegistryDefaults::VGXEnabled;
    DisableOnClose = RegistryDefaults::DisableOnClose;
    VGXServerIP = RegistryDefaults::VGXServerIP;
    VGXClientIP = RegistryDefaults::VGXClientIP;
    VGXServerPort = RegistryDefaults::VGXServerPort;
    VGXClientPort = RegistryDefaults::VGXClientPort;
    TraceVGXSettings("    | OPOS Default Settings:");

    if (const auto enabled = registry.FindServiceNumber(RegistryValues::VGXEnabled)) {
        // Only the number 1 switches the features on; 0, 2 or any other number leaves them off
        // without a warning.
        VGXEnabled = *enabled == 1;
    } else {
        VGXEnabled = false;
        Trace(loglevel::kWarning,
              "Warning: GetRegVGXSettings: missing setting for VGXEnabled; will use default "
              "value");
    }

    // Of each pair the second is read only when the first was: a value read
    // before a failure keeps what was read, the other its default.
    const auto readPair = [&](const char* firstName, std::string& first, const char* secondName,
                              std::string& second) {
        const auto firstValue = registry.FindServiceString(firstName);
        if (firstValue) {
            first = *firstValue;
        }
        const auto secondValue = firstValue ? registry.FindServiceString(secondName) : std::nullopt;
        if (secondValue) {
            second = *secondValue;
        }
        // True only when both values were read; otherwise the caller warns. If VGXServerPort is
        // "9000" and VGXClientPort is absent, the ports end up as 9000 and 10088, and the warning
        // is traced.
        return firstValue && secondValue;
    };
    // While VGX is off the ports and addresses are not looked up, so they hold the defaults set
    // above even if the registry has other values.
    if (!VGXEnabled) {
        Trace(loglevel::kWarning,
              "Warning: GetRegVGXSettings: VGX is disabled so will NOT use VGX features");
    } else {
        if (!readPair(RegistryValues::VGXServerPort, VGXServerPort, RegistryValues::VGXClientPort,
                      VGXClientPort)) {
            Trace(loglevel::kWarning,
                  "Warning: GetRegVGXSettings: missing settings for VGXClientPort/VGXServerPort; "
                  "will use default values");
        }
        if (!readPair(RegistryValues::VGXServerIP, VGXServerIP, RegistryValues::VGXClientIP,
                      VGXClientIP)) {
            Trace(loglevel::kWarning,
                  "Warning: GetRegVGXSettings: missing settings for VGXServerIP/VGXClientIP; will "
                  "use default values");
        }
    }

    // Read whether or not VGX is enabled, since it is a setting of its own. As above, only 1 means
    // true.
    if (const auto disable = registry.FindServiceNumber(RegistryValues::DisableOnClose)) {
        DisableOnClose = *disable == 1;
    } else {
        DisableOnClose = false;
        Trace(loglevel::kWarning,
              "Warning: GetRegSettings: missing setting for DisableOnClose; will use default "
              "value");
    }

    TraceVGXSettings("    | OPOS Current Settings:");
    Trace(loglevel::kFlow, "<<< GetRegVGXSettings");
}
