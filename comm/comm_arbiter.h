// CCommArbiter: the one place through which the service objects reach their
// devices. It owns every open channel: one serial channel per COM port (0 to
// 127; the port's router always exists), one IBM USB channel per USB device
// kind (0 to 15), and the two TCP channels to the remote-management tool
// Vigilix (service channel = socket server, report channel = socket client).
// A port is opened by its first registration and closed when its last one is
// removed, so the scanner and the scale of a single-cable unit share it. Every
// registration is also recorded, so that EnableDevicesComm can close all
// channels and later reopen exactly what was there. The process has one
// arbiter, g_CommArbiter.
//
// Calls into the owners. Channels and routers never call a service object
// directly: the arbiter hands them small gates instead, which look up the
// current target under the arbiter's call lock and call it outside every
// lock, counting the call as in flight:
//  - a frame goes to the first live registration of its (start, stop) pair on
//    its port (a pair shared by two owners keeps working for the other one
//    when either removes it);
//  - a serial reconnect notice goes to the first live registration of the
//    port that has a handler: the owner that opened the port while it is
//    registered, else the earliest remaining one;
//  - a USB report or notice goes to the live USB registration of its kind;
//  - data received on a Vigilix channel goes to the first of its users (the
//    sink that opened it first and has not closed it).
// ForgetOwner(owner, sink) removes everything an owner registered and waits
// until no gate is inside a call to it; a service object calls it before
// its members are destroyed. After it returns nothing calls into the owner.
//
// Threads: the service objects' apartment thread (methods, timers), reader
// threads (handlers answering the device through WriteData / WriteUsbData,
// forwarding remote-management traffic) and socket threads (the "c"/"o"
// commands: EnableDevicesComm, channel sends). Every operation may be called
// from any thread.
// Locks (never taken in the other order):
//  - m_Lock guards the channel tables, the registration records and the live
//    registrations. A router's table lock may be taken inside it. It is never
//    held while a channel is destroyed (which waits for the reader), so a
//    handler that writes while its port is being closed does not block the
//    close, nor while a device is written to: a write counts itself in its
//    port's (or USB slot's) `writers` under m_Lock and runs outside it, under
//    the channel's own write lock and time limit, so a write that cannot go
//    out holds up no other port, no enable and no remote command. A channel
//    taken out of the table is told to stop writing, and is destroyed once
//    its port's writers are done (m_WritesDone). Nor is it held while a
//    serial port is opened (a pause for the device, on a USB virtual port a
//    write with a limit of a second): the port counts as `opening`, the
//    channel is made outside the lock and published under it; a second
//    registration on that port waits for it (m_PortSettled).
//  - m_CallLock (innermost) guards what the gates read (live registrations,
//    channel users) and the calls in flight. Nothing is called under it.
//  - each Vigilix channel's lock guards its socket and is held while a text is
//    written to it; the socket is closed and destroyed outside it.
//  - m_EnableLock lets one EnableDevicesComm run at a time.
// Handlers must not wait for a thread that is inside ForgetOwner for their
// owner, nor register or remove pairs on their own port.
//
// The object is large (128 routers): build it statically or on the heap.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/data_parsing.h"
#include "comm/device_handler.h"
#include "comm/socket_data.h"
#include "comm/usb_device_info.h"

class CSerialComm;
class CIbmUsbComm;
class CSocket;

class CCommArbiter {
  public:
    static constexpr int32_t kPortCount = 128;    // COM ports 0..127
    static constexpr int32_t kUsbKindCount = 16;  // USB device kinds 0..15

    // A recorded serial registration (what EnableDevicesComm restores).
    struct SerialRegistration {
        int32_t deviceType = 0;  // 0 scanner, 1 scale
        int32_t comPort = 0;
        uint8_t startChar = 0;
        uint8_t stopChar = 0;
        void* owner = nullptr;
        DeviceHandler handler = nullptr;
    };
    // A recorded USB registration.
    struct UsbRegistration {
        int32_t kind = 0;
        std::string modelNumber;
        std::shared_ptr<const CUsbDeviceRule> rule;
        void* owner = nullptr;
        DeviceHandler handler = nullptr;
    };

    CCommArbiter();
    // Destroys every channel still open, serial and USB alike (their readers
    // are ended and waited for as when they are removed), and closes the
    // Vigilix channels.
    ~CCommArbiter();
    CCommArbiter(const CCommArbiter&) = delete;
    CCommArbiter& operator=(const CCommArbiter&) = delete;

    // ---- serial devices
    // Registers (start, stop) on COM port `comPort` for `owner`, opening the
    // port if it has no channel yet. Throws SerialCommError for a port outside
    // 0..127, and BelvaError with the channel's message when the port cannot
    // be opened (nothing is registered then). `handler` may be null (the port
    // is then only held open).
    void AddSerialDevice(int32_t deviceType, int32_t comPort, uint8_t startChar, uint8_t stopChar,
                         void* owner, DeviceHandler handler);
    // Removes the first live registration of (type, start, stop) on the port
    // and its record; closes the port when nothing is left on it. Never
    // throws; a port outside 0..127 is traced and ignored.
    void RemoveSerialDevice(int32_t deviceType, int32_t comPort, uint8_t startChar,
                            uint8_t stopChar);
    // Writes to the port's channel, if it has one. Failures are traced.
    void WriteData(int32_t comPort, const std::string& data);
    // -1 if the port has no channel (or is out of range), else 1 when it is a
    // USB virtual COM port and 0 when not.
    int32_t IsUsbComPort(int32_t comPort);
    // The highest port number to probe for a kind of channel: 128 for kinds 0
    // and 1, 127 for 2 and 3, -1 for any other.
    int32_t GetMaxPortNumber(int32_t kind) const;

    // ---- IBM USB devices
    // Opens the USB channel of `kind` for `owner`: the first interface that
    // `rule` (the owner's, see comm/usb_device_info.h) makes that kind.
    // Throws CommArbiterError for a kind outside 0..15, without a rule, and
    // "Device already in use." when the kind is open; BelvaError with the
    // channel's message when it cannot be opened. The rule is kept with the
    // record, so EnableDevicesComm reopens with it.
    void AddIbmUsbDevice(int32_t kind, const std::string& modelNumber,
                         std::shared_ptr<const CUsbDeviceRule> rule, void* owner,
                         DeviceHandler handler);
    // Closes the kind's channel and frees its record. Never throws.
    void RemoveIbmUsbDevice(int32_t kind);
    // Writes one output report to the kind's channel, if open. Failures are traced.
    void WriteUsbData(int32_t kind, const std::string& data);

    // ---- all channels at once (remote-management "c" / "o")
    // false: closes every channel, keeping the records; true: when nothing is
    // open, reopens every recorded registration in slot order with its owner
    // and handler. Errors are traced and end the sequence.
    void EnableDevicesComm(bool enable);
    // True while any serial or USB channel exists (or is being closed).
    bool HasOpenChannels();

    // ---- Vigilix channels, shared by the service objects, counted per user
    // The first Open creates the socket (client for the report channel,
    // server for the service channel); every Open counts `sink` as a user. A
    // socket that cannot be created is traced ("Error: OpenVGX...Channel: ")
    // and the channel stays closed; the user is still counted (its Close
    // balances it) and the next Open tries again.
    void OpenVGXReportChannel(const std::string& host, const std::string& port, CSocketData* sink);
    // Ends one use by `sink`; the last use closes the socket.
    void CloseVGXReportChannel(const CSocketData* sink);
    // Writes the text when the channel is open and the tool connected; else
    // traces two warnings.
    void SendVGXReportChannel(const std::string& text);
    void OpenVGXServiceChannel(const std::string& host, const std::string& port, CSocketData* sink);
    void CloseVGXServiceChannel(const CSocketData* sink);
    void SendVGXServiceChannel(const std::string& text);

    // ---- owners going away
    // Removes every live registration and record of `owner` (closing ports and
    // USB channels left without registrations), ends every Vigilix use by
    // `sink` (if given), and waits until no reader or socket thread is inside
    // a call to `owner` or `sink`, except calls on the calling thread itself.
    // Waits holding no lock. Nothing calls into them afterwards.
    void ForgetOwner(void* owner, const CSocketData* sink = nullptr);

    // ---- observation (tests, diagnostics)
    std::vector<SerialRegistration> SerialRegistrations();  // records in use, slot order
    std::vector<UsbRegistration> UsbRegistrations();
    int32_t ReportChannelUsers();
    int32_t ServiceChannelUsers();
    bool ReportChannelOpen();
    bool ServiceChannelOpen();
    // The router of a port (0..127).
    CDataParsing& Router(int32_t comPort);

  private:
    struct LiveRegistration {
        int32_t deviceType;
        uint8_t startChar;
        uint8_t stopChar;
        void* owner;
        DeviceHandler handler;
    };
    // One COM port: its router (always there), channel and live registrations.
    struct Port {
        CCommArbiter* arbiter = nullptr;
        int32_t number = 0;
        CDataParsing router;
        std::unique_ptr<CSerialComm> channel;  // m_Lock
        int closing = 0;                       // m_Lock: channels being destroyed
        bool opening = false;                  // m_Lock: a channel is being opened outside it
        int writers = 0;                       // m_Lock: writes under way outside the lock
        std::vector<LiveRegistration> live;    // changed under m_Lock and m_CallLock
    };
    // One USB device kind.
    struct UsbSlot {
        CCommArbiter* arbiter = nullptr;
        int32_t kind = 0;
        std::unique_ptr<CIbmUsbComm> channel;  // m_Lock
        int closing = 0;                       // m_Lock
        int writers = 0;                       // m_Lock: writes under way outside the lock
        bool live = false;                     // changed under m_Lock and m_CallLock
        void* owner = nullptr;
        DeviceHandler handler = nullptr;
    };
    struct SerialRecord {
        bool inUse = false;
        SerialRegistration registration;
    };
    struct UsbRecord {
        bool inUse = false;
        UsbRegistration registration;
    };
    // A Vigilix channel (its socket, users and lock) and the gate through
    // which its socket hands what it receives to the first user; both are
    // defined in comm_arbiter.cpp, so that users of the arbiter do not see
    // the socket endpoint (remote/).
    struct SocketChannel;
    class SinkGate;
    // A call through a gate that is under way.
    struct InFlight {
        const void* target;
        std::thread::id thread;
    };

    // Ends the count of one write under way (a port's or slot's `writers`).
    struct WriteDone {
        CCommArbiter& arbiter;
        int& writers;
        ~WriteDone();
    };
    // Waits until `writers` (of a channel taken out of the table) is 0.
    void WaitForWriters(const int& writers);

    static int32_t FrameGate(void* port, std::string frame, int32_t flag);
    static int32_t NoticeGate(void* port, std::string frame, int32_t flag);
    static int32_t UsbGate(void* slot, std::string frame, int32_t flag);
    // Calls handler(owner, ...) outside every lock, counted as in flight.
    // Expects m_CallLock held by `lock`; releases it.
    int32_t CallOutside(std::unique_lock<std::mutex>& lock, void* owner, DeviceHandler handler,
                        std::string frame, int32_t flag);
    void ForwardSocketData(SocketChannel& channel, const std::string& data, bool server);
    void EndCall(const void* target);

    void AddSerial(const SerialRegistration& r, bool record);
    void AddSerialLocked(const SerialRegistration& r, bool record);
    void WaitUntilSettledLocked(std::unique_lock<std::mutex>& lock, Port& port);
    // Makes sure the port has a channel: waits while it is being closed or
    // opened, then opens it with `lock` let go meanwhile and publishes it under
    // the lock. Returns with `lock` held; throws BelvaError when it cannot be
    // opened.
    void OpenPortLocked(std::unique_lock<std::mutex>& lock, Port& port);
    bool SameSerialRecordLocked(std::size_t index, const SerialRegistration& r) const;
    void RemoveSerial(int32_t deviceType, int32_t comPort, uint8_t startChar, uint8_t stopChar,
                      bool record);
    // Removes one live registration (index into port.live); takes the port's
    // channel out (counted as closing) when none is left.
    std::unique_ptr<CSerialComm> RemoveLiveLocked(Port& port, std::size_t index);
    void FinishClosing(std::unique_ptr<CSerialComm> channel, Port& port);
    void AddUsb(const UsbRegistration& r, bool record);
    void AddUsbLocked(const UsbRegistration& r, bool record);
    void RemoveUsb(int32_t kind, bool record);
    void FinishClosing(std::unique_ptr<CIbmUsbComm> channel, UsbSlot& slot);
    void StoreSerialRecordLocked(const SerialRegistration& r);
    void FreeSerialRecordLocked(int32_t deviceType, int32_t comPort, uint8_t startChar,
                                uint8_t stopChar);
    bool HasOpenChannelsLocked() const;

    void OpenChannel(SocketChannel& channel, const std::string& host, const std::string& port,
                     CSocketData* sink);
    void CloseChannel(SocketChannel& channel, const CSocketData* sink, bool allUses);
    void SendChannel(SocketChannel& channel, const std::string& text);
    void DisposeSocket(SocketChannel& channel, std::unique_ptr<CSocket> socket);
    int32_t UsersOf(SocketChannel& channel);

    std::mutex m_Lock;
    std::condition_variable
        m_PortSettled;                     // with m_Lock: a port's `closing` or `opening` went down
    std::condition_variable m_WritesDone;  // with m_Lock: a port's or slot's `writers` went down
    std::array<Port, kPortCount> m_Ports;
    std::array<UsbSlot, kUsbKindCount> m_UsbSlots;
    std::array<SerialRecord, kPortCount> m_SerialRecords;
    std::array<UsbRecord, kUsbKindCount> m_UsbRecords;
    int32_t m_SerialRecordCount = 0;
    int32_t m_UsbRecordCount = 0;

    // One EnableDevicesComm at a time. The registrations it makes and removes
    // leave the records alone (they are passed record = false); registrations
    // made meanwhile by the service objects are recorded as always.
    std::mutex m_EnableLock;

    std::mutex m_CallLock;
    std::condition_variable m_CallDone;  // with m_CallLock: a call in flight ended
    std::vector<InFlight> m_InFlight;

    std::unique_ptr<SocketChannel> m_ServiceChannel;
    std::unique_ptr<SocketChannel> m_ReportChannel;
};

// The arbiter of the process, built at load (after the log) and destroyed at unload.
extern CCommArbiter& g_CommArbiter;
