/*
 * Runs a bar code scanner over a serial port, a single cable or USB. ReadDeviceEntry sets the
 * model, protocol and port that the later methods rely on, and DeviceCommEnable then registers
 * static handlers with the shared communication arbiter. Reader threads enter through those
 * handlers, which recover the object from the owner pointer and queue the raw bytes with a decoder
 * status. TakeDataEvent later decodes them and stores the scan under m_ScanLock, where the
 * property getters read it. m_DataLock guards the intake side and the USB label assembly.
 */
#include "scanner/scanner.h"

#include <thread>

#include "comm/comm_arbiter.h"
#include "comm/usb_device_info.h"
#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "core/opos_event.h"
#include "core/vgx_format.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"
#include "scanner/scanner_usb_rule.h"

namespace {

const ServiceObjectTraits kScannerTraits = {
    "CScanner",
    "QuorvanOposScanner",
    CScanner::kServiceObjectVersion,
    "m_ScannerStats",
    vgxtext::kWaitingForRelease,
    "    | Waiting for device release to complete...",
    "<<< ProcessVGXCommand ",
};

// Only a hint to the scheduler: another thread may or may not run, so no ordering can be built on
// it.
void YieldOnce() {
    std::this_thread::yield();
}

// Serial registrations of the scanner.
constexpr int32_t kScannerDeviceType = 0;
// A serial registration is identified by its start and stop bytes as well as its port, so 0x02 to
// 0x03 frames and 0x01 to 0x03 frames on one port can go to different handlers.
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kSingleCableStart = 0xF3;
constexpr uint8_t kSingleCableStop = 0xF1;

// CommProtocol values.
constexpr int32_t kSingleCable = 0;
// A number outside these four is opened and enabled like a plain serial scanner through the final
// else branches, but DirectIOCommand writes nothing for it and RequestStatistics only logs a
// warning.
constexpr int32_t kPlainSerial = 1;
constexpr int32_t kIbmUsb = 2;
constexpr int32_t kPosUsb = 3;

// Data event Status values: which decoder applies.
constexpr int32_t kStatusSingleCable = 0;
// This travels with the queued bytes and is not the protocol number: 1 covers plain serial and POS
// USB alike, and a frame that starts with 0x02 gets it under the single-cable protocol too.
constexpr int32_t kStatusStx = 1;
constexpr int32_t kStatusIbmUsb = 2;

// The explicit length is needed because the command contains a zero byte; built from the bare
// literal, the string would stop after two bytes.
const std::string kSingleCableEnable("\xF3\x11\x00\xF1", 4);
const std::string kSingleCableDisable("\xF3\x12\x00\xF1", 4);
const std::string kAck("\x06", 1);
const std::string kStatisticsRequest("U");

// Builds a 12-byte report that is zero except for the command in its second byte. DeviceCommEnable
// sends 0x11 when enabling and 0x12 when disabling.
std::string UsbCommand(uint8_t command) {
    std::string report(12, '\0');
    report[1] = static_cast<char>(command);
    return report;
}

}  // namespace

// ============================================================ life

CScanner::CScanner() : COposServiceObject(kScannerTraits) {}

CScanner::~CScanner() {
    // Called here rather than left to the base destructor, because virtual calls reach this
    // class's overrides only while the CScanner part still exists.
    ShutDown();
}

CScanner* CScanner::FromOwner(void* owner) {
    // The way back must mirror the way out: the void pointer has to have been made from a CDevice
    // pointer, and the first cast restores that type. Casting straight to CScanner could give a
    // wrong address if the CDevice part does not lie at its start.
    return static_cast<CScanner*>(static_cast<CDevice*>(owner));
}

int32_t CScanner::UsbDeviceType() const {
    // The kind follows from the model number, so the model has to be set first. Finding, adding,
    // writing to and removing the USB device all use this result and must agree on it.
    return CScannerUsbRule::IsSingleCableModel(GetModelNumber()) ? usbkind::kSingleCableScanner
                                                                 : usbkind::kScanner;
}

std::shared_ptr<const CUsbDeviceRule> CScanner::UsbRule() const {
    // A new rule is built on each call, so it reflects the model number and vendor setting of that
    // moment.
    return std::make_shared<CScannerUsbRule>(GetModelNumber(), VendorEnforcementSetting());
}

// ============================================================ opening

int32_t CScanner::ReadDeviceEntry(const COposRegistry& registry) {
    const std::string model = registry.GetDeviceString(RegistryValues::Model);
    Trace(loglevel::kDetail, "    | ModelNumber: " + model);
    // Must come before the USB search below, since UsbRule and UsbDeviceType both read the stored
    // model number.
    SetModelNumber(model);

    // A missing "Scanner Version" selects the plain serial scanner; a value
    // that is there but is not a number is a configuration error.
    int32_t protocol = RegistryDefaults::ScannerVersion;
    if (const auto stored = registry.FindDeviceNumber(RegistryValues::ScannerVersion)) {
        protocol = *stored;
    } else if (const auto text = registry.FindDeviceString(RegistryValues::ScannerVersion)) {
        throw OposRegistryError("\"" + std::string(RegistryValues::ScannerVersion) +
                                "\" is not a number: " + *text);
    }
    SetCommProtocol(protocol);

    if (protocol == kIbmUsb) {
        Trace(loglevel::kDetail, "    | CommProtocol: IbmUsbProtocol");
        int32_t foundKind = 0;
        // An empty result means that no matching device is connected. The kind reported through
        // foundKind is not used here.
        if (UsbDeviceInfo::FindUsbDevice(*UsbRule(), UsbDeviceType(), model, foundKind).empty()) {
            Trace(loglevel::kError,
                  "Error: OpenService: No Full Speed USB Scanners are "
                  "connected to the system.");
            return OPOS_E_NOHARDWARE;
        }
    } else if (protocol == kPosUsb) {
        Trace(loglevel::kDetail, "    | CommProtocols: PosUsbScanner");
        int32_t preferred = RegistryDefaults::FirstPosUsbUnit;
        if (const auto first = registry.FindDeviceNumber(RegistryValues::FirstPosUsbUnit)) {
            preferred = *first;
            SetFirstPosUsbUnit(preferred);
        }
        const int32_t found = FindPosUsbUnit(preferred);
        // -1 means that no unit was found. Opening then stops before the port number or the
        // registry is changed.
        if (found == -1) {
            Trace(loglevel::kError,
                  "Error: OpenService: No POS USB Scanners are connected to the system.");
            return OPOS_E_NOHARDWARE;
        }
        SetPortNumber(registry.DeviceNumberOr(RegistryValues::SerialPort,
                                              RegistryDefaults::PosUsbSerialPort));
        // The unit actually found wins over the stored port. With 3 stored and 5 found, the object
        // uses 5 and SerialPort is rewritten to 5; when they agree, nothing is written.
        if (GetPortNumber() != found) {
            SetPortNumber(found);
            registry.SetDeviceNumber(RegistryValues::SerialPort, found);
        }
        // Compared separately from the port, because the preferred unit and the stored port are
        // two registry values and either one can be out of date alone.
        if (preferred != found) {
            registry.SetDeviceNumber(RegistryValues::FirstPosUsbUnit, found);
        }
    } else {
        Trace(loglevel::kDetail, "    | CommProtocols: SerialScanner");
        int32_t port = 0;
        registry.GetDeviceNumber(RegistryValues::SerialPort, port);
        SetPortNumber(port);
    }

    SetDeviceName("Quorvan " + model);
    // Reads back the device name, so the name has to be set first.
    SetDeviceDescription(GetDeviceName() + " bar code scanner.");
    return OPOS_SUCCESS;
}

uint32_t CScanner::FlagsAfterOpen(uint32_t flags) const {
    using namespace deviceflag;
    // The flags set and the flags cleared do not overlap, and a flag in neither list passes
    // through unchanged. A reopened scanner therefore starts unclaimed and disabled, with
    // DecodeData off.
    flags |= kOpen | kBinaryConversionNone;
    flags &= ~(kClaimed | kDeviceEnabled | kDataEventEnabled | kAutoDisable | kDecodeData |
               kStatisticsPending | kBinaryConversionNibble | kBinaryConversionDecimal);
    return flags;
}

void CScanner::AfterOpen() {
    // The getters read these three fields under the same lock. Clearing them keeps a scan from an
    // earlier opening from showing up in the new one.
    std::lock_guard<std::mutex> guard(m_ScanLock);
    m_ScanData.clear();
    m_ScanDataLabel.clear();
    m_ScanDataType = 0;
}

// ============================================================ the channels

bool CScanner::DeviceCommEnable(bool enable) {
    // Registers or removes the channels of the current protocol. A BelvaError while enabling is
    // logged and becomes a false result; the disabling half has no handler, so an exception there
    // goes to the caller.
    Trace(loglevel::kFlow, ">>> DeviceCommEnable");
    bool result = true;
    void* const owner = ChannelOwner();
    const int32_t port = GetPortNumber();
    const int32_t protocol = GetCommProtocol();
    if (enable) {
        try {
            if (protocol == kSingleCable) {
                Trace(loglevel::kDetail, "    | Adding Serial Device for Data events...");
                g_CommArbiter.AddSerialDevice(kScannerDeviceType, port, kSingleCableStart,
                                              kSingleCableStop, owner, &SerialDataHandler);
                // Sent after the registration, so that a scan arriving right after the enable
                // command already has a handler.
                g_CommArbiter.WriteData(port, kSingleCableEnable);
                // On the single cable, 0x01 to 0x03 frames serve management alone, so they go to
                // VGXHandler rather than StatsHandler and are registered only when VGX is enabled.
                if (IsVGXEnabled()) {
                    Trace(loglevel::kDetail, "    | Adding Serial Device for VGX events...");
                    g_CommArbiter.AddSerialDevice(kScannerDeviceType, port, kSoh, kEtx, owner,
                                                  &VGXHandler);
                }
                YieldOnce();
            } else if (protocol == kIbmUsb) {
                Trace(loglevel::kDetail, "    | Adding IBM USB Device for Data events...");
                g_CommArbiter.AddIbmUsbDevice(UsbDeviceType(), GetModelNumber(), UsbRule(), owner,
                                              &UsbDataHandler);
                YieldOnce();
                // The write names the device by its kind, which is the one registered just above.
                g_CommArbiter.WriteUsbData(UsbDeviceType(), UsbCommand(0x11));
            } else {
                Trace(loglevel::kDetail, "    | Adding Serial Device for data events...");
                g_CommArbiter.AddSerialDevice(kScannerDeviceType, port, kStx, kEtx, owner,
                                              &SerialDataHandler);
                Trace(loglevel::kDetail, "    | Adding Serial Device for status events...");
                // Registered whether or not VGX is enabled, because these frames carry statistics.
                // StatsHandler also forwards them as management data, so this branch needs no
                // separate VGX registration.
                g_CommArbiter.AddSerialDevice(kScannerDeviceType, port, kSoh, kEtx, owner,
                                              &StatsHandler);
                YieldOnce();
            }
        } catch (const BelvaError& error) {
            Trace(loglevel::kError, std::string("Error: DeviceCommEnable ") + error.what());
            result = false;
        }
    } else if (protocol == kSingleCable) {
        // The disable command has to go out while the channel is still registered, so it comes
        // before the removal. The USB branch keeps the same order.
        if (GetDisableOnClose()) {
            Trace(loglevel::kDetail, "    | Disabling scanner on close...");
            g_CommArbiter.WriteData(port, kSingleCableDisable);
        }
        Trace(loglevel::kDetail, "    | Removing Serial Device for Data events...");
        g_CommArbiter.RemoveSerialDevice(kScannerDeviceType, port, kSingleCableStart,
                                         kSingleCableStop);
        if (IsVGXEnabled()) {
            Trace(loglevel::kDetail, "    | Removing Serial Device for VGX events...");
            g_CommArbiter.RemoveSerialDevice(kScannerDeviceType, port, kSoh, kEtx);
        }
    } else if (protocol == kIbmUsb) {
        if (GetDisableOnClose()) {
            Trace(loglevel::kDetail, "    | Disabling scanner on close...");
            g_CommArbiter.WriteUsbData(UsbDeviceType(), UsbCommand(0x12));
        }
        Trace(loglevel::kDetail, "    | Removing IBM USB Device for Data events...");
        g_CommArbiter.RemoveIbmUsbDevice(UsbDeviceType());
    } else {
        Trace(loglevel::kDetail, "    | Removing Serial Device for Data events...");
        g_CommArbiter.RemoveSerialDevice(kScannerDeviceType, port, kStx, kEtx);
        Trace(loglevel::kDetail, "    | Removing Serial Device for Status events...");
        g_CommArbiter.RemoveSerialDevice(kScannerDeviceType, port, kSoh, kEtx);
    }
    Trace(loglevel::kFlow, "<<< DeviceCommEnable");
    return result;
}

bool CScanner::DeviceIsBack(uintptr_t timerId) {
    // The timer tells which search to run; a timer other than the IBM USB one is answered by the
    // POS USB search.
    if (timerId == kReconnectIbmUsbTimeout) {
        int32_t foundKind = 0;
        return !UsbDeviceInfo::FindUsbDevice(*UsbRule(), UsbDeviceType(), GetModelNumber(),
                                             foundKind)
                    .empty();
    }
    // The unit must return on the port already in use. If the port is 3 and the search finds 4,
    // the device does not count as back, and neither does a result of -1.
    return FindPosUsbUnit(GetFirstPosUsbUnit()) == GetPortNumber();
}

// ============================================================ input (reader threads)

int32_t CScanner::SerialDataHandler(void* owner, std::string frame, int32_t flag) {
    // A static function has no object of its own, so the owner given at registration brings it
    // along.
    CScanner* self = FromOwner(owner);
    return self->Guarded("ProcessDataEvent", 0,
                         [&] { return self->ProcessDataEvent(frame, flag); });
}

int32_t CScanner::StatsHandler(void* owner, std::string frame, int32_t flag) {
    CScanner* self = FromOwner(owner);
    return self->Guarded("ProcessStatsEvent", 0, [&] {
        // The reconnect notice reaches the port's first handler; the data
        // handler owns reconnection.
        return flag != kDeviceData ? self->ProcessDataEvent(frame, flag)
                                   : self->ProcessStatsEvent(frame);
    });
}

int32_t CScanner::VGXHandler(void* owner, std::string frame, int32_t flag) {
    CScanner* self = FromOwner(owner);
    return self->Guarded("ProcessVGXEvent", 0, [&] {
        // A notice is not management data. It goes to ProcessDataEvent, where a non-zero status
        // starts reconnection.
        if (flag != kDeviceData) {
            return self->ProcessDataEvent(frame, flag);
        }
        self->ForwardManagementData(frame);
        return 0;
    });
}

int32_t CScanner::UsbDataHandler(void* owner, std::string frame, int32_t flag) {
    CScanner* self = FromOwner(owner);
    return self->Guarded("ProcessUsbDataEvent", 0, [&] {
        // Tested first because ProcessUsbDataEvent treats a non-zero flag as an error and would
        // start a reconnection.
        if (flag == kChannelOpened) {
            // Whoever reopened the channel (an enable, a reconnection, the
            // remote tool's "o" received by another object), a label begun
            // on the old one is never completed.
            self->ForgetPartialUsbLabel();
            return 0;
        }
        return self->ProcessUsbDataEvent(frame, flag);
    });
}

void CScanner::ForwardManagementData(const std::string& data) {
    // The flag is false only for IBM USB, where the data is a payload with its report header
    // removed; the other protocols pass the frame with its start and stop bytes.
    ProcessVGXEvent(data, GetCommProtocol() != kIbmUsb);
}

// Takes one serial frame or a channel notice on a reader thread. A frame is filtered, acknowledged
// where the protocol calls for it, and queued undecoded; decoding waits for TakeDataEvent.
int32_t CScanner::ProcessDataEvent(const std::string& data, int32_t status) {
    Trace(loglevel::kFlow, ">>> ProcessDataEvent");
    TraceData(loglevel::kDetail, "    | Data:   ", data);
    Trace(loglevel::kDetail, "    | Status: " + NumToString(status));
    // Handled before m_DataLock is taken, so reconnection starts without that lock held by this
    // call.
    if (status != 0) {
        Trace(loglevel::kDetail, "    | Setting Reconnect timer");
        Trace(loglevel::kDetail, "    | Setting Reconnect timer");
        StartReconnection(kReconnectSerialTimeout);
        Trace(loglevel::kFlow, "<<< ProcessDataEvent");
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        const int32_t protocol = GetCommProtocol();
        const int32_t port = GetPortNumber();
        // Four bytes is the least that can hold a one-character STX scan: 02 'c' '1' 03. A frame
        // such as 02 'c' 03 has no label and stops here.
        if (data.size() <= 3) {
            Trace(loglevel::kDetail, "    | Data.length() <= 3");
        } else if (!HasFlags(deviceflag::kDeviceEnabled)) {
            Trace(loglevel::kDetail, "    | Device is Disabled");
        } else if (protocol == kSingleCable && data.size() > 4 && data[1] == 'S') {
            Trace(loglevel::kDetail, "    | Id'd Talvex command response");
        } else {
            // The registry is consulted only for POS USB. The other protocols take the default,
            // which has no effect because both tests of the value also require POS USB.
            const int32_t rz314 = protocol == kPosUsb ? COposRegistry("", "").ServiceNumberOr(
                                                            RegistryValues::RZ314Handling,
                                                            RegistryDefaults::RZ314Handling)
                                                      : RegistryDefaults::RZ314Handling;
            // The first byte of the frame chooses the decoder, not the protocol: anything that
            // does not start with 0x02 is later parsed as a single-cable frame.
            int32_t eventStatus = kStatusSingleCable;
            if (static_cast<uint8_t>(data[0]) == kStx) {
                // The answer is written before the frame is queued. Protocols other than POS USB
                // get the ACK byte; POS USB gets 0xFF, and only when the setting is 1.
                if (protocol != kPosUsb) {
                    Trace(loglevel::kDetail, "    | Sendind ACK...");
                    g_CommArbiter.WriteData(port, kAck);
                    Trace(loglevel::kDetail, "    | Sendind ACK...");
                    g_CommArbiter.WriteData(port, kAck);
                } else if (rz314 == 1) {
                    g_CommArbiter.WriteData(port, std::string(1, '\xFF'));
                }
                eventStatus = kStatusStx;
            }
            Trace(loglevel::kDetail, "    | About to try to enqueue event");
            TraceData(loglevel::kDetail, "    | OposData: ", data);
            // If queueing throws a BelvaError, this scan is logged and given up, but the handler
            // still finishes normally and the next frame is processed.
            try {
                COposEvent event;
                event.SetData(eventStatus, data);
                EventQueue().QueueEvent(event);
            } catch (const BelvaError& error) {
                Trace(loglevel::kError, std::string("Error: ProcessDataEvent") + error.what());
            }
            // Completes the exchange begun with 0xFF, unless AutoDisable is set. m_DataLock stays
            // held during the pause, so the next frame waits and cannot put its own 0xFF between
            // these two writes.
            if (!HasFlags(deviceflag::kAutoDisable) && protocol == kPosUsb && rz314 == 1) {
                Pause(25);
                g_CommArbiter.WriteData(port, std::string(1, '\x80'));
            }
        }
    }
    Trace(loglevel::kFlow, "<<< ProcessDataEvent");
    return 0;
}

// The IBM USB counterpart of ProcessDataEvent. A report need not hold a whole label, so something
// is queued only when the assembler returns a payload.
int32_t CScanner::ProcessUsbDataEvent(const std::string& data, int32_t errorCode) {
    Trace(loglevel::kFlow, ">>> ProcessUsbDataEvent");
    // The level is checked first so that the hex and text dumps are not built for each report when
    // detail logging is off.
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail, "    | DataHex:    " + DataToHex(data));
        Trace(loglevel::kDetail, "    | DataAsc:    " + DataToAsc(data));
        Trace(loglevel::kDetail, "    | ErrorCode:  " + NumToString(errorCode));
    }
    if (errorCode != 0) {
        Trace(loglevel::kDetail, "    | Setting Reconnect timer");
        StartReconnection(kReconnectIbmUsbTimeout);
        Trace(loglevel::kFlow, "<<< ProcessUsbDataEvent");
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        // Runs under m_DataLock because ForgetPartialUsbLabel resets the same assembler. Reports
        // must be fed in the order they arrive, or the pieces of a continued label would be joined
        // wrongly.
        const std::optional<std::string> label = m_UsbLabels.Feed(data);
        if (label) {
            // The search runs on the joined payload, so a marker split between a continued report
            // and its completion is still found.
            if (label->find("BLVR") != std::string::npos) {
                TraceData(loglevel::kDetail, "    | Detected VGX event:   ", *label);
                // m_DataLock is held during this call and is not recursive, so nothing reached
                // from here may call back into a method that takes it.
                ForwardManagementData(*label);
            } else {
                TraceData(loglevel::kDetail, "    | Detected Opos event:  ", *label);
                try {
                    COposEvent event;
                    // The symbology bytes are still at the end of the payload;
                    // ParseIbmUsbScannerData needs them to find the type and removes them at
                    // delivery.
                    event.SetData(kStatusIbmUsb, *label);
                    EventQueue().QueueEvent(event);
                } catch (const BelvaError& error) {
                    Trace(loglevel::kError,
                          std::string("Error: ProcessUsbDataEvent") + error.what());
                }
            }
        }
    }
    Trace(loglevel::kFlow, "<<< ProcessUsbDataEvent");
    return 0;
}

void CScanner::ForgetPartialUsbLabel() {
    // A label whose first reports came before the channel closed is never
    // completed: the device starts afresh on the new channel.
    std::lock_guard<std::mutex> guard(m_DataLock);
    // The caller must not already hold m_DataLock, since locking a std::mutex twice on one thread
    // is undefined.
    m_UsbLabels.Reset();
}

// ============================================================ delivery (delivery thread)

bool CScanner::TakeDataEvent(const COposEvent& event, uintptr_t& status) {
    const COposEvent::DataValues values = event.GetData();
    // Read at delivery, not at arrival, so changing DecodeData also affects scans that are already
    // waiting in the queue.
    const bool decode = HasFlags(deviceflag::kDecodeData);
    std::optional<DecodedScan> scan;
    switch (values.status) {
        case kStatusSingleCable:
            scan = ParseScannerScaleData(values.data, decode);
            break;
        case kStatusStx:
            scan = ParseScannerOnlyData(values.data, decode);
            break;
        case kStatusIbmUsb:
            scan = ParseIbmUsbScannerData(values.data, decode);
            break;
        default:
            Trace(loglevel::kNotice, "Invalid scan data type received.");
            // False means that there is nothing to deliver; status and the scan properties keep
            // their earlier values. The same holds for a scan dropped as too short.
            return false;
    }
    if (!scan) {
        // Too short for its layout: no label to report.
        TraceData(loglevel::kNotice,
                  "    | Input too short for its layout; dropped: ", values.data);
        return false;
    }
    {
        // Parsing is finished by now, so the lock covers only the three assignments and a getter
        // cannot read a string while it is being replaced.
        std::lock_guard<std::mutex> guard(m_ScanLock);
        m_ScanData = std::move(scan->data);
        m_ScanDataLabel = std::move(scan->label);
        m_ScanDataType = scan->type;
    }
    status = 0;  // SOData's Status: the scanner reports the scan in its properties
    return true;
}

// ============================================================ properties

const char* CScanner::ClassPropertyName(int32_t propIndex) const {
    switch (propIndex) {
        case PIDXScan_DecodeData:
            return "Scan_DecodeData";
        case PIDXScan_ScanDataType:
            return "Scan_ScanDataType";
        case PIDXScan_ScanData:
            return "Scan_ScanData";
        case PIDXScan_ScanDataLabel:
            return "Scan_ScanDataLabel";
        default:
            // Null marks an index that is not one of the scanner's own properties.
            return nullptr;
    }
}

COposServiceObject::PropertyAnswer CScanner::GetClassPropertyNumber(int32_t propIndex,
                                                                    int32_t& value) {
    switch (propIndex) {
        case PIDXScan_DecodeData:
            value = HasFlags(deviceflag::kDecodeData) ? 1 : 0;
            return PropertyAnswer::kValue;
        case PIDXScan_ScanDataType: {
            // The braces around this case limit the lock to it; without them the later label would
            // jump past the guard's initialisation, which does not compile.
            std::lock_guard<std::mutex> guard(m_ScanLock);
            value = m_ScanDataType;
            return PropertyAnswer::kValue;
        }
        default:
            // The string properties also end here, because GetClassPropertyString answers for
            // them.
            return PropertyAnswer::kNotMine;
    }
}

COposServiceObject::PropertyAnswer CScanner::GetClassPropertyString(int32_t propIndex,
                                                                    std::string& value) {
    switch (propIndex) {
        case PIDXScan_ScanData: {
            std::lock_guard<std::mutex> guard(m_ScanLock);
            // Copied while the lock is held, so the caller's string stays intact when the next
            // scan replaces the member.
            value = m_ScanData;
            return PropertyAnswer::kValue;
        }
        case PIDXScan_ScanDataLabel: {
            std::lock_guard<std::mutex> guard(m_ScanLock);
            value = m_ScanDataLabel;
            return PropertyAnswer::kValue;
        }
        default:
            return PropertyAnswer::kNotMine;
    }
}

bool CScanner::SetClassPropertyNumber(int32_t propIndex, int32_t number) {
    // DecodeData is the only number that can be set here. The scan results come from TakeDataEvent
    // alone and are refused with false.
    if (propIndex != PIDXScan_DecodeData) {
        return false;
    }
    // Any non-zero number turns decoding on, and the getter reports it as 1.
    ChangeFlags(deviceflag::kDecodeData, number != 0);
    return true;
}

// ============================================================ DirectIO

int32_t CScanner::DirectIOCommand(int32_t command, int32_t& data, std::string& text) {
    Trace(loglevel::kDetail, "    | Command: " + NumToString(command));
    Trace(loglevel::kDetail, "    | Data:    " + NumToString(data));
    TraceData(loglevel::kDetail, "    | String:  ", text);
    // A disabled device refuses every command before anything is written.
    if (!HasFlags(deviceflag::kDeviceEnabled)) {
        return OPOS_E_ILLEGAL;
    }
    const int32_t port = GetPortNumber();
    // Blocks the caller: the pause follows each write, including the last, so three writes with
    // 125 ms take at least 375 ms.
    auto write = [port](const std::string& bytes, int times, long pauseMs) {
        for (int i = 0; i < times; ++i) {
            g_CommArbiter.WriteData(port, bytes);
            Pause(pauseMs);
        }
    };
    const int32_t protocol = GetCommProtocol();
    if (protocol == kSingleCable) {
        switch (command) {
            case 1:
                write(std::string("\xF3\x14\x01\xF1", 4), 3, 125);
                break;
            case 2:
                write(std::string("\xF3\x14\x02\xF1", 4), 1, 1000);
                break;
            case 3:
                // Sends the same bytes as command 1, but once instead of three times.
                write(std::string("\xF3\x14\x01\xF1", 4), 1, 100);
                break;
            case 4:
                // The length of 4 keeps the zero byte that would otherwise end the string early.
                write(std::string("\xF3\x14\x00\xF1", 4), 1, 100);
                break;
            case 5:
                write(std::string("\xF3\x18\x00\xF1", 4), 1, 100);
                break;
            case 10:
                // The caller's text goes out as given, so it must already contain any start and
                // stop bytes the device needs.
                write(text, 1, 100);
                break;
            default:
                break;
        }
    } else if (protocol == kPlainSerial || protocol == kPosUsb) {
        switch (command) {
            case 1:
                write(std::string("\x07"), 3, 300);
                break;
            case 2:
                write(std::string("z"), 1, 250);
                break;
            case 3:
                write(std::string("\x07"), 1, 250);
                break;
            case 10:
                write(text, 1, 100);
                break;
            default:
                break;
        }
    }
    // Also the answer for an unknown command number and for any command under IBM USB, where
    // nothing is written. Neither data nor text is changed.
    return OPOS_SUCCESS;
}

// ============================================================ statistics

void CScanner::RequestStatistics() {
    Trace(loglevel::kFlow, ">>> RequestStatistics");
    const int32_t protocol = GetCommProtocol();
    // The reply comes later as a 0x01 to 0x03 frame through StatsHandler. That handler is not
    // registered for the single cable or IBM USB, so no request is sent there.
    if (protocol == kPlainSerial || protocol == kPosUsb) {
        g_CommArbiter.WriteData(GetPortNumber(), kStatisticsRequest);
    } else {
        Trace(loglevel::kWarning,
              "Warning: Attempt to RequestStatistics through an interface for which this "
              "method is not presently supported and/or tested.");
    }
    Trace(loglevel::kFlow, "<<< RequestStatistics");
}

int32_t CScanner::ProcessStatsEvent(const std::string& frame) {
    Trace(loglevel::kFlow, ">>> ProcessStatsEvent");
    TraceData(loglevel::kDetail, "    | Data:   ", frame);
    // Logs the object's own flags, since a frame that gets this far carries no status of its own.
    Trace(loglevel::kDetail, "    | Status: " + NumToString(GetFlags()));
    // Frames from 0x01 to 0x03 may also be management traffic for Vigilix.
    ForwardManagementData(frame);
    // The management side and the statistics store both receive the same complete frame, with its
    // framing bytes.
    StoreStatisticsRecord(frame);
    Trace(loglevel::kFlow, "<<< ProcessStatsEvent");
    return 0;
}

EquipmentInfo CScanner::StatisticsEquipment(const std::string& record) const {
    // The defaults depend on the protocol and have to be laid down first, because the record is
    // applied on top of them.
    EquipmentInfo info = ScannerEquipmentDefaults(GetCommProtocol());
    ApplyIdentificationRecord(record, info);
    return info;
}

const std::vector<std::string>& CScanner::StatisticNames() const {
    // Passed on by reference, so the list has to outlive this call.
    return ScannerStatisticNames();
}
