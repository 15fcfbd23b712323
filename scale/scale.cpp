/*
 * Runs one weighing scale behind the OPOS interface, over a serial port or IBM USB, with all
 * traffic passing through g_CommArbiter. A ReadWeight call opens a numbered read and sends a
 * request; the answer comes back on a reader thread through a static handler, AcceptAnswer and
 * ProcessAnswer, and either wakes the waiting caller or becomes a queued event. The current read,
 * the answer ledger and the status count are shared between these threads under m_DataLock,
 * signalled by m_DataChanged. Opening probes the scale for its unit through a temporary
 * registration; enabling registers the lasting channels, which disabling removes again.
 */
#include "scale/scale.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/comm_arbiter.h"
#include "comm/usb_device_info.h"
#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "core/ibm_usb_kinds.h"
#include "core/opos_event.h"
#include "core/vgx_format.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"

namespace {

// The values are matched to the members of ServiceObjectTraits by position, so their order must
// follow that type.
const ServiceObjectTraits kScaleTraits = {
    "CScale",
    "BelvarinOposScale",
    CScale::kServiceObjectVersion,
    "m_ScaleStats",
    vgxtext::kScaleWaitingForReleaseCompletion,
    "    | Waiting for device release...",
    "<<< ProcessVGXCommand",
    false,
    "    | DeviceName: ",
    "    | pNumber: ",
    "Warning: Invalid property number specified.",
    "    | Disabled device events",
};

// Serial registrations of the scale.
constexpr int32_t kScaleDeviceType = 1;
// A serial channel is known to the arbiter by its start and stop bytes, and the same pair must be
// given to remove it. The statistics and VGX channels both stop on 0x03, so the start byte, 0x18
// or 0x01, tells them apart.
constexpr uint8_t kAnswerStart = 0xF8;
constexpr uint8_t kAnswerStop = 0xF1;
constexpr uint8_t kStatsStart = 0x18;
constexpr uint8_t kStatsStop = 0x03;
constexpr uint8_t kSoh = 0x01;

// Atomic because it is set from one thread and read on a reader thread after a weight is queued.
// Null means no hook is called.
std::atomic<CScale::WeightQueuedHook> g_WeightQueuedHook{nullptr};
constexpr uint8_t kEtx = 0x03;

// CommProtocol values: 0 the single-cable serial port, any other value IBM
// OEM USB; 2 also makes OpenService look for a full-speed USB scale.
constexpr int32_t kSingleCable = 0;
constexpr int32_t kFullSpeedUsb = 2;

// The model name the USB scale registers with.
constexpr char kUsbModel[] = "scale";

// The pause before asking a USB scale again.
constexpr long kUsbRequestPauseMs = 50;

}  // namespace

// ============================================================ life

CScale::CScale() : COposServiceObject(kScaleTraits) {
    SetDeviceDescription("Quorvan Talvex/7xxx Single-Cable Scanner/Scale");
    SetDeviceName("Quorvan Scanner/Scale");
}

// The flag falls before ShutDown begins. OnErrorEvent holds its own shared reference to it, so it
// can still read the flag once the object itself is gone.
CScale::~CScale() {
    m_Alive->store(false);
    ShutDown();
}

// The pointer must have been turned into void* from a CDevice*, because the cast back goes through
// that base first. A pointer made directly from a CScale* could be off if the base does not lie at
// the start of the object.
CScale* CScale::FromOwner(void* owner) {
    return static_cast<CScale*>(static_cast<CDevice*>(owner));
}

// Everything that is not protocol 0 counts as USB, including values other than 1 and 2.
bool CScale::IsSerial() const {
    return GetCommProtocol() == kSingleCable;
}

// A new rule is built on each call, so it carries the vendor enforcement setting as it stands at
// that moment.
std::shared_ptr<const CUsbDeviceRule> CScale::UsbRule() const {
    return std::make_shared<CIbmUsbRule>(kUsbModel, VendorEnforcementSetting());
}

// ============================================================ opening

int32_t CScale::ReadDeviceEntry(const COposRegistry& registry) {
    // A "Scale Version" that cannot be read means the serial connection.
    const int32_t protocol =
        registry.DeviceNumberOr(RegistryValues::ScaleVersion, RegistryDefaults::ScaleVersion);
    // Stored before anything else is done, since IsSerial, and through it ProbeStatus below,
    // chooses the channel by this value.
    SetCommProtocol(protocol);
    Trace(loglevel::kDetail, "    | CommProtocol: " + NumToString(protocol));
    if (protocol == kFullSpeedUsb) {
        int32_t foundKind = 0;
        // An empty result means no matching device was found, and opening stops before any channel
        // is registered.
        if (UsbDeviceInfo::FindUsbDevice(*UsbRule(), usbkind::kScale, kUsbModel, foundKind)
                .empty()) {
            Trace(loglevel::kError,
                  "Error: OpenService: No Full Speed USB Scales are connected to the system.");
            return OPOS_E_NOHARDWARE;
        }
    } else {
        // USB protocols other than 2 come this way too. The port number is then read as well, but
        // ProbeStatus and DeviceCommEnable use it just for serial channels.
        int32_t port = 0;
        registry.GetDeviceNumber(RegistryValues::SerialPort, port);
        SetPortNumber(port);
    }

    // A missing display setting costs a warning and leaves the default in force; it does not make
    // opening fail.
    int32_t display = RegistryDefaults::ScaleDisplay;
    if (const auto value = registry.FindDeviceNumber(RegistryValues::ScaleDisplay)) {
        display = *value;
    } else {
        Trace(loglevel::kWarning,
              "Warning: OpenService: Unable to read configuration setting "
              "RegistryValues::ScaleDisplay.");
    }
    // Only a setting of exactly 1 selects kilograms. Any other number, or no setting at all,
    // leaves pounds.
    bool kilograms = false;
    if (const auto value = registry.FindDeviceNumber(RegistryValues::WeightUnits)) {
        kilograms = *value == 1;
    } else {
        Trace(loglevel::kWarning,
              "Warning: OpenService: Unable to read configuration setting "
              "RegistryValues::WeightUnits.");
    }

    // The device's own word on the unit replaces the setting.
    bool answered = false;
    // An exception here means that the channel could not be registered or the request not sent,
    // and opening fails. A scale that merely stays silent gives false instead, and opening goes on
    // with the configured unit.
    try {
        answered = ProbeStatus();
    } catch (const BelvaError& error) {
        Trace(loglevel::kError,
              std::string("Error: OpenService: failed to determine scanner configuration: ") +
                  error.what());
        return OPOS_E_NOHARDWARE;
    }
    // The flag counts only after an answer. ProbeStatus starts by setting the flags to 0, so after
    // a silent probe it would read as pounds even where the setting says kilograms.
    if (answered) {
        kilograms = HasFlags(deviceflag::kKilograms);
    }
    // ProcessUsbDataEvent lowers this on the reader thread when it has seen too many two-byte
    // statuses. Its exception does not travel to this thread, so the member carries the news.
    if (!m_StatusValid.load()) {
        Trace(loglevel::kError,
              "Error: OpenService: failed to determine scanner configuration: Invalid Scale "
              "Status");
        return OPOS_ORS_CONFIG;
    }
    // Kept in members because the flag word is built anew by FlagsAfterOpen, which takes both
    // values from here.
    m_OpenKilograms = kilograms;
    m_OpenDisplay = display != 0;
    return OPOS_SUCCESS;
}

// Asks the scale for its status once and waits for the reader thread to process the answer. The
// answer channel is registered just for the duration of the probe and is removed on every way out.
// Returns false on silence and throws when the request cannot be made.
bool CScale::ProbeStatus() {
    Trace(loglevel::kFlow, ">>> ProbeStatus");
    // Drops a unit or a pending request left from earlier, so that the kilograms flag seen
    // afterwards comes from this probe.
    ReplaceFlags(0);
    {
        // What was owed before this probe (an earlier open, a silent scale)
        // is not the probe's business: its answer is the next one.
        std::lock_guard<std::mutex> guard(m_DataLock);
        EndReadLocked();
        m_Ledger.Clear();
    }
    void* const owner = ChannelOwner();
    const int32_t port = GetPortNumber();
    const bool serial = IsSerial();
    // Only the answer frames are needed here; the statistics and VGX channels wait for
    // DeviceCommEnable.
    if (serial) {
        g_CommArbiter.AddSerialDevice(kScaleDeviceType, port, kAnswerStart, kAnswerStop, owner,
                                      &SerialDataHandler);
    } else {
        g_CommArbiter.AddIbmUsbDevice(usbkind::kScale, kUsbModel, UsbRule(), owner,
                                      &UsbDataHandler);
    }
    bool answered = false;
    // The registration stands outside this block: if adding the channel itself throws, there is
    // nothing to remove.
    try {
        // The count is taken before the request goes out, so a quick answer is not missed. If it
        // is 4 here and the answer makes it 5 before the wait begins, the condition already holds
        // and the wait returns at once.
        uint64_t before = 0;
        {
            std::lock_guard<std::mutex> guard(m_DataLock);
            before = m_StatusCount;
        }
        // Called without m_DataLock, which RequestStatus takes itself; the mutex is not recursive.
        RequestStatus();
        std::unique_lock<std::mutex> lock(m_DataLock);
        answered = m_DataChanged.wait_for(lock, std::chrono::milliseconds(kStatusProbeWaitMs),
                                          [&] { return m_StatusCount != before; });
        // With the pending flag cleared, AcceptAnswer no longer lets a late status through on its
        // account, and the ledger learns that nobody waits for the answer any more.
        if (!answered) {
            ClearFlags(deviceflag::kStatusPending);
            m_Ledger.ReadAbandoned();
        }
    } catch (...) {
        // The registration must not outlive a probe that failed.
        serial ? g_CommArbiter.RemoveSerialDevice(kScaleDeviceType, port, kAnswerStart, kAnswerStop)
               : g_CommArbiter.RemoveIbmUsbDevice(usbkind::kScale);
        // Passed on so that ReadDeviceEntry can turn a BelvaError into OPOS_E_NOHARDWARE.
        throw;
    }
    if (serial) {
        g_CommArbiter.RemoveSerialDevice(kScaleDeviceType, port, kAnswerStart, kAnswerStop);
    } else {
        g_CommArbiter.RemoveIbmUsbDevice(usbkind::kScale);
    }
    Trace(loglevel::kDetail, std::string("    | Status answered: ") + (answered ? "1" : "0"));
    Trace(loglevel::kFlow, "<<< ProbeStatus");
    return answered;
}

// The flag word is built from nothing and the argument is ignored, so claimed, enabled,
// asynchronous and pending bits do not carry over into a newly opened device.
uint32_t CScale::FlagsAfterOpen(uint32_t) const {
    using namespace deviceflag;
    return kOpen | kBinaryConversionNone | (m_OpenKilograms ? kKilograms : 0) |
           (m_OpenDisplay ? kCapDisplay : 0);
}

void CScale::AfterOpen() {
    SetCheckHealthText("[Error]");
}

// ============================================================ the channels

bool CScale::DeviceCommEnable(bool enable) {
    // Protocol and port are read anew on enabling and on disabling. They must be the same both
    // times, because a channel is removed by the values it was added with.
    void* const owner = ChannelOwner();
    const int32_t port = GetPortNumber();
    const bool serial = IsSerial();
    if (enable) {
        {
            // Requests of before the disable are answered by now or never: the
            // first answer after enabling belongs to the first request after it.
            std::lock_guard<std::mutex> guard(m_DataLock);
            m_Ledger.Clear();
        }
        // Holds what is needed to register a channel and, should a later one fail, to take it
        // back.
        struct Pair {
            uint8_t start, stop;
            DeviceHandler handler;
            const char* trace;
        };
        // Stays empty for USB, where one registration serves the device.
        std::vector<Pair> pairs;
        if (serial) {
            pairs.push_back({kAnswerStart, kAnswerStop, &SerialDataHandler,
                             "    | Adding Serial Device for Data events..."});
            pairs.push_back({kStatsStart, kStatsStop, &StatsHandler,
                             "    | Adding Serial Device for Stats events..."});
            if (IsVGXEnabled()) {
                pairs.push_back(
                    {kSoh, kEtx, &VGXHandler, "    | Adding Serial Device for VGX events..."});
            }
        }
        // Raised only after a registration has succeeded. If the third of three pairs throws, it
        // stands at 2 and the loop in the handler removes pairs 0 and 1, leaving the failed one
        // alone.
        std::size_t added = 0;
        try {
            if (serial) {
                for (const Pair& pair : pairs) {
                    Trace(loglevel::kDetail, pair.trace);
                    g_CommArbiter.AddSerialDevice(kScaleDeviceType, port, pair.start, pair.stop,
                                                  owner, pair.handler);
                    ++added;
                }
            } else {
                Trace(loglevel::kDetail, "    | Adding IBM USB Device for Data events...");
                g_CommArbiter.AddIbmUsbDevice(usbkind::kScale, kUsbModel, UsbRule(), owner,
                                              &UsbDataHandler);
            }
            // Just a hint to the scheduler; nothing after it relies on a reader thread having run.
            std::this_thread::yield();
        } catch (const BelvaError& error) {
            // The failure is reported by the return value and does not leave this method as an
            // exception.
            Trace(loglevel::kError, std::string("Error: DeviceEnable: ") + error.what());
            // What was registered before the failure goes again.
            for (std::size_t i = 0; i < added; ++i) {
                g_CommArbiter.RemoveSerialDevice(kScaleDeviceType, port, pairs[i].start,
                                                 pairs[i].stop);
            }
            return false;
        }
        return true;
    }

    // Stopped first, so that no time-out is reported for a read that the disabling itself is about
    // to end.
    KillWindowTimer(kAsyncReadTimeout);
    // The channels are removed before m_DataLock is taken, as the handlers behind them take that
    // lock themselves.
    if (serial) {
        Trace(loglevel::kDetail, "    | Removing Serial Device for Data events...");
        g_CommArbiter.RemoveSerialDevice(kScaleDeviceType, port, kAnswerStart, kAnswerStop);
        g_CommArbiter.RemoveSerialDevice(kScaleDeviceType, port, kStatsStart, kStatsStop);
        if (IsVGXEnabled()) {
            Trace(loglevel::kDetail, "    | Removing Serial Device for VGX events...");
            g_CommArbiter.RemoveSerialDevice(kScaleDeviceType, port, kSoh, kEtx);
        }
    } else {
        Trace(loglevel::kDetail, "    | Removing IBM USB Device for Data events...");
        g_CommArbiter.RemoveIbmUsbDevice(usbkind::kScale);
    }
    // A read cannot be answered any more: it ends, so that the next
    // asynchronous ReadWeight is not refused as one already pending.
    std::lock_guard<std::mutex> guard(m_DataLock);
    if (m_ReadKind != ReadKind::kNone) {
        // Only a waiting read still has an answer outstanding. For an answered or timed-out one
        // the ledger was told when its state changed.
        if (m_ReadState == ReadState::kWaiting) {
            m_Ledger.ReadAbandoned();
        }
        // This also wakes a synchronous ReadWeight that is blocked in its wait. It finds no answer
        // and returns OPOS_E_TIMEOUT, even if its own time has not run out.
        EndReadLocked();
    }
    return true;
}

void CScale::AfterDisable(bool) {
    // The scale tells the tool whether or not it was enabled.
    if (IsVGXEnabled()) {
        Trace(loglevel::kDetail, "    | Waiting for device to be claimed by other applications...");
        // Holds up the calling thread for a second before the notice goes out, so disabling takes
        // at least that long while VGX is on.
        Pause(1000);
        g_CommArbiter.SendVGXReportChannel(VGXNotice(vgxtext::kDestroyInterface));
    }
}

void CScale::ClearQueuedInput() {
    // Data and error events both go, since either kind can stand for the outcome of an
    // asynchronous read.
    EventQueue().RemoveEvents(eventkind::kData);
    EventQueue().RemoveEvents(eventkind::kError);
    // An asynchronous read whose event was queued ends with its event.
    std::lock_guard<std::mutex> guard(m_DataLock);
    // Removing the event also removes what would have ended the read. Without this step
    // kWeightPending would stay set and the next asynchronous ReadWeight would be refused. A read
    // still waiting is kept, and its weight may yet arrive.
    if (m_ReadKind == ReadKind::kAsynchronous && m_ReadState != ReadState::kWaiting) {
        EndReadLocked();
    }
}

// ============================================================ the read

void CScale::BeginReadLocked(ReadKind kind) {
    // The caller holds m_DataLock. An earlier read can still be waiting, because DoReadWeight
    // refuses an overlap only in asynchronous mode; the new read then takes its place.
    if (m_ReadKind != ReadKind::kNone && m_ReadState == ReadState::kWaiting) {
        m_Ledger.ReadAbandoned();
    }
    // Every read gets a number of its own. A thread that still holds ticket 7 after read 8 has
    // begun gets false from WaitingLocked and so leaves the new read alone.
    ++m_ReadTicket;
    m_ReadKind = kind;
    m_ReadState = ReadState::kWaiting;
    m_Weight = 0;
    // Set for synchronous reads as well, so an asynchronous call made during one is refused.
    SetFlags(deviceflag::kWeightPending);
}

// The caller holds m_DataLock. The ticket is left as it is: a kind of kNone already makes
// WaitingLocked false. Resetting the state keeps an old kAnswered from being taken for a fresh
// answer, and the notification lets a blocked ReadWeight notice the end.
void CScale::EndReadLocked() {
    m_ReadKind = ReadKind::kNone;
    m_ReadState = ReadState::kWaiting;
    ClearFlags(deviceflag::kWeightPending);
    m_DataChanged.notify_all();
}

// The kind has to be tested along with the state, because EndReadLocked leaves the ticket
// unchanged and the state at kWaiting. The caller holds m_DataLock.
bool CScale::WaitingLocked(uint64_t ticket) const {
    return m_ReadTicket == ticket && m_ReadKind != ReadKind::kNone &&
           m_ReadState == ReadState::kWaiting;
}

int32_t CScale::ReadWeight(int32_t& weightData, int32_t timeout) {
    return Method("ReadWeight", [&] { return DoReadWeight(weightData, timeout); });
}

// Checks the device's state, opens a read and sends the request. Asynchronous mode then returns at
// once and leaves the weight to an event; synchronous mode blocks until the read is settled or its
// time is up. Each refusal leaves weightData as the caller passed it.
int32_t CScale::DoReadWeight(int32_t& weightData, int32_t timeout) {
    Trace(loglevel::kFlow, ">>> ReadWeight");
    Trace(loglevel::kDetail, "    | Timeout: " + NumToString(timeout));
    SetResultCodeExtended(0);
    int32_t rc = OPOS_SUCCESS;
    // Taken once, so that a change of AsyncMode during the call cannot mix the two modes.
    const bool async = HasFlags(deviceflag::kAsyncMode);
    if (!HasFlags(deviceflag::kClaimed)) {
        Trace(loglevel::kWarning,
              "Warning: ReadWeight: Attempt to read a weight before the device is claimed.");
        rc = OPOS_E_NOTCLAIMED;
    } else if (!HasFlags(deviceflag::kDeviceEnabled)) {
        Trace(loglevel::kWarning,
              "Warning: ReadWeight: Attempt to read a weight before the device is enabled.");
        rc = OPOS_E_DISABLED;
    } else if (async && HasFlags(deviceflag::kWeightPending)) {
        // A synchronous call does not come here: it goes ahead, and BeginReadLocked gives up the
        // earlier read.
        Trace(loglevel::kWarning,
              "Warning: ReadWeight: Attempt to read a weight while there is already a weight "
              "request pending.");
        rc = OPOS_E_ILLEGAL;
    } else {
        uint64_t ticket = 0;
        {
            std::lock_guard<std::mutex> guard(m_DataLock);
            // The read is opened before the request is sent. An answer that came back sooner would
            // find no read waiting, and AcceptAnswer would drop it.
            BeginReadLocked(async ? ReadKind::kAsynchronous : ReadKind::kSynchronous);
            ticket = m_ReadTicket;
        }
        // Sent with m_DataLock released, since RequestWeight locks it again.
        RequestWeight();
        if (async) {
            Trace(loglevel::kDetail, "    | ReadWeight: asynchronous mode");
            weightData = 0;
            // Kept for OnErrorEvent, which repeats the read with the same time-out when the
            // application asks for a retry.
            m_AsyncTimeout = timeout;
            if (timeout >= 0) {  // -1: no time-out
                // A time-out of 0 starts a timer of 0 ms here, unlike in synchronous mode, where 0
                // selects the default.
                SetWindowTimer(kAsyncReadTimeout, static_cast<uint32_t>(timeout));
            }
        } else {
            Trace(loglevel::kDetail, "    | ReadWeight: synchronous mode");
            // So 0 becomes kDefaultReadTimeoutMs, 250 waits 250 ms, and -1 or any other negative
            // value waits without limit.
            const int32_t wait = timeout == 0 ? kDefaultReadTimeoutMs : timeout;
            std::unique_lock<std::mutex> lock(m_DataLock);
            // Settled means more than answered: the condition also holds when the read was ended
            // by a disable or replaced by a newer one.
            const auto settled = [&] { return !WaitingLocked(ticket); };
            if (wait < 0) {
                m_DataChanged.wait(lock, settled);
            } else {
                m_DataChanged.wait_for(lock, std::chrono::milliseconds(wait), settled);
            }
            // Decided under the lock: a weight that comes later finds the
            // read ended and is not reported (to this read or the next).
            const bool answered = m_ReadTicket == ticket && m_ReadState == ReadState::kAnswered;
            // Copied while the lock is held, as the next read sets m_Weight back to 0.
            const int32_t weight = m_Weight;
            if (!answered) {
                m_Ledger.ReadAbandoned();
            }
            // If a newer read has taken over, the ticket differs and that read must go on; ending
            // it here would lose its answer.
            if (m_ReadTicket == ticket) {
                EndReadLocked();
            }
            lock.unlock();
            // ProcessScaleData stores -1 for a scale over capacity. So 1250 is returned as the
            // weight, while -1 becomes 0 with OPOS_E_EXTENDED and OPOS_ESCAL_OVERWEIGHT.
            if (answered && weight != -1) {
                Trace(loglevel::kDetail, "    | ReadWeight: read weight: " + NumToString(weight));
                weightData = weight;
            } else if (answered) {
                Trace(loglevel::kWarning,
                      "Warning: ReadWeight: scale was overweight, will default to zero: " +
                          NumToString(weight));
                weightData = 0;
                rc = OPOS_E_EXTENDED;
                SetResultCodeExtended(OPOS_ESCAL_OVERWEIGHT);
            } else {
                // Reached not just when the time has run out, but also when the read was ended or
                // replaced while waiting.
                Trace(loglevel::kDetail,
                      "    | ReadWeight: back from WaitForSingleObject, with Result != "
                      "WAIT_OBJECT_0");
                weightData = 0;
                rc = OPOS_E_TIMEOUT;
            }
        }
    }
    SetResultCode(rc);
    Trace(loglevel::kDetail, "    | pData: " + NumToString(weightData));
    Trace(loglevel::kDetail, "    | pRC:   " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< ReadWeight");
    return rc;
}

void CScale::OnClassTimer(uintptr_t timerId) {
    if (timerId == kAsyncReadTimeout) {
        OnReadTimeout();
    }
}

void CScale::OnReadTimeout() {
    Trace(loglevel::kFlow, ">>> OnReadTimeout");
    Trace(loglevel::kDetail, "    | wParam: AsyncReadTimeout");
    // Stopped at its first tick, so that one read gets at most one time-out.
    KillWindowTimer(kAsyncReadTimeout);
    bool reported = false;
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        // The tick may come after the weight was queued, or after the read has ended. Then the
        // state is no longer that of a waiting asynchronous read, and nothing is reported.
        if (m_ReadKind == ReadKind::kAsynchronous && m_ReadState == ReadState::kWaiting) {
            m_Ledger.ReadAbandoned();
            try {
                COposEvent event;
                event.SetError(OPOS_E_TIMEOUT, 0, OPOS_EL_INPUT);
                // Queued with m_DataLock held. TakeErrorEvent needs the same lock, so it cannot
                // look at the read before the state below says kTimedOut.
                EventQueue().QueueEvent(event);
                m_ReadState = ReadState::kTimedOut;
                reported = true;
            } catch (const BelvaError& error) {
                Trace(loglevel::kError, error.what());
                // Without an event nothing would end the read later, and kWeightPending would
                // block every further asynchronous read until the device is disabled or a
                // synchronous read clears it.
                EndReadLocked();
            }
        }
    }
    if (!reported) {
        Trace(loglevel::kDetail, "    | No asynchronous read is waiting; nothing to report");
    }
    Trace(loglevel::kFlow, "<<< OnReadTimeout");
}

// ============================================================ commands

void CScale::WriteCommand(scale::Command command) {
    // The same command has a different byte form for each connection, so callers name the command
    // and leave its encoding to this method.
    if (IsSerial()) {
        g_CommArbiter.WriteData(GetPortNumber(), scale::SerialCommand(command));
    } else {
        g_CommArbiter.WriteUsbData(usbkind::kScale, scale::UsbCommand(command));
    }
}

// Used for the first request of a read and for every repetition. Must be called without
// m_DataLock.
void CScale::RequestWeight() {
    Trace(loglevel::kFlow, ">>> RequestWeight");
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        // Entered before the command is written, because the answer can reach the reader thread
        // before WriteCommand returns.
        m_Ledger.RequestSent(scale::AnswerLedger::Clock::now());
    }
    // The command depends on the kilograms flag, which ProcessStatus keeps in step with the scale.
    // After a change of unit the next request therefore uses the new one.
    WriteCommand(scale::WeightRequest(HasFlags(deviceflag::kKilograms)));
    Trace(loglevel::kFlow, "<<< RequestWeight");
}

void CScale::RequestStatus() {
    Trace(loglevel::kFlow, ">>> RequestStatus");
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        // This flag is what lets AcceptAnswer pass a frame when no read is waiting, so it has to
        // be set before the request is written.
        SetFlags(deviceflag::kStatusPending);
        m_Ledger.RequestSent(scale::AnswerLedger::Clock::now());
    }
    WriteCommand(scale::Command::kStatus);
    Trace(loglevel::kFlow, "<<< RequestStatus");
}

// Needs a claimed and enabled device. The command is not entered in the ledger and no answer is
// awaited, so OPOS_SUCCESS says that it was handed on, not that the scale has been zeroed.
int32_t CScale::ZeroScale() {
    return Method("ZeroScale", [&] {
        Trace(loglevel::kFlow, ">>> ZeroScale");
        int32_t rc = OPOS_SUCCESS;
        if (!HasFlags(deviceflag::kClaimed)) {
            Trace(loglevel::kWarning,
                  "Warning: Attempt to zero the scale before the device is claimed.");
            rc = OPOS_E_NOTCLAIMED;
        } else if (!HasFlags(deviceflag::kDeviceEnabled)) {
            Trace(loglevel::kWarning,
                  "Warning: Attempt to zero the scale before the device is enabled.");
            rc = OPOS_E_DISABLED;
        } else {
            TraceData(loglevel::kDetail, "    | Sending OPOS Scale Zero command: ",
                      scale::SerialCommand(scale::Command::kZero));
            WriteCommand(scale::Command::kZero);
        }
        SetResultCode(rc);
        Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
        Trace(loglevel::kFlow, "<<< ZeroScale");
        return rc;
    });
}

// Refused in every state, claimed or not, in line with CapDisplayText and MaxDisplayTextChars,
// which both read 0.
int32_t CScale::DisplayText(const std::string& data) {
    return Method("DisplayText", [&] {
        Trace(loglevel::kFlow, ">>> DisplayText");
        TraceData(loglevel::kDetail, "    | Data: ", data);
        Trace(loglevel::kWarning, "Warning: Scale does not support setting the display text.");
        SetResultCode(OPOS_E_ILLEGAL);
        Trace(loglevel::kDetail, "    | pRC: " + NumToString(OPOS_E_ILLEGAL));
        Trace(loglevel::kFlow, "<<< DisplayText");
        return OPOS_E_ILLEGAL;
    });
}

// The price is always 0 and the call counts as a success; CapPriceCalculating reads 0 to match.
int64_t CScale::GetSalesPrice() {
    Method("GetSalesPrice", [&] {
        Trace(loglevel::kFlow, ">>> GetSalesPrice");
        SetResultCode(OPOS_SUCCESS);
        Trace(loglevel::kFlow, "<<< GetSalesPrice");
        return OPOS_SUCCESS;
    });
    return 0;
}

int64_t CScale::GetUnitPrice() {
    Method("GetUnitPrice", [&] {
        Trace(loglevel::kFlow, ">>> GetUnitPrice");
        SetResultCode(OPOS_SUCCESS);
        Trace(loglevel::kFlow, "<<< GetUnitPrice");
        return OPOS_SUCCESS;
    });
    return 0;
}

// With no return value, the refusal reaches the application through the result code alone. The
// price is traced but not stored.
void CScale::SetUnitPrice(int64_t newUnitPrice) {
    Method("SetUnitPrice", [&] {
        Trace(loglevel::kFlow, ">>> SetUnitPrice");
        Trace(loglevel::kDetail, "    | NewUnitPrice: " + NumToString(newUnitPrice));
        SetResultCode(OPOS_E_ILLEGAL);
        Trace(loglevel::kFlow, "<<< SetUnitPrice");
        return OPOS_E_ILLEGAL;
    });
}

// ============================================================ input (reader threads)

int32_t CScale::SerialDataHandler(void* owner, std::string frame, int32_t flag) {
    // Runs on a reader thread. The work is done inside Guarded, whose name argument tells the
    // handlers apart.
    CScale* self = FromOwner(owner);
    return self->Guarded("ProcessDataEvent", 0, [&] {
        // A call with any other flag carries no frame to decode. A waiting read is not ended here;
        // it runs on until its time-out or a disable.
        if (flag != kDeviceData) {
            self->Trace(loglevel::kDetail, "    | The scale's port is gone");
            return 0;
        }
        return self->ProcessDataEvent(frame);
    });
}

int32_t CScale::StatsHandler(void* owner, std::string frame, int32_t flag) {
    CScale* self = FromOwner(owner);
    return self->Guarded("ProcessStatsEvent", 0,
                         [&] { return flag == kDeviceData ? self->ProcessStatsEvent(frame) : 0; });
}

int32_t CScale::VGXHandler(void* owner, std::string frame, int32_t flag) {
    CScale* self = FromOwner(owner);
    return self->Guarded("ProcessVGXEvent", 0, [&] {
        if (flag == kDeviceData) {
            // DeviceCommEnable registers this handler just for protocol 0, for which the second
            // argument is true.
            self->ProcessVGXEvent(frame, self->GetCommProtocol() != kFullSpeedUsb);
        }
        return 0;
    });
}

int32_t CScale::UsbDataHandler(void* owner, std::string frame, int32_t flag) {
    CScale* self = FromOwner(owner);
    return self->Guarded("ProcessUsbDataEvent", 0, [&] {
        if (flag == kChannelOpened) {
            return 0;  // the scale keeps no input across channels
        }
        if (flag != kDeviceData) {
            self->Trace(loglevel::kDetail, "    | The USB scale is gone");
            return 0;
        }
        return self->ProcessUsbDataEvent(frame);
    });
}

// Decides whether a frame from the scale may be used, and notes in the same locked step which read
// it belongs to. Both transports pass through here before they decode anything.
bool CScale::AcceptAnswer(AnswerFor& answer) {
    bool current = true;
    bool statusPending = false;
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        // The ledger has to hear of every answer, including those dropped below, or it could not
        // tell late answers from current ones.
        current = m_Ledger.AnswerArrived(scale::AnswerLedger::Clock::now());
        // The ticket goes along with the answer. If the read ends while the frame is being
        // processed, ProcessScaleData sees this by the number and does not give the weight to
        // another read.
        answer.ticket = m_ReadTicket;
        answer.weightWanted = WaitingLocked(m_ReadTicket);
        answer.async = m_ReadKind == ReadKind::kAsynchronous;
        statusPending = HasFlags(deviceflag::kStatusPending);
    }
    if (!current) {
        Trace(loglevel::kDetail, "    | Late answer to a request of an ended read; ignored");
        // Say read 1 timed out and read 2 has sent its request: the first frame to arrive belongs
        // to read 1 and is dropped, while read 2 goes on waiting and asks again.
        if (answer.weightWanted) {
            RequestWeight();  // in case the late answer never comes: ask for this read
        }
        return false;
    }
    if (!answer.weightWanted && !statusPending) {
        Trace(loglevel::kDetail, "    | No read in progress, will ignore this data");
        return false;
    }
    return true;
}

int32_t CScale::ProcessDataEvent(const std::string& frame) {
    Trace(loglevel::kFlow, ">>> ProcessDataEvent");
    // The check spares building the hex and text forms of each frame when they would not be
    // logged.
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail, "    | DataHex:       " + DataToHex(frame));
        Trace(loglevel::kDetail, "    | DataAsc:       " + DataToAsc(frame));
    }
    int32_t result = 0;
    AnswerFor answerFor;
    // Comes before decoding, so that a frame too short to use is still counted as an answer.
    if (AcceptAnswer(answerFor)) {
        const std::optional<scale::ScaleAnswer> answer = scale::DecodeSerialAnswer(frame);
        if (!answer) {
            // No new request follows, so a waiting read stays open until another answer, its
            // time-out or a disable.
            Trace(loglevel::kNotice, "    | Frame too short for a status; ignored");
        } else {
            Trace(loglevel::kDetail, "    | Device Status: " + NumToString(GetFlags()));
            Trace(loglevel::kDetail, "    | Data Status:   " + DataToHex(answer->status));
            if (!answer->weight.empty()) {
                TraceData(loglevel::kDetail, "    | Weight:  ", answer->weight);
            }
            result = ProcessAnswer(*answer, answerFor);
        }
    }
    Trace(loglevel::kFlow, "<<< ProcessDataEvent");
    return result;
}

int32_t CScale::ProcessUsbDataEvent(const std::string& report) {
    Trace(loglevel::kFlow, ">>> ProcessUsbDataEvent");
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail, "    | DataHex: " + DataToHex(report));
        Trace(loglevel::kDetail, "    | DataAsc: " + DataToAsc(report));
    }
    AnswerFor answerFor;
    if (AcceptAnswer(answerFor)) {
        const std::optional<scale::ScaleAnswer> answer = scale::DecodeUsbAnswer(report);
        if (!answer) {
            Trace(loglevel::kNotice, "    | Report too short for a status; ignored");
        } else {
            Trace(loglevel::kDetail, "    | Status.Length: " + NumToString(answer->status.size()));
            Trace(loglevel::kDetail, "    | Status.Value:  " + DataToHex(answer->status));
            // A two-byte status is not evaluated; the scale is simply asked again.
            // m_TwoByteStatuses counts such answers in a row and says when there have been too
            // many.
            if (answer->status.size() == 2) {
                bool invalid = false;
                {
                    std::lock_guard<std::mutex> guard(m_DataLock);
                    invalid = m_TwoByteStatuses.Next();
                }
                if (invalid) {
                    // Set before the throw, because the exception ends in this thread's handler
                    // while ReadDeviceEntry, on the opening thread, checks the member.
                    m_StatusValid = false;
                    Trace(loglevel::kError,
                          "Error: ProcessUsbDataEvent: Detected invalid Scale Status from from "
                          "multiple data events");
                    throw BelvaError(
                        "Detected invalid Scale Status from multiple data events; will need to "
                        "enable Scale Status as 3 bytes");
                }
                Trace(loglevel::kDetail, "    | Setting RequestWeight Timer...");
                // This blocks the reader thread for 50 ms, and m_DataLock is not held meanwhile.
                Pause(kUsbRequestPauseMs);
                // A weight is asked for even during ProbeStatus. That works because kStatusPending
                // is still set, so the next answer is accepted and its status can finish the
                // probe.
                RequestWeight();
            } else {
                {
                    std::lock_guard<std::mutex> guard(m_DataLock);
                    // Any status of another length starts the count afresh, so scattered two-byte
                    // ones do not add up.
                    m_TwoByteStatuses.Reset();
                }
                // Has to come before ProcessAnswer, which may wake the opening thread; that thread
                // then checks this value.
                m_StatusValid = true;
                ProcessAnswer(*answer, answerFor);
            }
        }
    }
    Trace(loglevel::kFlow, "<<< ProcessUsbDataEvent");
    return 0;
}

// A weight is used only if a read was waiting when the frame arrived. Otherwise just the status
// counts, as in a probe answered with a weight.
int32_t CScale::ProcessAnswer(const scale::ScaleAnswer& answer, const AnswerFor& answerFor) {
    if (answerFor.weightWanted && !answer.weight.empty()) {
        return ProcessScaleData(answer.status, answer.weight, answerFor);
    }
    // The status is processed before the weight is requested again, so that the repeated request
    // already uses the unit the scale has just reported.
    ProcessStatus(answer.status);
    if (answerFor.weightWanted) {
        RequestWeight();
    }
    return 0;
}

// Turns a weight into the outcome of the waiting read, or asks again when the weight is rejected.
// In synchronous mode the caller is woken; in asynchronous mode a data event is queued. A weight
// whose read has meanwhile ended is dropped.
int32_t CScale::ProcessScaleData(const std::string& status, const std::string& weight,
                                 const AnswerFor& answerFor) {
    Trace(loglevel::kFlow, ">>> ProcessScaleData");
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail, "    | Status:  " + DataToHex(status));
        Trace(loglevel::kDetail, "    | Weight:  " + DataToHex(weight));
    }
    const scale::ScaleStatus flags = scale::ReadStatus(status);
    Trace(loglevel::kDetail,
          "    | NoWghtData_Or_ScaleInMotion = " + NumToString(flags.noDataOrMotion));
    Trace(loglevel::kDetail,
          "    | ScaleCenterOfZero           = " + NumToString(flags.centerOfZero));
    Trace(loglevel::kDetail,
          "    | ScaleOverCapacity           = " + NumToString(flags.overCapacity));
    // Read anew for every weight, so that a change applies at once.
    const int32_t zeroWeightReject = COposRegistry("", "").ServiceNumberOr(
        RegistryValues::ZeroWeightReject, RegistryDefaults::ZeroWeightReject);
    Trace(loglevel::kDetail,
          "    | ZeroWeightReject            = " + NumToString(zeroWeightReject));

    // The mode is passed along as it was when the frame was accepted, together with the status
    // bits and the zero-weight setting.
    const scale::WeightDecision decision =
        scale::DecideWeight(flags, weight, zeroWeightReject, answerFor.async);
    if (decision.kind == scale::WeightDecision::Kind::kReject) {
        // The weight is refused but its status is still good for the unit, and the repeated
        // request below depends on that.
        ProcessStatus(status);
        bool waiting = false;
        {
            std::lock_guard<std::mutex> guard(m_DataLock);
            // Asked again because the read may have timed out or been disabled since AcceptAnswer.
            // The cycle of request and rejection has no limit of its own; it stops when the read
            // does.
            waiting = WaitingLocked(answerFor.ticket);
        }
        if (waiting) {
            Trace(loglevel::kDetail, "    | ProcessScaleData: about to Request Weight again...");
            if (GetCommProtocol() == kFullSpeedUsb) {
                Trace(loglevel::kDetail, "    | Setting RequestWeight Timer...");
                Pause(kUsbRequestPauseMs);
            }
            RequestWeight();
        }
        Trace(loglevel::kFlow, "<<< ProcessScaleData");
        return 0;
    }

    // -1 is the marker for over capacity. DoReadWeight turns it into an extended error; a data
    // event would carry it as it is.
    const int32_t value =
        decision.kind == scale::WeightDecision::Kind::kOverCapacity ? -1 : decision.weight;
    bool reported = false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        // Checking and storing happen under one lock, so a read cannot time out between the two
        // and receive both outcomes.
        if (WaitingLocked(answerFor.ticket)) {
            m_Weight = value;
            m_Ledger.ReadAnswered();
            reported = true;
            if (m_ReadKind == ReadKind::kAsynchronous) {
                Trace(loglevel::kDetail,
                      "    | Asynchronous mode, attempting to queue a new data event...");
                // The read's time-out goes before its event is queued: once
                // queued, the event may be delivered and the application's
                // next read set the timer anew before this thread runs again,
                // and a kill after that would take the new read's time-out.
                // (A tick already due finds the read answered and reports
                // nothing.)
                KillWindowTimer(kAsyncReadTimeout);
                try {
                    COposEvent event;
                    event.SetData(value, weight);
                    // Queued with m_DataLock held: TakeDataEvent takes the same lock and so cannot
                    // run its check before the state says kAnswered. Seen too early, the read
                    // would not be ended by its own event.
                    EventQueue().QueueEvent(event);
                    m_ReadState = ReadState::kAnswered;
                    queued = true;
                } catch (const BelvaError& error) {
                    Trace(loglevel::kError, std::string("Error: ProcessScaleData ") + error.what());
                    // No event will come to end this read, so it ends here and the next
                    // asynchronous ReadWeight is not refused.
                    EndReadLocked();
                }
            } else {
                Trace(loglevel::kDetail,
                      "    | Synchronous mode, about to SetEvent(m_ReadEvent)...");
                // The state changes before the notification, as the waiting thread tests it on
                // waking; it can go on once this lock is released.
                m_ReadState = ReadState::kAnswered;
                m_DataChanged.notify_all();
            }
        }
    }
    if (queued) {
        // Called after m_DataLock is released, so a hook may call back into the scale. The pointer
        // is loaded once, so the one tested is the one called.
        if (const WeightQueuedHook hook = g_WeightQueuedHook.load()) {
            hook();
        }
    }
    if (!reported) {
        Trace(loglevel::kDetail, "    | The read has ended; this weight is not reported");
    }
    Trace(loglevel::kFlow, "<<< ProcessScaleData");
    // The serial reader goes on reading also under AutoDisable: on a
    // single-cable port it reads the scanner's frames too.
    return 0;
}

int32_t CScale::ProcessStatus(const std::string& status) {
    Trace(loglevel::kFlow, ">>> ProcessStatus");
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail, "    | StatusHex: " + DataToHex(status));
        Trace(loglevel::kDetail, "    | StatusAsc: " + DataToAsc(status));
    }
    // The scale's own report decides the unit, also after opening. WeightUnit, MaximumWeight and
    // the next weight request all follow the flag changed here.
    const bool kilograms = scale::ReadStatus(status).kilograms;
    if (kilograms && !HasFlags(deviceflag::kKilograms)) {
        Trace(loglevel::kDetail, "    | Selecting kilograms...");
        SetFlags(deviceflag::kKilograms);
    } else if (!kilograms && HasFlags(deviceflag::kKilograms)) {
        Trace(loglevel::kDetail, "    | De-selecting kilograms...");
        ClearFlags(deviceflag::kKilograms);
    }
    {
        // Signalled after the unit is set: OpenService reads it on waking.
        std::lock_guard<std::mutex> guard(m_DataLock);
        ClearFlags(deviceflag::kStatusPending);
        // A count, not a flag, lets ProbeStatus tell a new status from one that came before its
        // request.
        ++m_StatusCount;
        m_DataChanged.notify_all();
    }
    Trace(loglevel::kFlow, "<<< ProcessStatus");
    return 0;
}

// The hook is shared by the whole process, so it applies to every CScale object. Passing null
// removes it.
void CScale::SetWeightQueuedHookForTests(WeightQueuedHook hook) {
    g_WeightQueuedHook = hook;
}

// ============================================================ events

bool CScale::TakeDataEvent(const COposEvent& event, uintptr_t& status) {
    const COposEvent::DataValues values = event.GetData();
    {
        // The asynchronous read whose weight this is ends with its delivery.
        std::lock_guard<std::mutex> guard(m_DataLock);
        // The state is checked so that a newer read, still waiting for its own weight, is not
        // ended by an older event.
        if (m_ReadKind == ReadKind::kAsynchronous && m_ReadState == ReadState::kAnswered) {
            EndReadLocked();
        }
    }
    // Going through uint32_t prevents sign extension where uintptr_t has 64 bits: -1 becomes
    // 4294967295 and not a value with all 64 bits set.
    status = static_cast<uintptr_t>(static_cast<uint32_t>(values.status));  // the weight
    return true;
}

void CScale::TakeErrorEvent(const COposEvent& event) {
    Trace(loglevel::kFlow, ">>> HandleErrorEvent");
    // The control stays in the error state until OnErrorEvent has fired the event and sets it back
    // to idle.
    SetState(OPOS_S_ERROR);
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        // The read ends before the application hears of the error. A retry from its handler would
        // otherwise be refused because of kWeightPending. The lock is also released before the
        // message is sent, since that handler may start a read that takes it.
        if (m_ReadKind == ReadKind::kAsynchronous && m_ReadState == ReadState::kTimedOut) {
            EndReadLocked();
        }
    }
    // The event lives until the window's thread has handled it.
    SendToHiddenWindow(platform::kErrorEventMessage, reinterpret_cast<uintptr_t>(&event), 0);
    Trace(loglevel::kFlow, "<<< HandleErrorEvent");
}

intptr_t CScale::OnErrorEvent(uintptr_t wParam, intptr_t) {
    const auto* event = reinterpret_cast<const COposEvent*>(wParam);
    // Copied out first, so that nothing below needs the event again.
    const COposEvent::ErrorValues values = event->GetError();
    Trace(loglevel::kFlow, ">>> OnErrorEvent");
    // This stands if the application leaves the response alone or firing the event fails.
    int32_t response = OPOS_ER_CLEAR;
    // The application may destroy this object from inside its error handler.
    const std::shared_ptr<std::atomic<bool>> alive = m_Alive;
    // Fetched beforehand because the catch block may run after the object is gone; for the same
    // reason that block uses g_Log and not Trace.
    const char* const source = Traits().traceSource;
    try {
        EventFirer().FireErrorEvent(values.resultCode, values.resultCodeExtended, values.errorLocus,
                                    response);
    } catch (const BelvaError& error) {
        g_Log.Log(loglevel::kError, source, error.what());
    }
    // From here on members may be used again. If the object was destroyed in the handler, even
    // SetState would touch freed memory.
    if (!alive->load()) {
        return 0;
    }
    SetState(OPOS_S_IDLE);
    Trace(loglevel::kDetail, "    | ErrorResponse: " + NumToString(response));
    if (response == OPOS_ER_RETRY) {
        int32_t scratch = 0;
        // In asynchronous mode this returns at once with 0 in scratch, and the weight arrives
        // later as an event.
        ReadWeight(scratch, m_AsyncTimeout);
    } else if (response == OPOS_ER_CLEAR) {
        ClearInput();
    }
    Trace(loglevel::kFlow, "<<< OnErrorEvent");
    return 0;
}

// ============================================================ properties

const char* CScale::ClassPropertyName(int32_t propIndex) const {
    // Names are given only for the scale's own properties; null marks an index that does not
    // belong to this class.
    switch (propIndex) {
        case PIDXScal_MaximumWeight:
            return "Scal_MaximumWeight";
        case PIDXScal_WeightUnit:
            return "Scal_WeightUnit";
        case PIDXScal_AsyncMode:
            return "Scal_AsyncMode";
        case PIDXScal_MaxDisplayTextChars:
            return "Scal_MaxDisplayTextChars";
        case PIDXScal_TareWeight:
            return "Scal_TareWeight";
        case PIDXScal_CapDisplay:
            return "Scal_CapDisplay";
        case PIDXScal_CapDisplayText:
            return "Scal_CapDisplayText";
        case PIDXScal_CapPriceCalculating:
            return "Scal_CapPriceCalculating";
        case PIDXScal_CapTareWeight:
            return "Scal_CapTareWeight";
        case PIDXScal_CapZeroScale:
            return "Scal_CapZeroScale";
        default:
            return nullptr;
    }
}

COposServiceObject::PropertyAnswer CScale::GetClassPropertyNumber(int32_t propIndex,
                                                                  int32_t& value) {
    const bool kilograms = HasFlags(deviceflag::kKilograms);
    switch (propIndex) {
        case PIDX_DeviceEnabled:  // answered whether claimed or not
            value = HasFlags(deviceflag::kDeviceEnabled) ? 1 : 0;
            break;
        case PIDXScal_MaximumWeight:
            // OPOS weights have three implied decimals, so these are 15 kg and 30 lb. Both this
            // value and WeightUnit follow the same flag and change together when the scale reports
            // another unit.
            value = kilograms ? 15000 : 30000;
            break;
        case PIDXScal_WeightUnit:
            value = kilograms ? SCAL_WU_KILOGRAM : SCAL_WU_POUND;
            break;
        case PIDXScal_AsyncMode:
            value = HasFlags(deviceflag::kAsyncMode) ? 1 : 0;
            break;
        case PIDXScal_CapDisplay:
            value = HasFlags(deviceflag::kCapDisplay) ? 1 : 0;
            break;
        case PIDXScal_CapTareWeight:
        case PIDXScal_CapZeroScale:
            value = 1;
            break;
        case PIDXScal_MaxDisplayTextChars:
        case PIDXScal_TareWeight:
        case PIDXScal_CapDisplayText:
        case PIDXScal_CapPriceCalculating:
            value = 0;
            break;
        default:
            // Leaves value untouched and tells the caller that this class does not know the
            // property.
            return PropertyAnswer::kNotMine;
    }
    return PropertyAnswer::kValue;
}

// True means that the property belongs to this class, not that the change succeeded: enabling an
// unclaimed device also gives true, with the refusal in the result code.
bool CScale::SetClassPropertyNumber(int32_t propIndex, int32_t number) {
    switch (propIndex) {
        case PIDX_DeviceEnabled:
            if (!HasFlags(deviceflag::kClaimed)) {
                Trace(loglevel::kWarning,
                      "Warning: Attempted to enable the device before it is claimed.");
                SetResultCode(OPOS_E_NOTCLAIMED);
            } else {
                EnableFromApplication(number != 0);
            }
            return true;
        case PIDXScal_AsyncMode:
            // Allowed without a claim. A read already under way keeps its mode, since
            // BeginReadLocked recorded it in m_ReadKind.
            ChangeFlags(deviceflag::kAsyncMode, number != 0);
            return true;
        default:
            return false;
    }
}

// ============================================================ DirectIO

int32_t CScale::DirectIOCommand(int32_t command, int32_t& data, std::string& text) {
    // The command number has no influence on the result, and data and text go back unchanged; only
    // whether the device is enabled decides between success and OPOS_E_ILLEGAL.
    Trace(loglevel::kDetail, "    | Command: " + NumToString(command));
    Trace(loglevel::kDetail, "    | Data: " + NumToString(data));
    TraceData(loglevel::kDetail, "    | String: ", text);
    // The scale has no DirectIO commands.
    return HasFlags(deviceflag::kDeviceEnabled) ? OPOS_SUCCESS : OPOS_E_ILLEGAL;
}

// ============================================================ statistics

void CScale::RequestStatistics() {
    // Sends nothing on either connection. Over USB it just logs a warning and still returns
    // normally.
    Trace(loglevel::kFlow, ">>> RequestStatistics");
    // The scale's document carries fixed values: nothing is asked of the device.
    if (!IsSerial()) {
        Trace(loglevel::kWarning,
              "Warning: Attempt to RequestStatistics through an interface for which this "
              "method is not presently supported and/or tested.");
    }
    Trace(loglevel::kFlow, "<<< RequestStatistics");
}

int32_t CScale::ProcessStatsEvent(const std::string& frame) {
    Trace(loglevel::kFlow, ">>> ProcessStatsEvent");
    TraceData(loglevel::kDetail, "    | Stats: ", frame);
    // The frame is handed on as it was received, without being decoded here.
    StoreStatisticsRecord(frame);
    Trace(loglevel::kFlow, "<<< ProcessStatsEvent");
    return 0;
}

// The argument is ignored; the description depends on the connection alone.
EquipmentInfo CScale::StatisticsEquipment(const std::string&) const {
    return ScaleEquipment(GetCommProtocol());
}

// Hands out a reference, so the list behind it has to outlive this call.
const std::vector<std::string>& CScale::StatisticNames() const {
    return ScaleStatisticNames();
}
