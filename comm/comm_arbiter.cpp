/*
 * Keeps one channel per COM port and per USB device kind, plus two sockets shared by their users,
 * and passes what arrives on them to the registered handlers or sinks. Incoming data enters
 * through static gates or SinkGate, which pick the target under m_CallLock, note the call in
 * m_InFlight and run it with that lock released. Tables, channels and records are guarded by
 * m_Lock; where m_Lock or a socket channel's lock is held together with m_CallLock, m_CallLock is
 * taken last. Closing has two steps: the channel is moved out of its table under the lock, then
 * stopped and destroyed with the lock released. Registrations are also stored as records, from
 * which EnableDevicesComm reopens the devices it closed.
 */
#include "comm/comm_arbiter.h"

#include <algorithm>
#include <utility>

#include "comm/com_port.h"
#include "comm/ibm_usb_comm.h"
#include "comm/serial_comm.h"
#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"
#include "platform/process_static.h"
#include "platform/static_init.h"
#include "remote/socket.h"

// Left standing when the process ends (see platform/process_static.h).
QSO_INIT_ORDER_ARBITER platform::ProcessStatic<CCommArbiter> g_CommArbiterStatic;
CCommArbiter& g_CommArbiter = g_CommArbiterStatic.object;

namespace {

const std::string kSource = "CCommArbiter";

void Trace(int32_t level, const std::string& text) {
    g_Log.Log(level, kSource, text);
}

// The upper bound is exclusive: 127 passes and 128 does not. Callers test this before they cast
// the number to an index, since a negative number would turn into a huge one.
bool PortInRange(int32_t comPort) {
    return comPort >= 0 && comPort < CCommArbiter::kPortCount;
}

bool KindInRange(int32_t kind) {
    return kind >= 0 && kind < CCommArbiter::kUsbKindCount;
}

std::string KindOutOfRange(int32_t kind) {
    return "USB device kind out of range (0 to 15): " + NumToString(kind);
}

std::string PortOutOfRange(int32_t comPort) {
    return "COM port number out of range (0 to 127): " + NumToString(comPort);
}

// The level is tested first so that the number and hex strings are not built when nobody will read
// them.
void TraceSerialDetails(int32_t deviceType, int32_t comPort, uint8_t startChar, uint8_t stopChar) {
    if (!g_Log.IsEnabled(loglevel::kDetail)) {
        return;
    }
    Trace(loglevel::kDetail, "    | DeviceType:         " + NumToString(deviceType));
    Trace(loglevel::kDetail, "    | ComPort:            " + NumToString(comPort));
    Trace(loglevel::kDetail, "    | StartChar,StopChar: 0x" +
                                 DataToHex(std::string(1, static_cast<char>(startChar))) + ",0x" +
                                 DataToHex(std::string(1, static_cast<char>(stopChar))));
}

}  // namespace

// Hands what a socket receives to the channel's first user.
class CCommArbiter::SinkGate final : public CSocket::CSocketData {
  public:
    // Runs while the SocketChannel that contains the gate is still being constructed, so it may
    // only store the references and not use the channel.
    SinkGate(CCommArbiter& arbiter, SocketChannel& channel)
        : arbiter_(arbiter), channel_(channel) {}
    void OnClientData(const std::string& data) override;
    void OnServerData(const std::string& data) override;

  private:
    CCommArbiter& arbiter_;
    SocketChannel& channel_;
};

// State of one socket that several users share. The user list is changed with both lock and
// m_CallLock held, so holding either one is enough to read it. When both are needed, lock is taken
// first.
struct CCommArbiter::SocketChannel {
    SocketChannel(CCommArbiter& arbiter, bool server, const char* channelName,
                  const char* socketName)
        : isServer(server), name(channelName), socketKind(socketName), gate(arbiter, *this) {}
    const bool isServer;
    const std::string name;        // "ReportChannel" / "ServiceChannel"
    const std::string socketKind;  // "Client" / "Server"
    std::mutex lock;               // guards socket, open, retired; held while writing
    std::unique_ptr<CSocket> socket;
    bool open = false;
    // One entry per open, so a sink that opened the channel twice stands here twice and has to
    // close it twice. The entry at the front receives the data.
    std::vector<CSocketData*> users;                // changed under lock and m_CallLock
    // A socket cannot be destroyed on its own thread while that thread is still inside a sink
    // call. It waits here until a later OpenChannel on another thread, or the destructor, takes
    // it.
    std::vector<std::unique_ptr<CSocket>> retired;  // closed from inside a sink call
    SinkGate gate;
    // A default id means that no sink call is running. It is atomic because DisposeSocket compares
    // it without holding a lock.
    std::atomic<std::thread::id> sinkCallThread{};  // the thread inside a sink call
};

// ---------------------------------------------------------------- construction

CCommArbiter::CCommArbiter()
    : m_ServiceChannel(std::make_unique<SocketChannel>(*this, true, "ServiceChannel", "Server")),
      m_ReportChannel(std::make_unique<SocketChannel>(*this, false, "ReportChannel", "Client")) {
    Trace(loglevel::kFlow, ">>> CCommArbiter");
    // The gates are static functions that get only a Port or UsbSlot as context, so each entry
    // needs the way back to its arbiter before a channel can be opened on it.
    for (int32_t n = 0; n < kPortCount; ++n) {
        m_Ports[static_cast<std::size_t>(n)].arbiter = this;
        m_Ports[static_cast<std::size_t>(n)].number = n;
    }
    for (int32_t k = 0; k < kUsbKindCount; ++k) {
        m_UsbSlots[static_cast<std::size_t>(k)].arbiter = this;
        m_UsbSlots[static_cast<std::size_t>(k)].kind = k;
    }
    Trace(loglevel::kFlow, "Exit CCommArbiter");
}

// Takes each channel out under its lock and closes it with the lock released, devices first and
// sockets last. Closing waits for a reader thread, and that thread may itself be on its way into a
// gate.
CCommArbiter::~CCommArbiter() {
    Trace(loglevel::kFlow, ">>> ~CCommArbiter");
    Trace(loglevel::kDetail, "    | Cleaning up CommDevices...");
    for (Port& port : m_Ports) {
        std::unique_ptr<CSerialComm> channel;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            channel = std::move(port.channel);
            if (channel) {
                // Paired with the decrement in FinishClosing, which does nothing for a null
                // channel; hence the count goes up only when there is a channel.
                ++port.closing;
            }
        }
        FinishClosing(std::move(channel), port);
    }
    Trace(loglevel::kDetail, "    | Cleaning up UsbDevices...");
    for (UsbSlot& slot : m_UsbSlots) {
        std::unique_ptr<CIbmUsbComm> channel;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            channel = std::move(slot.channel);
            if (channel) {
                ++slot.closing;
            }
        }
        FinishClosing(std::move(channel), slot);
    }
    for (SocketChannel* channel : {m_ReportChannel.get(), m_ServiceChannel.get()}) {
        std::unique_ptr<CSocket> socket;
        std::vector<std::unique_ptr<CSocket>> retired;
        {
            // The channel's lock comes before m_CallLock, as in OpenChannel and CloseChannel. With
            // the user list emptied, ForwardSocketData drops whatever still arrives while the
            // socket closes.
            std::lock_guard<std::mutex> guard(channel->lock);
            socket = std::move(channel->socket);
            channel->open = false;
            retired.swap(channel->retired);
            std::lock_guard<std::mutex> calls(m_CallLock);
            channel->users.clear();
        }
        if (socket) {
            socket->Close();
        }
    }
}

// ---------------------------------------------------------------- gates

int32_t CCommArbiter::CallOutside(std::unique_lock<std::mutex>& lock, void* owner,
                                  DeviceHandler handler, std::string frame, int32_t flag) {
    // The caller holds m_CallLock through the lock argument. With no handler the lock stays held
    // and the caller's unique_lock releases it.
    if (handler == nullptr) {
        return 0;
    }
    // The call is noted before the lock is released. ForgetOwner therefore either removes the
    // registration before a gate finds it, or sees this entry and waits; there is no moment in
    // between when the call is invisible.
    m_InFlight.push_back({owner, std::this_thread::get_id()});
    lock.unlock();
    // A destructor ends the call, so the entry is also removed when the handler throws. Otherwise
    // ForgetOwner would wait for this owner without end.
    struct End {
        CCommArbiter* arbiter;
        const void* target;
        ~End() { arbiter->EndCall(target); }
    } end{this, owner};
    return handler(owner, std::move(frame), flag);
}

// Removes one entry for this target and thread. If a handler is entered again on the same thread
// there are two equal entries, and each end takes away one, so the target counts as busy until the
// outermost call returns.
void CCommArbiter::EndCall(const void* target) {
    {
        std::lock_guard<std::mutex> guard(m_CallLock);
        const auto me = std::this_thread::get_id();
        const auto it = std::find_if(m_InFlight.begin(), m_InFlight.end(), [&](const InFlight& c) {
            return c.target == target && c.thread == me;
        });
        if (it != m_InFlight.end()) {
            m_InFlight.erase(it);
        }
    }
    // Waiters may be waiting for different owners, so all are woken and each checks its own
    // condition.
    m_CallDone.notify_all();
}

// Finds the owner of a complete frame by its first and last byte. When several registrations share
// a pair, the earliest in the list gets the frame, and the next one takes over once that one is
// removed.
int32_t CCommArbiter::FrameGate(void* context, std::string frame, int32_t flag) {
    Port& port = *static_cast<Port*>(context);
    CCommArbiter& self = *port.arbiter;
    if (frame.size() < 2) {
        return 0;  // a frame always holds its start and its stop character
    }
    // The bytes are compared as unsigned. Where char is signed, a character such as 0x80 would
    // otherwise be negative and never equal the registered value.
    const auto start = static_cast<uint8_t>(frame.front());
    const auto stop = static_cast<uint8_t>(frame.back());
    std::unique_lock<std::mutex> lock(self.m_CallLock);
    for (const LiveRegistration& r : port.live) {
        if (r.startChar == start && r.stopChar == stop) {
            // Owner and handler are passed by value before CallOutside unlocks, because the list
            // may change from then on and r may no longer refer to an entry.
            return self.CallOutside(lock, r.owner, r.handler, std::move(frame), flag);
        }
    }
    return 0;
}

// Used for what the channel itself reports, which is not matched by start and stop characters. It
// goes to one receiver, the first registration on the port that has a handler, and is dropped with
// a result of 0 if there is none.
int32_t CCommArbiter::NoticeGate(void* context, std::string frame, int32_t flag) {
    Port& port = *static_cast<Port*>(context);
    CCommArbiter& self = *port.arbiter;
    std::unique_lock<std::mutex> lock(self.m_CallLock);
    for (const LiveRegistration& r : port.live) {
        if (r.handler != nullptr) {
            return self.CallOutside(lock, r.owner, r.handler, std::move(frame), flag);
        }
    }
    return 0;
}

int32_t CCommArbiter::UsbGate(void* context, std::string frame, int32_t flag) {
    UsbSlot& slot = *static_cast<UsbSlot*>(context);
    CCommArbiter& self = *slot.arbiter;
    // The live flag, owner and handler are changed together under this lock, so the gate sees
    // either a complete target or none.
    std::unique_lock<std::mutex> lock(self.m_CallLock);
    if (!slot.live) {
        return 0;
    }
    return self.CallOutside(lock, slot.owner, slot.handler, std::move(frame), flag);
}

void CCommArbiter::SinkGate::OnClientData(const std::string& data) {
    arbiter_.ForwardSocketData(channel_, data, false);
}

void CCommArbiter::SinkGate::OnServerData(const std::string& data) {
    arbiter_.ForwardSocketData(channel_, data, true);
}

// Passes received data to the user at the front of the list only; data that arrives while there
// are no users is dropped. The sink runs without m_CallLock, so it may open, close or forget a
// channel from inside the call.
void CCommArbiter::ForwardSocketData(SocketChannel& channel, const std::string& data, bool server) {
    CSocketData* user = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_CallLock);
        if (channel.users.empty()) {
            return;
        }
        user = channel.users.front();
        // Noted under the same lock as the lookup, so that ForgetOwner can wait for a sink that is
        // being called.
        m_InFlight.push_back({user, std::this_thread::get_id()});
    }
    struct End {
        CCommArbiter* arbiter;
        SocketChannel& channel;
        const void* target;
        // The thread mark is cleared before the call is ended, also when the sink throws. A mark
        // left standing would make a later close on this thread look like one from inside a sink
        // call.
        ~End() {
            channel.sinkCallThread.store(std::thread::id());
            arbiter->EndCall(target);
        }
    } end{this, channel, user};
    // Lets DisposeSocket and OpenChannel recognise that they run on the socket's own thread, where
    // the socket must not be destroyed.
    channel.sinkCallThread.store(std::this_thread::get_id());
    if (server) {
        user->OnServerData(data);
    } else {
        user->OnClientData(data);
    }
}

// ---------------------------------------------------------------- writes

CCommArbiter::WriteDone::~WriteDone() {
    {
        // The count is lowered under m_Lock because WaitForWriters tests it under that lock; a
        // change between its test and its sleep would otherwise go unnoticed.
        std::lock_guard<std::mutex> guard(arbiter.m_Lock);
        --writers;
    }
    // One condition serves the ports and the USB slots, so every waiter is woken and tests its own
    // count again.
    arbiter.m_WritesDone.notify_all();
}

// Takes the count by reference so that each wake-up reads its present value. The caller must not
// hold m_Lock: it is taken here, and WriteDone needs it to lower the count.
void CCommArbiter::WaitForWriters(const int& writers) {
    // The channel is out of the table, so no new write starts on it; those
    // under way end at once (StopWriting) or within their time limit.
    std::unique_lock<std::mutex> lock(m_Lock);
    m_WritesDone.wait(lock, [&] { return writers == 0; });
}

// ---------------------------------------------------------------- serial devices

void CCommArbiter::AddSerialDevice(int32_t deviceType, int32_t comPort, uint8_t startChar,
                                   uint8_t stopChar, void* owner, DeviceHandler handler) {
    // The last argument asks for a record, so that EnableDevicesComm can restore the registration
    // later. EnableDevicesComm itself passes false, as its records already exist.
    AddSerial({deviceType, comPort, startChar, stopChar, owner, handler}, true);
}

void CCommArbiter::RemoveSerialDevice(int32_t deviceType, int32_t comPort, uint8_t startChar,
                                      uint8_t stopChar) {
    RemoveSerial(deviceType, comPort, startChar, stopChar, true);
}

// The wait lets go of m_Lock, so whatever the caller read about the port before this call has to
// be read again afterwards.
void CCommArbiter::WaitUntilSettledLocked(std::unique_lock<std::mutex>& lock, Port& port) {
    // A port whose channel is still being destroyed cannot be opened again
    // yet (it is opened exclusively); one being opened is waited for, so that
    // it gets one channel.
    m_PortSettled.wait(lock, [&] { return port.closing == 0 && !port.opening; });
}

// Entered with m_Lock held and left with it held, also when it throws, but the lock may be
// released in between. On a normal return port.channel is set. If two threads register on a closed
// port, the first opens it; the second waits for opening to clear, finds the channel and returns.
void CCommArbiter::OpenPortLocked(std::unique_lock<std::mutex>& lock, Port& port) {
    WaitUntilSettledLocked(lock, port);
    if (port.channel) {
        return;
    }
    // A new channel starts with an empty buffer: what was left of a frame
    // when the port closed belongs to a frame that will never be completed.
    if (const std::size_t stale = port.router.DiscardBuffered(); stale > 0) {
        Trace(loglevel::kDetail,
              "    | Discarded " + NumToString(stale) + " bytes left from the port's last channel");
    }
    // Opening takes time (a pause for the device, on a USB virtual port a
    // write with a limit of a second), so it runs outside the lock: other
    // ports' ACKs and the remote commands go on meanwhile. The port counts
    // as opening until the channel is published.
    port.opening = true;
    lock.unlock();
    std::unique_ptr<CSerialComm> channel;
    std::string failure;
    // The failure is kept as text instead of leaving at once, because the opening flag must first
    // be cleared under the lock. If it stayed set, later users of the port would wait forever.
    try {
        channel =
            std::make_unique<CSerialComm>(ComPortPath(port.number), &port,
                                          &CCommArbiter::NoticeGate, &port.router, &DataCallback);
    } catch (const BelvaError& error) {
        failure = error.what();
    }
    lock.lock();
    port.opening = false;
    // The waiters are woken while the lock is still held, so they can test the port only after the
    // channel has been published below, or after the failure has been thrown and the lock
    // released.
    m_PortSettled.notify_all();
    if (!channel) {
        throw BelvaError(failure);
    }
    port.channel = std::move(channel);
}

// Opens the port if needed and then registers the device on it. The order matters: if opening
// throws, neither a record nor a live registration is left behind. Unlike RemoveSerial, which only
// logs a warning, a bad port number throws here.
void CCommArbiter::AddSerial(const SerialRegistration& r, bool record) {
    Trace(loglevel::kFlow, ">>> AddSerialDevice");
    TraceSerialDetails(r.deviceType, r.comPort, r.startChar, r.stopChar);
    if (!PortInRange(r.comPort)) {
        throw SerialCommError(PortOutOfRange(r.comPort));
    }
    std::unique_lock<std::mutex> lock(m_Lock);
    OpenPortLocked(lock, m_Ports[static_cast<std::size_t>(r.comPort)]);
    AddSerialLocked(r, record);
    lock.unlock();
    Trace(loglevel::kFlow, "<<< AddSerialDevice");
}

// Expects m_Lock to be held, the port number to be checked and the port to be open. The same pair
// may be registered more than once; the new entry then goes behind the older one and gets frames
// only after that one is gone.
void CCommArbiter::AddSerialLocked(const SerialRegistration& r, bool record) {
    Port& port = m_Ports[static_cast<std::size_t>(r.comPort)];
    if (record) {
        StoreSerialRecordLocked(r);
    }
    bool pairIsNew = true;
    {
        // The gates read the list under m_CallLock alone, so a change needs that lock as well as
        // m_Lock. Under m_Lock alone the list can still be read.
        std::lock_guard<std::mutex> calls(m_CallLock);
        for (const LiveRegistration& live : port.live) {
            if (live.startChar == r.startChar && live.stopChar == r.stopChar) {
                pairIsNew = false;
            }
        }
        port.live.push_back({r.deviceType, r.startChar, r.stopChar, r.owner, r.handler});
    }
    // The router knows each pair once; the frame gate picks its current owner.
    if (pairIsNew) {
        // The live entry was added above, so the first frame the router reports for this pair
        // already finds its owner.
        port.router.AddDevice(r.startChar, r.stopChar, &port, &CCommArbiter::FrameGate);
    }
}

// Removes one registration and, if it was the last on the port, hands the channel to the caller.
// The caller must release m_Lock and then pass the result to FinishClosing, or the closing count
// stays up. If two registrations share 0x02/0x03, removing one leaves the pair in the router and
// the port open; removing the second drops both.
std::unique_ptr<CSerialComm> CCommArbiter::RemoveLiveLocked(Port& port, std::size_t index) {
    // A copy, because erasing the entry would leave a reference pointing at another registration
    // or past the end.
    const LiveRegistration gone = port.live[index];
    bool pairRemains = false;
    {
        std::lock_guard<std::mutex> calls(m_CallLock);
        port.live.erase(port.live.begin() + static_cast<std::ptrdiff_t>(index));
        for (const LiveRegistration& live : port.live) {
            if (live.startChar == gone.startChar && live.stopChar == gone.stopChar) {
                pairRemains = true;
            }
        }
    }
    if (!pairRemains) {
        port.router.RemoveDevice(gone.startChar, gone.stopChar);
    }
    std::unique_ptr<CSerialComm> closing;
    if (port.live.empty() && port.channel) {
        closing = std::move(port.channel);
        // Counted in the same locked step that takes the channel out, so no thread can see the
        // port as free while the device is still open.
        ++port.closing;
    }
    return closing;
}

// Must be called without m_Lock, which it takes itself. The order is fixed: end the writes, wait
// until no thread uses the channel pointer, destroy the channel, and only then let the port be
// opened again. A null channel means there was nothing to close, and no count was raised for it.
void CCommArbiter::FinishClosing(std::unique_ptr<CSerialComm> channel, Port& port) {
    if (!channel) {
        return;
    }
    Trace(loglevel::kDetail,
          "    | About to delete CommDevices[" + NumToString(port.number) + "].Comm");
    channel->StopWriting();  // a write under way ends now
    WaitForWriters(port.writers);
    channel.reset();  // waits (briefly) for the reader; no lock is held
    Trace(loglevel::kDetail,
          "    | About to set CommDevices[" + NumToString(port.number) + "].Comm = NULL");
    {
        // Lowered only after the device has been released, since OpenPortLocked takes a zero count
        // as leave to open the port again.
        std::lock_guard<std::mutex> guard(m_Lock);
        --port.closing;
    }
    m_PortSettled.notify_all();
}

// Removes the first registration that matches type and both characters; the owner is not compared.
// An unknown registration changes nothing.
void CCommArbiter::RemoveSerial(int32_t deviceType, int32_t comPort, uint8_t startChar,
                                uint8_t stopChar, bool record) {
    Trace(loglevel::kFlow, ">>> RemoveSerialDevice");
    TraceSerialDetails(deviceType, comPort, startChar, stopChar);
    if (!PortInRange(comPort)) {
        Trace(loglevel::kWarning, "Warning: RemoveSerialDevice: " + PortOutOfRange(comPort));
        return;
    }
    Port& port = m_Ports[static_cast<std::size_t>(comPort)];
    std::unique_ptr<CSerialComm> closing;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (std::size_t i = 0; i < port.live.size(); ++i) {
            const LiveRegistration& live = port.live[i];
            if (live.deviceType == deviceType && live.startChar == startChar &&
                live.stopChar == stopChar) {
                closing = RemoveLiveLocked(port, i);
                // The loop has to stop here: the erase has shifted the list, and live no longer
                // refers to the entry that matched.
                break;
            }
        }
        if (record) {
            // Done whether or not a live registration was found. While the devices are disabled
            // only the record exists, and leaving it would bring the device back at the next
            // enable.
            FreeSerialRecordLocked(deviceType, comPort, startChar, stopChar);
        }
    }
    // Outside the block above, so m_Lock is already released while the channel is waited for and
    // destroyed.
    FinishClosing(std::move(closing), port);
    Trace(loglevel::kFlow, "<<< RemoveSerialDevice");
}

// Writes to the port's channel without holding m_Lock during the write, so a slow device does not
// hold up the others. If the port has no channel the data is dropped, and errors from the device
// are logged instead of reaching the caller.
void CCommArbiter::WriteData(int32_t comPort, const std::string& data) {
    Trace(loglevel::kFlow, ">>> WriteData");
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail,
              "    | ComPort: " + NumToString(comPort) + " Write: " + DataToAsc(data));
    }
    if (!PortInRange(comPort)) {
        Trace(loglevel::kWarning, "Warning: WriteData: " + PortOutOfRange(comPort));
        return;
    }
    Port& port = m_Ports[static_cast<std::size_t>(comPort)];
    CSerialComm* channel = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        channel = port.channel.get();
        if (channel != nullptr) {
            ++port.writers;  // the channel stays until this write is done
        }
    }
    if (channel != nullptr) {
        // Lowers the writer count when this block is left, however it is left. A count left
        // standing would block FinishClosing for this port.
        const WriteDone done{*this, port.writers};
        try {
            channel->WriteString(data);
        } catch (const BelvaError& error) {
            Trace(loglevel::kError, std::string("Error: WriteData") + error.what());
        }
    }
    Trace(loglevel::kFlow, "<<< WriteData");
}

// Returns 1 or 0 for an open port, and -1 when the number is out of range or the port has no
// channel. The lock is held during the query, so the channel cannot be taken out meanwhile.
int32_t CCommArbiter::IsUsbComPort(int32_t comPort) {
    if (!PortInRange(comPort)) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    const CSerialComm* channel = m_Ports[static_cast<std::size_t>(comPort)].channel.get();
    if (channel == nullptr) {
        return -1;
    }
    return channel->IsUsbPort() ? 1 : 0;
}

// A fixed answer per kind that does not depend on the ports actually open; kinds other than 0 to 3
// give -1.
int32_t CCommArbiter::GetMaxPortNumber(int32_t kind) const {
    switch (kind) {
        case 0:
        case 1:
            return 128;
        case 2:
        case 3:
            return 127;
        default:
            return -1;
    }
}

// Takes the first free slot, so the order of the records need not be the order of registration.
// With slots 0, 1 and 2 in use and 1 freed, the next registration goes into 1 and is restored
// before the one in 2. This decides who gets the frames if both share a pair.
void CCommArbiter::StoreSerialRecordLocked(const SerialRegistration& r) {
    for (SerialRecord& slot : m_SerialRecords) {
        if (!slot.inUse) {
            slot.inUse = true;
            slot.registration = r;
            ++m_SerialRecordCount;
            return;
        }
    }
    // All slots in use: the registration takes effect but is not restored.
}

// Tells whether a slot still holds the registration read earlier, after the lock was let go in
// between. Owner and handler are compared too, because the slot may have been freed and filled
// again for the same port and characters.
bool CCommArbiter::SameSerialRecordLocked(std::size_t index, const SerialRegistration& r) const {
    const SerialRecord& rec = m_SerialRecords[index];
    const SerialRegistration& now = rec.registration;
    return rec.inUse && now.deviceType == r.deviceType && now.comPort == r.comPort &&
           now.startChar == r.startChar && now.stopChar == r.stopChar && now.owner == r.owner &&
           now.handler == r.handler;
}

// Clears one matching record, so equal registrations are freed one by one. The count changes only
// when a record was found.
void CCommArbiter::FreeSerialRecordLocked(int32_t deviceType, int32_t comPort, uint8_t startChar,
                                          uint8_t stopChar) {
    for (SerialRecord& slot : m_SerialRecords) {
        const SerialRegistration& r = slot.registration;
        if (slot.inUse && r.deviceType == deviceType && r.comPort == comPort &&
            r.startChar == startChar && r.stopChar == stopChar) {
            slot = SerialRecord{};
            --m_SerialRecordCount;
            return;
        }
    }
}

// ---------------------------------------------------------------- USB devices

void CCommArbiter::AddIbmUsbDevice(int32_t kind, const std::string& modelNumber,
                                   std::shared_ptr<const CUsbDeviceRule> rule, void* owner,
                                   DeviceHandler handler) {
    // The rule is shared and stays in the record, so the device can be looked for again when
    // EnableDevicesComm restores it.
    AddUsb({kind, modelNumber, std::move(rule), owner, handler}, true);
}

void CCommArbiter::RemoveIbmUsbDevice(int32_t kind) {
    RemoveUsb(kind, true);
}

void CCommArbiter::AddUsb(const UsbRegistration& r, bool record) {
    Trace(loglevel::kFlow, ">>> AddIbmUsbDevice");
    Trace(loglevel::kDetail, "    | DeviceType:  " + NumToString(r.kind));
    Trace(loglevel::kDetail, "    | ModelNumber: " + r.modelNumber);
    if (!KindInRange(r.kind)) {
        throw CommArbiterError(KindOutOfRange(r.kind));
    }
    // Checked before the lock is taken and before the slot is touched, so a refused call leaves no
    // trace in the tables.
    if (!r.rule) {
        throw CommArbiterError("No rule to find the USB device by.");
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        AddUsbLocked(r, record);
    }
    Trace(loglevel::kFlow, "<<< AddIbmUsbDevice");
}

// Expects m_Lock to be held and the kind and rule to be checked. A kind has one channel and one
// owner, so a second registration throws, whereas a serial port can be shared.
void CCommArbiter::AddUsbLocked(const UsbRegistration& r, bool record) {
    UsbSlot& slot = m_UsbSlots[static_cast<std::size_t>(r.kind)];
    if (slot.channel) {
        throw CommArbiterError("Device already in use.");
    }
    // The target exists before the reader starts, so its first report is not lost.
    {
        std::lock_guard<std::mutex> calls(m_CallLock);
        slot.live = true;
        slot.owner = r.owner;
        slot.handler = r.handler;
    }
    try {
        slot.channel = std::make_unique<CIbmUsbComm>(r.kind, r.modelNumber, r.rule, &slot,
                                                     &CCommArbiter::UsbGate);
    } catch (const BelvaError& error) {
        // The target was set before the open, so it is taken back here; the slot ends up as it was
        // without a device, and nothing is recorded.
        std::lock_guard<std::mutex> calls(m_CallLock);
        slot.live = false;
        slot.owner = nullptr;
        slot.handler = nullptr;
        throw BelvaError(error.what());
    }
    // Recorded only after the device has opened. As with serial devices, the registration still
    // takes effect when no slot is free but is then not restored.
    if (record) {
        for (UsbRecord& rec : m_UsbRecords) {
            if (!rec.inUse) {
                rec.inUse = true;
                rec.registration = r;
                ++m_UsbRecordCount;
                break;
            }
        }
    }
}

// Takes the channel and its target out in one locked step, then closes the channel with the lock
// released. With record false the record stays, which lets EnableDevicesComm open the device again
// later.
void CCommArbiter::RemoveUsb(int32_t kind, bool record) {
    Trace(loglevel::kFlow, ">>> RemoveIbmUsbDevice");
    Trace(loglevel::kDetail, "    | DeviceType: " + NumToString(kind));
    if (!KindInRange(kind)) {
        Trace(loglevel::kWarning, "Warning: RemoveIbmUsbDevice: " + KindOutOfRange(kind));
        return;
    }
    UsbSlot& slot = m_UsbSlots[static_cast<std::size_t>(kind)];
    std::unique_ptr<CIbmUsbComm> closing;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        closing = std::move(slot.channel);
        if (closing) {
            ++slot.closing;
        }
        {
            // Once the target is cleared, UsbGate drops reports that the reader still delivers
            // while the channel is closing.
            std::lock_guard<std::mutex> calls(m_CallLock);
            slot.live = false;
            slot.owner = nullptr;
            slot.handler = nullptr;
        }
        if (record) {
            for (UsbRecord& rec : m_UsbRecords) {
                if (rec.inUse && rec.registration.kind == kind) {
                    rec = UsbRecord{};
                    --m_UsbRecordCount;
                    break;
                }
            }
        }
    }
    FinishClosing(std::move(closing), slot);
    Trace(loglevel::kFlow, "<<< RemoveIbmUsbDevice");
}

// Same order as for a serial channel, and again to be called without m_Lock. Nobody is notified at
// the end, because the wait for a settled port looks at serial ports only; the count is read by
// HasOpenChannelsLocked.
void CCommArbiter::FinishClosing(std::unique_ptr<CIbmUsbComm> channel, UsbSlot& slot) {
    if (!channel) {
        return;
    }
    channel->StopWriting();
    WaitForWriters(slot.writers);
    channel.reset();  // waits (briefly) for the reader; no lock is held
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        --slot.closing;
    }
}

void CCommArbiter::WriteUsbData(int32_t kind, const std::string& data) {
    Trace(loglevel::kFlow, ">>> WriteUsbData");
    Trace(loglevel::kDetail, "    | DeviceType: " + NumToString(kind));
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail, "    | Write:      " + DataToAsc(data));
    }
    if (!KindInRange(kind)) {
        Trace(loglevel::kWarning, "Warning: WriteUsbData: " + KindOutOfRange(kind));
        return;
    }
    UsbSlot& slot = m_UsbSlots[static_cast<std::size_t>(kind)];
    CIbmUsbComm* channel = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        channel = slot.channel.get();
        if (channel != nullptr) {
            // Raised under the same lock as the lookup. FinishClosing then waits for this write
            // before it destroys the channel, so the plain pointer stays valid after the lock is
            // released.
            ++slot.writers;
        }
    }
    if (channel != nullptr) {
        const WriteDone done{*this, slot.writers};
        try {
            channel->WriteString(data);
        } catch (const BelvaError& error) {
            Trace(loglevel::kError, std::string("Error: WriteUsbData") + error.what());
        }
    }
    Trace(loglevel::kFlow, "<<< WriteUsbData");
}

// ---------------------------------------------------------------- all channels

bool CCommArbiter::HasOpenChannelsLocked() const {
    // Expects m_Lock to be held. Ports being opened or closed count as open although their channel
    // pointer is null: a port whose channel was moved out with closing at 1 still gives true.
    for (const Port& port : m_Ports) {
        if (port.channel || port.closing > 0 || port.opening) {
            return true;
        }
    }
    for (const UsbSlot& slot : m_UsbSlots) {
        if (slot.channel || slot.closing > 0) {
            return true;
        }
    }
    return false;
}

bool CCommArbiter::HasOpenChannels() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return HasOpenChannelsLocked();
}

// Closes the devices for a while and brings them back from their records. Closing passes record as
// false, so the records survive and a later call with true can restore them. m_EnableLock lets one
// such call run at a time, so an enable cannot mix with a disable that is half done.
void CCommArbiter::EnableDevicesComm(bool enable) {
    std::lock_guard<std::mutex> one(m_EnableLock);
    Trace(loglevel::kFlow, ">>> EnableDevicesComm");
    try {
        if (enable) {
            if (HasOpenChannels()) {
                Trace(loglevel::kDetail, "    | Not found Comm Devices or they are already open");
            } else {
                Trace(loglevel::kDetail, "    | Opening Comm Devices...");
                // Each record is read again under the lock just before it is
                // restored, so a record its owner freed meanwhile (a
                // registration removed, an owner forgotten) is never revived.
                for (std::size_t i = 0; i < m_SerialRecords.size(); ++i) {
                    std::unique_lock<std::mutex> lock(m_Lock);
                    if (!m_SerialRecords[i].inUse) {
                        continue;
                    }
                    // A copy, because the lock is let go while the port opens and the slot may be
                    // freed or filled again in that time.
                    const SerialRegistration r = m_SerialRecords[i].registration;
                    Port& port = m_Ports[static_cast<std::size_t>(r.comPort)];
                    Trace(loglevel::kFlow, ">>> AddSerialDevice");
                    TraceSerialDetails(r.deviceType, r.comPort, r.startChar, r.stopChar);
                    OpenPortLocked(lock, port);  // the lock is let go while the port opens
                    if (!SameSerialRecordLocked(i, r)) {
                        // Freed (or replaced) while the port opened: not revived,
                        // and a port opened for it alone is closed again.
                        std::unique_ptr<CSerialComm> unused;
                        // Another owner may have registered on the port while the lock was
                        // released. The channel is taken away only if no one uses it.
                        if (port.live.empty() && port.channel) {
                            unused = std::move(port.channel);
                            ++port.closing;
                        }
                        lock.unlock();
                        FinishClosing(std::move(unused), port);
                        continue;
                    }
                    // The registration comes from a record, so it must not be stored again; each
                    // disable and enable would otherwise add a duplicate.
                    AddSerialLocked(r, false);
                    lock.unlock();
                    Trace(loglevel::kFlow, "<<< AddSerialDevice");
                }
                Trace(loglevel::kDetail, "    | Opening Usb Devices...");
                for (std::size_t i = 0; i < m_UsbRecords.size(); ++i) {
                    std::unique_lock<std::mutex> lock(m_Lock);
                    if (!m_UsbRecords[i].inUse) {
                        continue;
                    }
                    const UsbRegistration r = m_UsbRecords[i].registration;
                    Trace(loglevel::kFlow, ">>> AddIbmUsbDevice");
                    Trace(loglevel::kDetail, "    | DeviceType:  " + NumToString(r.kind));
                    Trace(loglevel::kDetail, "    | ModelNumber: " + r.modelNumber);
                    AddUsbLocked(r, false);
                    lock.unlock();
                    Trace(loglevel::kFlow, "<<< AddIbmUsbDevice");
                }
            }
        } else {
            {
                // A port being opened by its owner meanwhile is closed with the
                // rest: its registration is recorded once it is open.
                std::unique_lock<std::mutex> lock(m_Lock);
                m_PortSettled.wait(lock, [&] {
                    return std::none_of(m_Ports.begin(), m_Ports.end(),
                                        [](const Port& port) { return port.opening; });
                });
            }
            if (!HasOpenChannels()) {
                Trace(loglevel::kDetail, "    | Not found Comm Devices or they are already closed");
            } else {
                Trace(loglevel::kDetail, "    | Closing Comm Devices...");
                // Works on a copy of the records, since RemoveSerial takes m_Lock itself and the
                // lock cannot be held across the loop.
                for (const SerialRegistration& r : SerialRegistrations()) {
                    RemoveSerial(r.deviceType, r.comPort, r.startChar, r.stopChar, false);
                }
                Trace(loglevel::kDetail, "    | Closing Usb Devices...");
                for (const UsbRegistration& r : UsbRegistrations()) {
                    RemoveUsb(r.kind, false);
                }
            }
        }
    } catch (const BelvaError& error) {
        // An error ends the run at the device that caused it and goes to the log, not to the
        // caller. What was opened or closed before it stays as it is.
        g_Log.Log(loglevel::kError, "CScanner",
                  std::string("Error: EnableDevicesComm: ") + error.what());
    }
    Trace(loglevel::kFlow, "<<< EnableDevicesComm");
}

// ---------------------------------------------------------------- Vigilix channels

void CCommArbiter::OpenVGXReportChannel(const std::string& host, const std::string& port,
                                        CSocketData* sink) {
    OpenChannel(*m_ReportChannel, host, port, sink);
}

void CCommArbiter::CloseVGXReportChannel(const CSocketData* sink) {
    // False ends a single use, the counterpart of one open; ForgetOwner passes true to end all
    // uses of a sink.
    CloseChannel(*m_ReportChannel, sink, false);
}

void CCommArbiter::SendVGXReportChannel(const std::string& text) {
    SendChannel(*m_ReportChannel, text);
}

void CCommArbiter::OpenVGXServiceChannel(const std::string& host, const std::string& port,
                                         CSocketData* sink) {
    OpenChannel(*m_ServiceChannel, host, port, sink);
}

void CCommArbiter::CloseVGXServiceChannel(const CSocketData* sink) {
    CloseChannel(*m_ServiceChannel, sink, false);
}

void CCommArbiter::SendVGXServiceChannel(const std::string& text) {
    SendChannel(*m_ServiceChannel, text);
}

void CCommArbiter::OpenChannel(SocketChannel& channel, const std::string& host,
                               const std::string& port, CSocketData* sink) {
    Trace(loglevel::kFlow, ">>> OpenVGX" + channel.name);
    std::vector<std::unique_ptr<CSocket>> retired;
    {
        std::lock_guard<std::mutex> guard(channel.lock);
        // Sockets closed from inside their own sink call are destroyed here,
        // on a thread that is not theirs.
        if (channel.sinkCallThread.load() != std::this_thread::get_id()) {
            retired.swap(channel.retired);
        }
        {
            // The user is entered before the socket is created, so the first data received already
            // finds a receiver. It also stays entered if the socket cannot be created, and so
            // needs its close in either case.
            std::lock_guard<std::mutex> calls(m_CallLock);
            channel.users.push_back(sink);
        }
        // All users share one socket. Host and port count only for the call that creates it, and
        // later callers join the existing connection. After a failed attempt open is still false,
        // so the next call tries again.
        if (!channel.open) {
            try {
                channel.socket =
                    std::make_unique<CSocket>(host, port, channel.isServer, &channel.gate);
                channel.open = true;
            } catch (const BelvaError& error) {
                Trace(loglevel::kError,
                      "Error: OpenVGX" + channel.name + ": " + std::string(error.what()));
            }
        }
    }
    // The sockets are destroyed only now that the channel's lock has been released.
    retired.clear();
    Trace(loglevel::kFlow, "<<< OpenVGX" + channel.name);
}

// Ends one use or all uses of a sink and closes the socket when no user is left. With users A, A
// and B, a single close of A leaves A and B; a close of all its uses leaves B, and the socket
// stays open.
void CCommArbiter::CloseChannel(SocketChannel& channel, const CSocketData* sink, bool allUses) {
    Trace(loglevel::kFlow, ">>> CloseVGX" + channel.name);
    std::unique_ptr<CSocket> closing;
    {
        std::lock_guard<std::mutex> guard(channel.lock);
        {
            std::lock_guard<std::mutex> calls(m_CallLock);
            auto& users = channel.users;
            if (allUses) {
                users.erase(std::remove(users.begin(), users.end(), sink), users.end());
            } else if (auto it = std::find(users.begin(), users.end(), sink); it != users.end()) {
                users.erase(it);
            }
        }
        if (channel.users.empty()) {
            Trace(loglevel::kDetail, "    | Closing Socket " + channel.socketKind + "...");
            // Moved out under the lock, so SendChannel can no longer reach the socket. It is null
            // if the channel was not open, and DisposeSocket then does nothing.
            closing = std::move(channel.socket);
            channel.open = false;
        } else {
            Trace(loglevel::kDetail, "    | Cannot close Socket " + channel.socketKind +
                                         " while it is used by another device");
        }
    }
    DisposeSocket(channel, std::move(closing));
    Trace(loglevel::kFlow, "<<< CloseVGX" + channel.name);
}

// Must be called without the channel's lock or m_CallLock held. The socket is destroyed when this
// function returns, unless it is put aside because the call came from its own sink.
void CCommArbiter::DisposeSocket(SocketChannel& channel, std::unique_ptr<CSocket> socket) {
    if (!socket) {
        return;
    }
    // Close waits for the socket's thread (unless called on it), outside
    // every lock of ours: a sink call running there may need them.
    socket->Close();
    if (channel.sinkCallThread.load() == std::this_thread::get_id()) {
        // Inside the socket's own sink call: it must not be destroyed here.
        std::lock_guard<std::mutex> guard(channel.lock);
        channel.retired.push_back(std::move(socket));
    }
}

// The channel's lock is held during the write, so CloseChannel cannot take the socket away in the
// middle. Without a connection the text is logged and dropped; it is not kept for later.
void CCommArbiter::SendChannel(SocketChannel& channel, const std::string& text) {
    Trace(loglevel::kFlow, ">>> SendVGX" + channel.name);
    {
        std::lock_guard<std::mutex> guard(channel.lock);
        if (channel.open && channel.socket && channel.socket->IsConnected()) {
            channel.socket->Write(text);
        } else {
            Trace(loglevel::kWarning, "Warning: VGX" + channel.name + " is disconnected");
            Trace(loglevel::kWarning,
                  "Warning: VGX" + channel.name + " cannot send data: " + DataToAsc(text));
        }
    }
    Trace(loglevel::kFlow, "<<< SendVGX" + channel.name);
}

// Counts uses and not different sinks: one sink that opened the channel twice counts as 2.
int32_t CCommArbiter::UsersOf(SocketChannel& channel) {
    std::lock_guard<std::mutex> guard(channel.lock);
    return static_cast<int32_t>(channel.users.size());
}

int32_t CCommArbiter::ReportChannelUsers() {
    return UsersOf(*m_ReportChannel);
}

int32_t CCommArbiter::ServiceChannelUsers() {
    return UsersOf(*m_ServiceChannel);
}

// Tells whether a socket has been created and not yet closed. This does not mean it is connected;
// SendChannel asks the socket itself for that.
bool CCommArbiter::ReportChannelOpen() {
    std::lock_guard<std::mutex> guard(m_ReportChannel->lock);
    return m_ReportChannel->open;
}

bool CCommArbiter::ServiceChannelOpen() {
    std::lock_guard<std::mutex> guard(m_ServiceChannel->lock);
    return m_ServiceChannel->open;
}

// ---------------------------------------------------------------- owners going away

void CCommArbiter::ForgetOwner(void* owner, const CSocketData* sink) {
    // Removes everything that refers to an owner or a sink and returns only when no other thread
    // is still calling it, so the object can be destroyed afterwards. Either argument may be null,
    // and its part is then skipped.
    Trace(loglevel::kFlow, ">>> ForgetOwner");
    // Channels are collected here under the lock and closed later without it, because
    // FinishClosing takes m_Lock and waits for writers and readers.
    std::vector<std::pair<std::unique_ptr<CSerialComm>, Port*>> serial;
    std::vector<std::pair<std::unique_ptr<CIbmUsbComm>, UsbSlot*>> usb;
    if (owner != nullptr) {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (Port& port : m_Ports) {
            // Runs from the back, because an erase shifts only the entries behind it. With three
            // entries the index goes 2, 1, 0, and none is skipped even if all belong to the owner.
            for (std::size_t i = port.live.size(); i-- > 0;) {
                if (port.live[i].owner == owner) {
                    if (auto closing = RemoveLiveLocked(port, i)) {
                        serial.emplace_back(std::move(closing), &port);
                    }
                }
            }
        }
        // Records are searched separately from the live lists, since an owner whose devices are
        // disabled has only records. Unlike FreeSerialRecordLocked, this clears all matches.
        for (SerialRecord& rec : m_SerialRecords) {
            if (rec.inUse && rec.registration.owner == owner) {
                rec = SerialRecord{};
                --m_SerialRecordCount;
            }
        }
        for (UsbSlot& slot : m_UsbSlots) {
            // Read with m_Lock alone, which is enough because the target is changed only with both
            // locks held.
            if (slot.live && slot.owner == owner) {
                {
                    std::lock_guard<std::mutex> calls(m_CallLock);
                    slot.live = false;
                    slot.owner = nullptr;
                    slot.handler = nullptr;
                }
                if (slot.channel) {
                    ++slot.closing;
                    usb.emplace_back(std::move(slot.channel), &slot);
                }
            }
        }
        for (UsbRecord& rec : m_UsbRecords) {
            if (rec.inUse && rec.registration.owner == owner) {
                rec = UsbRecord{};
                --m_UsbRecordCount;
            }
        }
    }
    for (auto& [channel, port] : serial) {
        FinishClosing(std::move(channel), *port);
    }
    for (auto& [channel, slot] : usb) {
        FinishClosing(std::move(channel), *slot);
    }
    if (sink != nullptr) {
        for (SocketChannel* channel : {m_ReportChannel.get(), m_ServiceChannel.get()}) {
            bool uses = false;
            {
                // Released again before CloseChannel, which takes the channel's lock first and
                // m_CallLock second. Holding m_CallLock across that call would lock it twice on
                // one thread.
                std::lock_guard<std::mutex> calls(m_CallLock);
                uses = std::find(channel->users.begin(), channel->users.end(), sink) !=
                       channel->users.end();
            }
            if (uses) {
                CloseChannel(*channel, sink, true);
            }
        }
    }
    // No gate finds the owner any more; wait for the calls already under way.
    {
        // Calls on this very thread are left out of the wait. A handler or sink that forgets its
        // own owner from inside the call would otherwise wait for itself to return.
        const auto me = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_CallLock);
        // The null checks keep an argument that was not given from matching a call whose target is
        // itself null. The wait releases m_CallLock, so EndCall can remove its entries meanwhile.
        m_CallDone.wait(lock, [&] {
            return std::none_of(m_InFlight.begin(), m_InFlight.end(), [&](const InFlight& c) {
                return c.thread != me &&
                       ((owner != nullptr && c.target == owner) ||
                        (sink != nullptr && c.target == static_cast<const void*>(sink)));
            });
        });
    }
    Trace(loglevel::kFlow, "<<< ForgetOwner");
}

// ---------------------------------------------------------------- observation

std::vector<CCommArbiter::SerialRegistration> CCommArbiter::SerialRegistrations() {
    // Returns copies in slot order, so the caller can go through them without the lock; a record
    // may be freed before the caller gets to it.
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<SerialRegistration> records;
    for (const SerialRecord& rec : m_SerialRecords) {
        if (rec.inUse) {
            records.push_back(rec.registration);
        }
    }
    return records;
}

std::vector<CCommArbiter::UsbRegistration> CCommArbiter::UsbRegistrations() {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<UsbRegistration> records;
    for (const UsbRecord& rec : m_UsbRecords) {
        if (rec.inUse) {
            records.push_back(rec.registration);
        }
    }
    return records;
}

CDataParsing& CCommArbiter::Router(int32_t comPort) {
    // A reference has to name an existing port, so a bad number throws here where other queries
    // return -1.
    if (!PortInRange(comPort)) {
        throw SerialCommError(PortOutOfRange(comPort));
    }
    return m_Ports[static_cast<std::size_t>(comPort)].router;
}
