#include "scanner/scanner.h"

#include <chrono>
#include <thread>

#include "comm/comm_arbiter.h"
#include "comm/usb_device_info.h"
#include "core/binary_conversion.h"
#include "core/opos_event.h"
#include "core/opos_registry.h"
#include "core/registry_names.h"
#include "core/service_object_description.h"
#include "core/statistics_document.h"
#include "core/vgx_format.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"
#include "scanner/scan_decoding.h"

namespace {

const std::string kSource = "CScanner";

void Trace(int32_t level, const std::string& text) {
    g_Log.Log(level, kSource, text);
}

// Device data in a detail line, built only when the line is written.
void TraceData(int32_t level, const char* label, const std::string& data) {
    if (g_Log.IsEnabled(level)) {
        Trace(level, label + DataToAsc(data));
    }
}

void Pause(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void YieldOnce() {
    std::this_thread::yield();
}

// Serial registrations of the scanner.
constexpr int32_t kScannerDeviceType = 0;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kSingleCableStart = 0xF3;
constexpr uint8_t kSingleCableStop = 0xF1;

// CommProtocol values.
constexpr int32_t kSingleCable = 0;
constexpr int32_t kPlainSerial = 1;
constexpr int32_t kIbmUsb = 2;
constexpr int32_t kPosUsb = 3;

// Data event Status values: which decoder applies.
constexpr int32_t kStatusSingleCable = 0;
constexpr int32_t kStatusStx = 1;
constexpr int32_t kStatusIbmUsb = 2;

const std::string kSingleCableEnable("\xF3\x11\x00\xF1", 4);
const std::string kSingleCableDisable("\xF3\x12\x00\xF1", 4);
const std::string kAck("\x06", 1);
const std::string kStatisticsRequest("U");

std::string UsbCommand(uint8_t command) {
    std::string report(12, '\0');
    report[1] = static_cast<char>(command);
    return report;
}

bool IsSingleCableModel(const std::string& model) {
    return model == "Talvex/7020" || model == "Talvex/7400";
}

const char* PropertyName(int32_t index) {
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
        case PIDXScan_DecodeData:
            return "Scan_DecodeData";
        case PIDXScan_ScanDataType:
            return "Scan_ScanDataType";
        case PIDXScan_ScanData:
            return "Scan_ScanData";
        case PIDXScan_ScanDataLabel:
            return "Scan_ScanDataLabel";
        default:
            return "Unknown";
    }
}

}  // namespace

// ============================================================ life

CScanner::CScanner() {
    EventQueue.SetCallback(this, &CScanner::ProcessEventCallback);
}

CScanner::~CScanner() {
    // A "c"/"o" command waiting for this thread gives up at once, so that the
    // service channel's thread can leave the object before it is forgotten.
    StopRemoteMutexRequests();
    ForgetChannelUse(this);
    DestroyHiddenWindow();
    EventQueue.Stop();
}

CScanner* CScanner::FromOwner(void* owner) {
    return static_cast<CScanner*>(static_cast<CDevice*>(owner));
}

int32_t CScanner::UsbDeviceType() const {
    return IsSingleCableModel(ModelNumber) ? 1 : 3;
}

// ============================================================ lifecycle methods

int32_t CScanner::OpenService(const std::string& deviceClass, const std::string& deviceName,
                              platform::ControlObject* controlObject) {
    Trace(loglevel::kFlow, "----------------------------1--------------------------------");
    COposRegistry registry(deviceClass, deviceName);
    Trace(loglevel::kFlow, "---------------------------2---------------------------------");
    int32_t verbosity = RegistryDefaults::LogVerbosity;
    try {
        registry.GetServiceNumber(RegistryValues::LogVerbosity, verbosity);
    } catch (const BelvaError&) {
        verbosity = RegistryDefaults::LogVerbosity;
    }
    g_Log.SetVerbosity(verbosity);
    ApplyLogSizeLimit(registry);

    Trace(loglevel::kFlow, std::string(60, '-'));
    Trace(loglevel::kFlow, ">>> OpenService");
    Trace(loglevel::kDetail, "    | DeviceClass: " + deviceClass);
    Trace(loglevel::kDetail, "    | DeviceName:  " + deviceName);

    int32_t rc = OPOS_SUCCESS;
    try {
        const std::string model = registry.GetDeviceString(RegistryValues::Model);
        Trace(loglevel::kDetail, "    | ModelNumber: " + model);
        ModelNumber = model;

        // A missing "Scanner Version" selects the plain serial scanner; a value
        // that is there but is not a number is a configuration error.
        int32_t protocol = RegistryDefaults::ScannerVersion;
        try {
            registry.GetDeviceNumber(RegistryValues::ScannerVersion, protocol);
        } catch (const BelvaError&) {
            std::string text;
            bool present = true;
            try {
                text = registry.GetDeviceString(RegistryValues::ScannerVersion);
            } catch (const BelvaError&) {
                present = false;
            }
            if (present) {
                throw OposRegistryError("\"" + std::string(RegistryValues::ScannerVersion) +
                                        "\" is not a number: " + text);
            }
            protocol = RegistryDefaults::ScannerVersion;
        }
        CommProtocol = protocol;

        if (CommProtocol == kIbmUsb) {
            Trace(loglevel::kDetail, "    | CommProtocol: IbmUsbProtocol");
            int32_t foundKind = 0;
            if (UsbDeviceInfo::FindUsbDevice(UsbDeviceType(), ModelNumber, foundKind).empty()) {
                Trace(loglevel::kError,
                      "Error: OpenService: No Full Speed USB Scanners are "
                      "connected to the system.");
                rc = OPOS_E_NOHARDWARE;
            }
        } else if (CommProtocol == kPosUsb) {
            Trace(loglevel::kDetail, "    | CommProtocols: PosUsbScanner");
            int32_t preferred = RegistryDefaults::FirstPosUsbUnit;
            try {
                registry.GetDeviceNumber(RegistryValues::FirstPosUsbUnit, preferred);
                FirstPosUsbUnit = preferred;
            } catch (const BelvaError&) {
                preferred = RegistryDefaults::FirstPosUsbUnit;
            }
            const int32_t found = FindPosUsbUnit(preferred);
            if (found == -1) {
                Trace(loglevel::kError,
                      "Error: OpenService: No POS USB Scanners are connected to the system.");
                rc = OPOS_E_NOHARDWARE;
            } else {
                int32_t port = RegistryDefaults::PosUsbSerialPort;
                try {
                    registry.GetDeviceNumber(RegistryValues::SerialPort, port);
                } catch (const BelvaError&) {
                    port = RegistryDefaults::PosUsbSerialPort;
                }
                PortNumber = port;
                if (PortNumber != found) {
                    PortNumber = found;
                    registry.SetDeviceNumber(RegistryValues::SerialPort, PortNumber);
                }
                if (preferred != found) {
                    registry.SetDeviceNumber(RegistryValues::FirstPosUsbUnit, PortNumber);
                }
            }
        } else {
            Trace(loglevel::kDetail, "    | CommProtocols: SerialScanner");
            int32_t port = 0;
            registry.GetDeviceNumber(RegistryValues::SerialPort, port);
            PortNumber = port;
        }
    } catch (const BelvaError& error) {
        Trace(loglevel::kError, std::string("Error: OpenService: ") + error.what());
        rc = OPOS_ORS_CONFIG;
    }

    if (rc == OPOS_SUCCESS) {
        DeviceName = "Quorvan " + ModelNumber;
        DeviceDescription = DeviceName + " bar code scanner.";
        MutexName = "QuorvanOposScanner" + NumToString(PortNumber);
        if (!OpenMutex()) {
            Trace(loglevel::kWarning,
                  "Warning: OpenService: Unable to create the mutex " + MutexName);
        }
        EventFirer.Attach(controlObject);
        SetFlags(deviceflag::kOpen | deviceflag::kBinaryConversionNone);
        ClearFlags(deviceflag::kClaimed | deviceflag::kDeviceEnabled |
                   deviceflag::kDataEventEnabled | deviceflag::kAutoDisable |
                   deviceflag::kDecodeData | deviceflag::kStatisticsPending |
                   deviceflag::kBinaryConversionNibble | deviceflag::kBinaryConversionDecimal);
        {
            std::lock_guard<std::mutex> guard(m_ScanLock);
            m_ScanData.clear();
            m_ScanDataLabel.clear();
            m_ScanDataType = 0;
        }
        State = OPOS_S_IDLE;
    }
    OpenResult = rc;
    ResultCode = rc;
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< OpenService");
    return rc;
}

int32_t CScanner::CheckHealth(int32_t level) {
    Trace(loglevel::kFlow, ">>> CheckHealth");
    Trace(loglevel::kDetail, "    | Level: " + NumToString(level));
    int32_t rc = OPOS_SUCCESS;
    switch (level) {
        case OPOS_CH_INTERNAL:
            CheckHealthText = "Internal HCheck: Complete";
            break;
        case OPOS_CH_EXTERNAL:
            CheckHealthText = "External HCheck: Complete";
            break;
        case OPOS_CH_INTERACTIVE:
            CheckHealthText = "Interactive HCheck: Complete";
            break;
        default:
            Trace(loglevel::kWarning, "Warning: Invalid CheckHealth level specified.");
            CheckHealthText = "[Error]";
            rc = OPOS_E_ILLEGAL;
            break;
    }
    ResultCode = rc;
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< CheckHealth");
    return rc;
}

int32_t CScanner::ClaimDevice(int32_t timeout) {
    Trace(loglevel::kFlow, ">>> ClaimDevice");
    Trace(loglevel::kDetail, "    | Timeout: " + NumToString(timeout));
    {
        const std::shared_ptr<platform::NamedMutex> mutex = MutexHandle;
        Trace(loglevel::kDetail, "    | Mutex:   " + NumToString(reinterpret_cast<void*>(
                                                         mutex ? mutex->HandleValue() : 0)));
    }
    int32_t rc = OPOS_SUCCESS;
    if (HasFlags(deviceflag::kClaimed)) {
        Trace(loglevel::kDetail, "    | Device claimed already by this app.");
    } else {
        GetRegVGXSettings();
        if (VGXEnabled) {
            AcceptRemoteMutexRequests();
            Trace(loglevel::kDetail, "    | Creating VGX Report Channel (client sockets)...");
            g_CommArbiter.OpenVGXReportChannel(VGXClientIP, VGXClientPort, this);
            Trace(loglevel::kDetail, "    | Creating VGX Service Channel (server sockets)...");
            g_CommArbiter.OpenVGXServiceChannel(VGXServerIP, VGXServerPort, this);
            Pause(150);
        }
        if (WaitForMutex(timeout) == platform::NamedMutex::WaitResult::kAcquired) {
            SetFlags(deviceflag::kClaimed);
        } else {
            Trace(loglevel::kWarning,
                  "Warning: ClaimDevice: The device has already been "
                  "claimed by another application.");
            rc = OPOS_E_CLAIMED;
        }
    }
    ResultCode = rc;
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< ClaimDevice");
    return rc;
}

int32_t CScanner::ReleaseDevice() {
    Trace(loglevel::kFlow, ">>> ReleaseDevice");
    const std::shared_ptr<platform::NamedMutex> mutex = MutexHandle;
    Trace(
        loglevel::kDetail,
        "    | Mutex:   " + NumToString(reinterpret_cast<void*>(mutex ? mutex->HandleValue() : 0)));
    int32_t rc = OPOS_SUCCESS;
    if (!HasFlags(deviceflag::kClaimed)) {
        Trace(loglevel::kWarning,
              "Warning: ReleaseDevice: Cannot release a device that has not been claimed.");
        rc = OPOS_E_NOTCLAIMED;
    } else {
        KillWindowTimer(kReconnectIbmUsbTimeout);
        if (HasFlags(deviceflag::kDeviceEnabled)) {
            DeviceEnable(false);
        }
        EventQueue.SetAllowableEvents(0);
        EventQueue.Clear();
        if (mutex && mutex->Release()) {
            Trace(loglevel::kDetail, "    | Released the mutex that grants exclusive access.");
        }
        ClearFlags(deviceflag::kClaimed);
        if (VGXEnabled) {
            // A "c"/"o" command still running gives up its wait for this
            // thread: closing the service channel waits for that command.
            StopRemoteMutexRequests();
            Trace(loglevel::kDetail, "    | Closing VGX Report Channel (client sockets)...");
            g_CommArbiter.CloseVGXReportChannel(this);
            Trace(loglevel::kDetail, "    | Closing VGX Service Channel (server sockets)...");
            g_CommArbiter.CloseVGXServiceChannel(this);
        }
    }
    ResultCode = rc;
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< ReleaseDevice");
    return rc;
}

int32_t CScanner::CloseService() {
    Trace(loglevel::kFlow, ">>> CloseService");
    if (HasFlags(deviceflag::kOpen)) {
        if (HasFlags(deviceflag::kClaimed)) {
            ReleaseDevice();
        }
        CloseMutex();
        State = OPOS_S_CLOSED;
        ClearFlags(deviceflag::kOpen);
    }
    ResultCode = OPOS_SUCCESS;
    Trace(loglevel::kDetail, "    | pRC: 0");
    Trace(loglevel::kFlow, "<<< CloseService");
    return OPOS_SUCCESS;
}

int32_t CScanner::ClearInput() {
    Trace(loglevel::kFlow, ">>> ClearInput");
    ResultCode = OPOS_SUCCESS;
    Trace(loglevel::kDetail, "    | pRC: 0");
    Trace(loglevel::kFlow, "<<< ClearInput");
    return OPOS_SUCCESS;
}

int32_t CScanner::COFreezeEvents(bool freeze) {
    Trace(loglevel::kFlow, ">>> COFreezeEvents");
    Trace(loglevel::kDetail, "    | Freeze: " + NumToString(freeze));
    ChangeFlags(deviceflag::kCOFreeze, freeze);
    FreezeEvents();
    ResultCode = OPOS_SUCCESS;
    Trace(loglevel::kDetail, "    | pRC: 0");
    Trace(loglevel::kFlow, "<<< COFreezeEvents");
    return OPOS_SUCCESS;
}

int32_t CScanner::GetOpenResult() {
    Trace(loglevel::kFlow, ">>> GetOpenResult");
    const int32_t rc = OpenResult;
    ResultCode = rc;
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< GetOpenResult");
    return rc;
}

// ============================================================ enabling

void CScanner::AllowAllEvents() {
    EventQueue.SetAllowableEvents(eventkind::kAll);
    EventQueue.SetEnabledEvents(eventkind::kError |
                                (HasFlags(deviceflag::kDataEventEnabled) ? eventkind::kData : 0));
}

void CScanner::DeviceEnable(bool enable) {
    std::lock_guard<std::mutex> guard(m_EnableLock);
    Trace(loglevel::kFlow, ">>> DeviceEnable");
    ResultCode = OPOS_SUCCESS;
    Trace(loglevel::kDetail, "    | Enable:       " + NumToString(enable));
    Trace(loglevel::kDetail, "    | CommProtocol: " + NumToString(CommProtocol));
    Trace(loglevel::kDetail, "    | ModelNumber:  " + ModelNumber);
    const bool enabled = HasFlags(deviceflag::kDeviceEnabled);
    if (enable && !enabled) {
        if (VGXEnabled) {
            g_CommArbiter.SendVGXReportChannel(VGXNotice(vgxtext::kReleaseInterface));
            Trace(loglevel::kDetail,
                  "    | Waiting for device to be released by other applications...");
            Pause(4000);
        }
        AllowAllEvents();
        if (DeviceCommEnable(true)) {
            SetFlags(deviceflag::kDeviceEnabled);
        } else {
            ResultCode = OPOS_E_FAILURE;
            EventQueue.SetAllowableEvents(0);
            EventQueue.SetEnabledEvents(0);
        }
    } else if (!enable && enabled) {
        EventQueue.SetAllowableEvents(0);
        if (DeviceCommEnable(false)) {
            ClearFlags(deviceflag::kDeviceEnabled);
        }
        Trace(loglevel::kDetail, "    | Waiting for device to be claimed by other applications...");
        if (VGXEnabled) {
            Pause(1000);
            g_CommArbiter.SendVGXReportChannel(VGXNotice(vgxtext::kDestroyInterface));
        }
    }
    Trace(loglevel::kFlow, "<<< DeviceEnable");
}

bool CScanner::DeviceEventEnable(bool enable) {
    std::lock_guard<std::mutex> guard(m_EnableLock);
    Trace(loglevel::kFlow, ">>> DeviceEventEnable");
    Trace(loglevel::kDetail, "    | Enable: " + NumToString(enable));
    if (enable) {
        if (!HasFlags(deviceflag::kDeviceEnabled)) {
            AllowAllEvents();
            SetFlags(deviceflag::kDeviceEnabled);
            Trace(loglevel::kDetail, "    | Enabled device events");
        }
    } else if (HasFlags(deviceflag::kDeviceEnabled)) {
        EventQueue.SetAllowableEvents(0);
        ClearFlags(deviceflag::kDeviceEnabled);
    }
    Trace(loglevel::kFlow, "<<< DeviceEventEnable");
    return false;
}

bool CScanner::DeviceCommEnable(bool enable) {
    Trace(loglevel::kFlow, ">>> DeviceCommEnable");
    bool result = true;
    void* const owner = ChannelOwner();
    if (enable) {
        try {
            if (CommProtocol == kSingleCable) {
                Trace(loglevel::kDetail, "    | Adding Serial Device for Data events...");
                g_CommArbiter.AddSerialDevice(kScannerDeviceType, PortNumber, kSingleCableStart,
                                              kSingleCableStop, owner, &SerialDataHandler);
                g_CommArbiter.WriteData(PortNumber, kSingleCableEnable);
                if (VGXEnabled) {
                    Trace(loglevel::kDetail, "    | Adding Serial Device for VGX events...");
                    g_CommArbiter.AddSerialDevice(kScannerDeviceType, PortNumber, kSoh, kEtx, owner,
                                                  &VGXHandler);
                }
                YieldOnce();
            } else if (CommProtocol == kIbmUsb) {
                Trace(loglevel::kDetail, "    | Adding IBM USB Device for Data events...");
                ForgetPartialUsbLabel();
                g_CommArbiter.AddIbmUsbDevice(UsbDeviceType(), ModelNumber, owner, &UsbDataHandler);
                YieldOnce();
                g_CommArbiter.WriteUsbData(UsbDeviceType(), UsbCommand(0x11));
            } else {
                Trace(loglevel::kDetail, "    | Adding Serial Device for data events...");
                g_CommArbiter.AddSerialDevice(kScannerDeviceType, PortNumber, kStx, kEtx, owner,
                                              &SerialDataHandler);
                Trace(loglevel::kDetail, "    | Adding Serial Device for status events...");
                g_CommArbiter.AddSerialDevice(kScannerDeviceType, PortNumber, kSoh, kEtx, owner,
                                              &StatsHandler);
                YieldOnce();
            }
        } catch (const BelvaError& error) {
            Trace(loglevel::kError, std::string("Error: DeviceCommEnable ") + error.what());
            result = false;
        }
    } else if (CommProtocol == kSingleCable) {
        if (DisableOnClose) {
            Trace(loglevel::kDetail, "    | Disabling scanner on close...");
            g_CommArbiter.WriteData(PortNumber, kSingleCableDisable);
        }
        Trace(loglevel::kDetail, "    | Removing Serial Device for Data events...");
        g_CommArbiter.RemoveSerialDevice(kScannerDeviceType, PortNumber, kSingleCableStart,
                                         kSingleCableStop);
        if (VGXEnabled) {
            Trace(loglevel::kDetail, "    | Removing Serial Device for VGX events...");
            g_CommArbiter.RemoveSerialDevice(kScannerDeviceType, PortNumber, kSoh, kEtx);
        }
    } else if (CommProtocol == kIbmUsb) {
        if (DisableOnClose) {
            Trace(loglevel::kDetail, "    | Disabling scanner on close...");
            g_CommArbiter.WriteUsbData(UsbDeviceType(), UsbCommand(0x12));
        }
        Trace(loglevel::kDetail, "    | Removing IBM USB Device for Data events...");
        g_CommArbiter.RemoveIbmUsbDevice(UsbDeviceType());
    } else {
        Trace(loglevel::kDetail, "    | Removing Serial Device for Data events...");
        g_CommArbiter.RemoveSerialDevice(kScannerDeviceType, PortNumber, kStx, kEtx);
        Trace(loglevel::kDetail, "    | Removing Serial Device for Status events...");
        g_CommArbiter.RemoveSerialDevice(kScannerDeviceType, PortNumber, kSoh, kEtx);
    }
    Trace(loglevel::kFlow, "<<< DeviceCommEnable");
    return result;
}

// ============================================================ input (reader threads)

int32_t CScanner::SerialDataHandler(void* owner, std::string frame, int32_t flag) {
    return FromOwner(owner)->ProcessDataEvent(frame, flag);
}

int32_t CScanner::StatsHandler(void* owner, std::string frame, int32_t flag) {
    if (flag != kDeviceData) {
        // The reconnect notice reaches the port's first handler; the data
        // handler owns reconnection.
        return FromOwner(owner)->ProcessDataEvent(frame, flag);
    }
    return FromOwner(owner)->ProcessStatsEvent(frame);
}

int32_t CScanner::VGXHandler(void* owner, std::string frame, int32_t flag) {
    if (flag != kDeviceData) {
        return FromOwner(owner)->ProcessDataEvent(frame, flag);
    }
    FromOwner(owner)->ProcessVGXEvent(frame);
    return 0;
}

int32_t CScanner::UsbDataHandler(void* owner, std::string frame, int32_t flag) {
    return FromOwner(owner)->ProcessUsbDataEvent(frame, flag);
}

int32_t CScanner::ProcessDataEvent(const std::string& data, int32_t status) {
    Trace(loglevel::kFlow, ">>> ProcessDataEvent");
    TraceData(loglevel::kDetail, "    | Data:   ", data);
    Trace(loglevel::kDetail, "    | Status: " + NumToString(status));
    if (status != 0) {
        Trace(loglevel::kDetail, "    | Setting Reconnect timer");
        Trace(loglevel::kDetail, "    | Setting Reconnect timer");
        SetWindowTimer(kReconnectSerialTimeout, kReconnectSerialTimeout);
        Trace(loglevel::kFlow, "<<< ProcessDataEvent");
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        const int32_t protocol = CommProtocol;
        if (data.size() <= 3) {
            Trace(loglevel::kDetail, "    | Data.length() <= 3");
        } else if (!HasFlags(deviceflag::kDeviceEnabled)) {
            Trace(loglevel::kDetail, "    | Device is Disabled");
        } else if (protocol == kSingleCable && data.size() > 4 && data[1] == 'S') {
            Trace(loglevel::kDetail, "    | Id'd Talvex command response");
        } else {
            int32_t rz314 = RegistryDefaults::RZ314Handling;
            if (protocol == kPosUsb) {
                try {
                    COposRegistry("", "").GetServiceNumber(RegistryValues::RZ314Handling, rz314);
                } catch (const BelvaError&) {
                    rz314 = RegistryDefaults::RZ314Handling;
                }
            }
            int32_t eventStatus = kStatusSingleCable;
            if (static_cast<uint8_t>(data[0]) == kStx) {
                if (protocol != kPosUsb) {
                    Trace(loglevel::kDetail, "    | Sendind ACK...");
                    g_CommArbiter.WriteData(PortNumber, kAck);
                    Trace(loglevel::kDetail, "    | Sendind ACK...");
                    g_CommArbiter.WriteData(PortNumber, kAck);
                } else if (rz314 == 1) {
                    g_CommArbiter.WriteData(PortNumber, std::string(1, '\xFF'));
                }
                eventStatus = kStatusStx;
            }
            Trace(loglevel::kDetail, "    | About to try to enqueue event");
            TraceData(loglevel::kDetail, "    | OposData: ", data);
            try {
                COposEvent event;
                event.SetData(eventStatus, data);
                EventQueue.QueueEvent(event);
            } catch (const BelvaError& error) {
                Trace(loglevel::kError, std::string("Error: ProcessDataEvent") + error.what());
            }
            if (!HasFlags(deviceflag::kAutoDisable) && protocol == kPosUsb && rz314 == 1) {
                Pause(25);
                g_CommArbiter.WriteData(PortNumber, std::string(1, '\x80'));
            }
        }
    }
    Trace(loglevel::kFlow, "<<< ProcessDataEvent");
    return 0;
}

int32_t CScanner::ProcessUsbDataEvent(const std::string& data, int32_t errorCode) {
    Trace(loglevel::kFlow, ">>> ProcessUsbDataEvent");
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail, "    | DataHex:    " + DataToHex(data));
        Trace(loglevel::kDetail, "    | DataAsc:    " + DataToAsc(data));
        Trace(loglevel::kDetail, "    | ErrorCode:  " + NumToString(errorCode));
    }
    if (errorCode != 0) {
        Trace(loglevel::kDetail, "    | Setting Reconnect timer");
        SetWindowTimer(kReconnectIbmUsbTimeout, kReconnectIbmUsbTimeout);
        Trace(loglevel::kFlow, "<<< ProcessUsbDataEvent");
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        const std::optional<std::string> label = m_UsbLabels.Feed(data);
        if (label) {
            if (label->find("BLVR") != std::string::npos) {
                TraceData(loglevel::kDetail, "    | Detected VGX event:   ", *label);
                ProcessVGXEvent(*label);
            } else {
                TraceData(loglevel::kDetail, "    | Detected Opos event:  ", *label);
                try {
                    COposEvent event;
                    event.SetData(kStatusIbmUsb, *label);
                    EventQueue.QueueEvent(event);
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
    m_UsbLabels.Reset();
}

// ============================================================ delivery

void CScanner::ProcessEventCallback(void* owner, COposEvent* event) {
    static_cast<CScanner*>(owner)->ProcessEvent(event);
}

void CScanner::ProcessEvent(COposEvent* event) {
    switch (event->Kind()) {
        case eventkind::kAutoDisable:
            DeviceEnable(false);
            break;
        case eventkind::kData:
            HandleDataEvent(*event);
            break;
        default:
            break;
    }
}

void CScanner::HandleDataEvent(const COposEvent& event) {
    Trace(loglevel::kFlow, ">>> HandleDataEvent");
    const COposEvent::DataValues values = event.GetData();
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
            Trace(loglevel::kFlow, "<<< HandleDataEvent");
            return;
    }
    if (!scan) {
        // Too short for its layout: no label to report.
        TraceData(loglevel::kNotice,
                  "    | Input too short for its layout; dropped: ", values.data);
        Trace(loglevel::kFlow, "<<< HandleDataEvent");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_ScanLock);
        m_ScanData = std::move(scan->data);
        m_ScanDataLabel = std::move(scan->label);
        m_ScanDataType = scan->type;
    }
    DataEventEnable(false);
    // Waits until the apartment thread has fired the event (or the window
    // is gone). The object may have been destroyed by the application from
    // inside the event only if its destructor is waiting for this thread to
    // leave, so the members are still there; nothing more is done anyway.
    SendToHiddenWindow(platform::kDataEventMessage, 0, 0);
    Trace(loglevel::kFlow, "<<< HandleDataEvent");
}

intptr_t CScanner::OnDataEventMessage(uintptr_t wParam, intptr_t) {
    Trace(loglevel::kFlow, ">>> OnDataEvent");
    // No lock is held while the application runs its event code: it may
    // disable the device (which waits for reader threads), read properties,
    // or destroy this object. Nothing of the object is touched afterwards.
    try {
        EventFirer.FireDataEvent(static_cast<int32_t>(wParam));
    } catch (const BelvaError& error) {
        Trace(loglevel::kError, std::string("Error: OnDataEvent") + error.what());
    }
    Trace(loglevel::kFlow, "<<< OnDataEvent");
    return 0;
}

intptr_t CScanner::OnWindowTimer(uintptr_t timerId) {
    if (timerId == kRemoteMutexTimer) {
        ServeRemoteMutexRequest();
    } else {
        OnReconnectTimeout(timerId);
    }
    return 0;
}

// ============================================================ properties

void CScanner::GetPropertyNumber(int32_t propIndex, int32_t& number) {
    const bool count = propIndex == PIDX_DataCount;
    const int32_t flowLevel = count ? loglevel::kData : loglevel::kFlow;
    const int32_t detailLevel = count ? loglevel::kData : loglevel::kDetail;
    const std::string suffix = std::string("\t ") + PropertyName(propIndex);
    Trace(flowLevel, ">>> GetPropertyNumber" + suffix);
    Trace(detailLevel, "    | PropIndex: " + NumToString(propIndex));

    const int32_t lastResult = ResultCode.exchange(OPOS_SUCCESS);
    const int32_t lastExtended = ResultCodeExtended.exchange(0);
    bool written = true;
    int32_t value = 0;
    const uint32_t flags = Flags.load();
    switch (propIndex) {
        case PIDX_Claimed:
            value = (flags & deviceflag::kClaimed) ? 1 : 0;
            break;
        case PIDX_DataEventEnabled:
            value = (flags & deviceflag::kDataEventEnabled) ? 1 : 0;
            break;
        case PIDX_DeviceEnabled:
            if (!(flags & deviceflag::kClaimed)) {
                Trace(loglevel::kWarning,
                      "Warning: Cannot check the device enabled property "
                      "before it has been claimed.");
                ResultCode = OPOS_E_ILLEGAL;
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
            value = kServiceObjectVersion;
            break;
        case PIDX_State:
            value = State;
            break;
        case PIDX_AutoDisable:
            value = (flags & deviceflag::kAutoDisable) ? 1 : 0;
            break;
        case PIDX_BinaryConversion:
            if (flags & deviceflag::kBinaryConversionNone) {
                value = OPOS_BC_NONE;
            } else if (flags & deviceflag::kBinaryConversionNibble) {
                value = OPOS_BC_NIBBLE;
            } else if (flags & deviceflag::kBinaryConversionDecimal) {
                value = OPOS_BC_DECIMAL;
            }
            break;
        case PIDX_DataCount:
            value = EventQueue.GetEventCount(eventkind::kData);
            break;
        case PIDX_PowerNotify:
            value = OPOS_PN_DISABLED;
            break;
        case PIDX_PowerState:
            value = OPOS_PS_UNKNOWN;
            break;
        case PIDX_CapPowerReporting:
            value = OPOS_PR_NONE;
            break;
        case PIDX_CapStatisticsReporting:
            value = 1;
            break;
        case PIDX_CapUpdateStatistics:
            value = 0;
            break;
        case PIDXScan_DecodeData:
            value = (flags & deviceflag::kDecodeData) ? 1 : 0;
            break;
        case PIDXScan_ScanDataType: {
            std::lock_guard<std::mutex> guard(m_ScanLock);
            value = m_ScanDataType;
            break;
        }
        default:
            Trace(loglevel::kWarning, "Warning: Invalid property number specified.");
            ResultCode = OPOS_E_ILLEGAL;
            break;
    }
    if (written) {
        number = value;
        Trace(detailLevel, "    | Number: " + NumToString(value));
    }
    Trace(flowLevel, "<<< GetPropertyNumber" + suffix);
}

void CScanner::GetPropertyString(int32_t propIndex, std::string& text) {
    Trace(loglevel::kFlow, ">>> GetPropertyString");
    Trace(loglevel::kDetail, "    | PropIndex: " + NumToString(propIndex));
    ResultCode = OPOS_SUCCESS;
    ResultCodeExtended = 0;
    std::string value;
    switch (propIndex) {
        case PIDX_CheckHealthText:
            value = CheckHealthText;
            break;
        case PIDX_DeviceDescription:
            value = DeviceDescription;
            break;
        case PIDX_DeviceName:
            value = DeviceName;
            break;
        case PIDX_ServiceObjectDescription:
            value = kServiceObjectDescription;
            break;
        case PIDXScan_ScanData: {
            std::lock_guard<std::mutex> guard(m_ScanLock);
            value = m_ScanData;
            break;
        }
        case PIDXScan_ScanDataLabel: {
            std::lock_guard<std::mutex> guard(m_ScanLock);
            value = m_ScanDataLabel;
            break;
        }
        default:
            Trace(loglevel::kWarning, "Warning: An invalid property number was specified.");
            value = "[Error]";
            ResultCode = OPOS_E_ILLEGAL;
            break;
    }
    text = ApplyBinaryConversion(value, Flags.load());
    TraceData(loglevel::kDetail, "    | String: ", text);
    Trace(loglevel::kFlow, "<<< GetPropertyString");
}

void CScanner::SetPropertyNumber(int32_t propIndex, int32_t number) {
    const bool count = propIndex == PIDX_DataCount;
    const int32_t flowLevel = count ? loglevel::kData : loglevel::kFlow;
    const int32_t detailLevel = count ? loglevel::kData : loglevel::kDetail;
    const std::string suffix = std::string("\t ") + PropertyName(propIndex);
    Trace(flowLevel, ">>> SetPropertyNumber" + suffix);
    Trace(detailLevel, "    | PropIndex: " + NumToString(propIndex));
    Trace(detailLevel, "    | Number: " + NumToString(number));
    ResultCode = OPOS_SUCCESS;
    ResultCodeExtended = 0;
    bool invalid = false;
    switch (propIndex) {
        case PIDX_DataEventEnabled:
            DataEventEnable(number != 0);
            break;
        case PIDX_DeviceEnabled:
            if (!HasFlags(deviceflag::kClaimed)) {
                Trace(loglevel::kWarning,
                      "Warning: The device must be claimed before it can be enabled.");
                ResultCode = OPOS_E_NOTCLAIMED;
            } else {
                KillWindowTimer(kReconnectIbmUsbTimeout);
                DeviceEnable(number != 0);
            }
            break;
        case PIDX_FreezeEvents:
            ChangeFlags(deviceflag::kFreezeEvents, number != 0);
            FreezeEvents();
            break;
        case PIDX_AutoDisable:
            ChangeFlags(deviceflag::kAutoDisable, number != 0);
            EventQueue.SetAutoDisable(number != 0);
            break;
        case PIDX_BinaryConversion:
            ClearFlags(deviceflag::kBinaryConversionNone | deviceflag::kBinaryConversionNibble |
                       deviceflag::kBinaryConversionDecimal);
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
        case PIDXScan_DecodeData:
            ChangeFlags(deviceflag::kDecodeData, number != 0);
            break;
        default:
            invalid = true;
            break;
    }
    if (invalid) {
        Trace(loglevel::kWarning, "Warning: An invalid property number was specified.");
        ResultCode = OPOS_E_ILLEGAL;
    }
    Trace(flowLevel, "<<< SetPropertyNumber" + suffix);
}

void CScanner::SetPropertyString(int32_t propIndex, const std::string& text) {
    Trace(loglevel::kFlow, ">>> SetPropertyString");
    Trace(loglevel::kDetail, "    | PropIndex: " + NumToString(propIndex));
    TraceData(loglevel::kDetail, "    | String: ", text);
    ResultCode = OPOS_SUCCESS;
    ResultCodeExtended = 0;
    Trace(loglevel::kWarning, "Warning: An invalid property number was specified.");
    ResultCode = OPOS_E_ILLEGAL;
    Trace(loglevel::kFlow, "<<< SetPropertyString");
}

// ============================================================ DirectIO

int32_t CScanner::DirectIO(int32_t command, int32_t& data, std::string& text) {
    Trace(loglevel::kFlow, ">>> DirectIO");
    Trace(loglevel::kDetail, "    | Command: " + NumToString(command));
    Trace(loglevel::kDetail, "    | Data:    " + NumToString(data));
    TraceData(loglevel::kDetail, "    | String:  ", text);
    int32_t rc = OPOS_SUCCESS;
    if (!HasFlags(deviceflag::kDeviceEnabled)) {
        rc = OPOS_E_ILLEGAL;
    } else {
        auto write = [this](const std::string& bytes, int times, long pauseMs) {
            for (int i = 0; i < times; ++i) {
                g_CommArbiter.WriteData(PortNumber, bytes);
                Pause(pauseMs);
            }
        };
        if (CommProtocol == kSingleCable) {
            switch (command) {
                case 1:
                    write(std::string("\xF3\x14\x01\xF1", 4), 3, 125);
                    break;
                case 2:
                    write(std::string("\xF3\x14\x02\xF1", 4), 1, 1000);
                    break;
                case 3:
                    write(std::string("\xF3\x14\x01\xF1", 4), 1, 100);
                    break;
                case 4:
                    write(std::string("\xF3\x14\x00\xF1", 4), 1, 100);
                    break;
                case 5:
                    write(std::string("\xF3\x18\x00\xF1", 4), 1, 100);
                    break;
                case 10:
                    write(text, 1, 100);
                    break;
                default:
                    break;
            }
        } else if (CommProtocol == kPlainSerial || CommProtocol == kPosUsb) {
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
    }
    ResultCode = rc;
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< DirectIO");
    return rc;
}

// ============================================================ statistics

void CScanner::RequestStatistics() {
    Trace(loglevel::kFlow, ">>> RequestStatistics");
    if (CommProtocol == kPlainSerial || CommProtocol == kPosUsb) {
        g_CommArbiter.WriteData(PortNumber, kStatisticsRequest);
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
    Trace(loglevel::kDetail, "    | Status: " + NumToString(Flags.load()));
    std::string stored;
    bool accepted = false;
    {
        std::lock_guard<std::mutex> guard(m_StatsLock);
        // Frames from 0x01 to 0x03 may also be management traffic for Vigilix.
        ProcessVGXEvent(frame);
        if (HasFlags(deviceflag::kStatisticsPending) && HasFlags(deviceflag::kDeviceEnabled)) {
            if (frame.size() < 11) {
                Trace(loglevel::kFlow, "    | Incomplete data (less than 11 characters)");
            } else {
                m_ScannerStats = frame.substr(1, frame.size() - 2);
                m_StatsArrived = true;
                stored = m_ScannerStats;
                accepted = true;
            }
        }
    }
    if (accepted) {
        TraceData(loglevel::kDetail, "    | m_ScannerStats = ", stored);
        m_StatsCondition.notify_all();
    }
    Trace(loglevel::kFlow, "<<< ProcessStatsEvent");
    return 0;
}

int32_t CScanner::RetrieveStatistics(std::string& statisticsBuffer) {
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
            m_ScannerStats.clear();
            m_StatsArrived = false;
        }
        SetFlags(deviceflag::kStatisticsPending);
        RequestStatistics();
        std::string record;
        bool arrived = false;
        {
            std::unique_lock<std::mutex> lock(m_StatsLock);
            arrived = m_StatsCondition.wait_for(lock, std::chrono::milliseconds(kStatisticsWaitMs),
                                                [this] { return m_StatsArrived; });
            record = m_ScannerStats;
        }
        ClearFlags(deviceflag::kStatisticsPending);
        if (!arrived) {
            Trace(loglevel::kWarning,
                  "Warning: RetrieveStatistics: timeout on attempt to "
                  "retrieve statistics from scanner.");
            rc = OPOS_E_TIMEOUT;
        } else {
            EquipmentInfo info = ScannerEquipmentDefaults(CommProtocol);
            ApplyIdentificationRecord(record, info);
            const StatisticsSelection selection =
                SelectStatistics(statisticsBuffer, ScannerStatisticNames());
            if (selection.illegalName) {
                rc = OPOS_E_ILLEGAL;
            }
            StatisticsText = BuildStatisticsDocument(selection, info);
            statisticsBuffer = StatisticsText;
        }
    }
    ResultCode = rc;
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(rc));
    Trace(loglevel::kFlow, "<<< RetrieveStatistics");
    return rc;
}

// The scanner's statistics can be read but neither reset nor written.
int32_t CScanner::RefuseStatisticsChange(const char* method, const std::string& statisticsBuffer) {
    Trace(loglevel::kFlow, std::string(">>> ") + method);
    Trace(loglevel::kDetail, "    | statisticsBuffer = " + statisticsBuffer);
    ResultCode = OPOS_E_ILLEGAL;
    ResultCodeExtended = 0;
    Trace(loglevel::kDetail, "    | pRC: " + NumToString(OPOS_E_ILLEGAL));
    Trace(loglevel::kFlow, std::string("<<< ") + method);
    return OPOS_E_ILLEGAL;
}

int32_t CScanner::ResetStatistics(const std::string& statisticsBuffer) {
    return RefuseStatisticsChange("ResetStatistics", statisticsBuffer);
}

int32_t CScanner::UpdateStatistics(const std::string& statisticsBuffer) {
    return RefuseStatisticsChange("UpdateStatistics", statisticsBuffer);
}

// ============================================================ reconnection

void CScanner::OnReconnectTimeout(uintptr_t timerId) {
    if (timerId != kReconnectIbmUsbTimeout && timerId != kReconnectSerialTimeout) {
        return;
    }
    Trace(loglevel::kFlow, ">>> OnReconnectTimeout");
    const bool usb = timerId == kReconnectIbmUsbTimeout;
    Trace(loglevel::kDetail,
          usb ? "    | wParam: ReconnectIbmUsbTimeout" : "    | wParam: ReconnectSerialTimeout");
    KillWindowTimer(timerId);
    DeviceEnable(false);
    Pause(450);
    if (!HasFlags(deviceflag::kDeviceEnabled) && HasFlags(deviceflag::kClaimed)) {
        bool present = false;
        if (usb) {
            int32_t foundKind = 0;
            present =
                !UsbDeviceInfo::FindUsbDevice(UsbDeviceType(), ModelNumber, foundKind).empty();
        } else {
            present = FindPosUsbUnit(FirstPosUsbUnit) == PortNumber;
        }
        if (present) {
            DeviceEnable(true);
        } else {
            Trace(loglevel::kDetail, "    | Unable to find device");
            Pause(10);
        }
    }
    if (HasFlags(deviceflag::kDeviceEnabled)) {
        Trace(loglevel::kDetail, "    | Device is re-Enabled");
    } else if (!HasFlags(deviceflag::kClaimed)) {
        Trace(loglevel::kDetail, "    | Device is no longer Claimed");
    } else {
        Trace(loglevel::kDetail, "    | Re-setting timer to try again");
        SetWindowTimer(timerId, static_cast<uint32_t>(timerId));
    }
    Trace(loglevel::kFlow, "<<< OnReconnectTimeout");
}

// ============================================================ Vigilix

void CScanner::ProcessVGXEvent(const std::string& data) {
    Trace(loglevel::kFlow, ">>> ProcessVGXEvent");
    TraceData(loglevel::kDetail, "    | Data: ", data);
    if (!VGXEnabled) {
        Trace(loglevel::kWarning,
              "Warning: ProcessVGXEvent: VGX is disabled so will skip "
              "proccessing VGX event");
    } else if (!IsAcceptableVGXData(data)) {
        Trace(loglevel::kDetail, "    | Detected invalid VGX data; ignoring it");
    } else {
        std::string text = FormatVGXData(data);
        if (CommProtocol != kIbmUsb) {
            Trace(loglevel::kDetail, "    | Formating VGX data and header before sending...");
            text = AddVGXHeader(text);
        } else {
            Trace(loglevel::kDetail, "    | Formating VGX data before sending...");
        }
        g_CommArbiter.SendVGXReportChannel(text);
    }
    Trace(loglevel::kFlow, "<<< ProcessVGXEvent");
}

void CScanner::OnClientData(const std::string&) {}

void CScanner::OnServerData(const std::string& data) {
    if (data == vgxtext::kCloseCommand || data == vgxtext::kOpenCommand) {
        ProcessVGXCommand(data);
    }
}

void CScanner::ProcessVGXCommand(const std::string& command) {
    Trace(loglevel::kFlow, std::string(68, '>'));
    Trace(loglevel::kFlow, ">>> ProcessVGXCommand");
    auto progress = [](const char* text) { g_CommArbiter.SendVGXServiceChannel(text); };
    if (!VGXEnabled) {
        Trace(loglevel::kWarning,
              "Warning: ProcessVGXEvent: VGX is disabled so will skip "
              "proccessing VGX command");
    } else if (command == vgxtext::kCloseCommand) {
        Trace(loglevel::kDetail, "    | Processing request for closing device ports...");
        progress(vgxtext::kCloseRequestSeen);
        Trace(loglevel::kDetail, "    | Closing device ports...");
        progress(vgxtext::kClosingPorts);
        g_CommArbiter.EnableDevicesComm(false);
        DeviceEventEnable(false);
        Trace(loglevel::kDetail, "    | Releasing device mutex...");
        progress(vgxtext::kReleasingMutex);
        // The claim belongs to the thread that made it (the apartment thread).
        RunOnApartment(RemoteMutexOp::kRelease);
        progress(vgxtext::kWaitingForRelease);
        Trace(loglevel::kDetail, "    | Waiting for device release to complete...");
        Pause(1000);
        if (g_CommArbiter.HasOpenChannels()) {
            Trace(loglevel::kDetail, "    | Failed closing device ports remotely");
            progress(vgxtext::kCloseFailed);
        } else {
            Trace(loglevel::kDetail, "    | Succeeded closing device ports remotely");
            progress(vgxtext::kCloseSucceeded);
            g_CommArbiter.SendVGXReportChannel(VGXNotice(vgxtext::kDestroyInterface));
        }
    } else if (command == vgxtext::kOpenCommand) {
        Trace(loglevel::kDetail, "    | Processing request for opening device ports...");
        progress(vgxtext::kOpenRequestSeen);
        Trace(loglevel::kDetail, "    | Sending request for device release...");
        g_CommArbiter.SendVGXReportChannel(VGXNotice(vgxtext::kReleaseInterface));
        progress(vgxtext::kWaitingForRelease);
        Trace(loglevel::kDetail, "    | Waiting for device release...");
        Pause(4000);
        progress(vgxtext::kClaimingMutex);
        RunOnApartment(RemoteMutexOp::kClaim);
        Trace(loglevel::kDetail, "    | Opening device ports...");
        progress(vgxtext::kOpeningPorts);
        ForgetPartialUsbLabel();
        g_CommArbiter.EnableDevicesComm(true);
        DeviceEventEnable(true);
        if (g_CommArbiter.HasOpenChannels()) {
            Trace(loglevel::kDetail, "    | Succeeded opening device ports remotely");
            progress(vgxtext::kOpenSucceeded);
        } else {
            Trace(loglevel::kDetail, "    | Failed opening device ports remotely");
            progress(vgxtext::kOpenFailed);
        }
    }
    Trace(loglevel::kFlow, "<<< ProcessVGXCommand ");
    Trace(loglevel::kFlow, std::string(68, '<'));
}

// ---- the mutex operations of "c" / "o" on the apartment thread

bool CScanner::RunOnApartment(RemoteMutexOp op) {
    std::unique_lock<std::mutex> lock(m_RemoteLock);
    if (!m_RemoteAccepting) {
        Trace(loglevel::kWarning,
              "Warning: ProcessVGXCommand: the device is being released; "
              "the mutex is left as it is");
        return false;
    }
    m_RemoteOp = op;
    const uint64_t ticket = ++m_RemoteIssued;
    lock.unlock();
    // The timer message reaches the apartment thread at its next pump.
    SetWindowTimer(kRemoteMutexTimer, 10);
    lock.lock();
    const bool finished = m_RemoteDone.wait_for(lock, std::chrono::milliseconds(kRemoteMutexWaitMs),
                                                [&] { return m_RemoteServed >= ticket; });
    if (!finished) {
        m_RemoteOp = RemoteMutexOp::kNone;
        m_RemoteServed = ticket;
        Trace(loglevel::kWarning,
              "Warning: ProcessVGXCommand: the application's thread did "
              "not take the mutex request in time");
        return false;
    }
    return m_RemoteResult;
}

void CScanner::ServeRemoteMutexRequest() {
    KillWindowTimer(kRemoteMutexTimer);
    std::lock_guard<std::mutex> guard(m_RemoteLock);
    if (m_RemoteOp == RemoteMutexOp::kNone) {
        return;
    }
    // Carried out under the lock: a request that timed out is never
    // carried out afterwards.
    m_RemoteResult = m_RemoteOp == RemoteMutexOp::kRelease ? ReleaseMutex() : ClaimMutex();
    m_RemoteOp = RemoteMutexOp::kNone;
    m_RemoteServed = m_RemoteIssued;
    m_RemoteDone.notify_all();
}

void CScanner::StopRemoteMutexRequests() {
    std::lock_guard<std::mutex> guard(m_RemoteLock);
    m_RemoteAccepting = false;
    if (m_RemoteOp != RemoteMutexOp::kNone) {
        m_RemoteOp = RemoteMutexOp::kNone;
        m_RemoteResult = false;
        m_RemoteServed = m_RemoteIssued;
        m_RemoteDone.notify_all();
    }
}

void CScanner::AcceptRemoteMutexRequests() {
    std::lock_guard<std::mutex> guard(m_RemoteLock);
    m_RemoteAccepting = true;
}
