/*
 * Runs a TCP endpoint on one background thread, which gets a peer by accepting or connecting,
 * serves it until the connection ends and starts over while m_Running is set. Both role loops lead
 * into ReadConnection, which waits on socket and waker together, sends through SendQueued and
 * passes received data to Deliver. Writers leave the socket alone: WriteLocked files a message in
 * m_Outgoing or m_Pending under m_Lock, and Notify makes the thread look at the queue again. Close
 * clears m_Running, wakes the thread, joins it unless it is running on that thread itself, and
 * then closes the sockets that are left.
 */
#include "remote/socket.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"
#include "remote/address_lookup.h"

using platform::kNoSocket;
using platform::NativeSocket;
using platform::SocketLength;
using platform::SocketWaker;

namespace {

// What each role sends a peer that has just connected. The tool shows them as
// they are; the two differ by the server's leading blank.
const std::string kServerGreeting = " Welcome to Vigilix Service Channel (Socket Server) \n\r";
const std::string kClientGreeting = "Welcome to Vigilix Service Channel (Socket Server) \n\r";

// ServeClient closes the listener right after an accept, so at most one of the connections waiting
// in this backlog is served per listener.
constexpr int kListenBacklog = 10;

std::string DottedAddress(const sockaddr* address) {
    if (address->sa_family != AF_INET) {
        return "Unknown";
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, const_cast<in_addr*>(&v4->sin_addr), text, sizeof text) == nullptr) {
        return "Unknown";
    }
    return text;
}

// Held as a plain millisecond count so that it fits in an atomic. Each constructor copies it into
// the const m_IdleLimit, so a change reaches only endpoints made afterwards, not those already
// running.
std::atomic<long long> g_IdleClientLimitMs{CSocket::kIdleClientLimit.count()};

}  // namespace

void CSocket::SetIdleClientLimitForTests(std::chrono::milliseconds limit) {
    g_IdleClientLimitMs = limit.count();
}

void CSocket::SetNameLookupForTests(NameLookup lookup) {
    address_lookup::SetNameLookupForTests(std::move(lookup));
}

// Text that inet_pton accepts is judged by its first byte; anything else counts as loopback only
// if it is the name "localhost" in any letter case. IPv6 text such as "::1" therefore gives false.
bool IsLoopbackAddress(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
        return (ntohl(parsed.s_addr) >> 24) == 127;
    }
    std::string lower = address;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "localhost";
}

// Starts the library, then the waker, then the thread, and on failure takes back what was started.
// A constructor that throws gets no destructor call, so the cleanup has to happen here.
CSocket::CSocket(const std::string& address, const std::string& port, bool isServer,
                 CSocketData* sink)
    : m_IsServer(isServer),
      m_Sink(sink),
      m_Address(address),
      m_Port(port),
      m_Name(isServer ? "CSocketServer" : "CSocketClient"),
      m_IdleLimit(g_IdleClientLimitMs.load()) {
    Trace(loglevel::kFlow, ">>> Socket()");
    Trace(loglevel::kDetail, "    | Address: " + address + " Port: " + port);
    const int startError = platform::StartSockets();
    if (startError != 0) {
        Trace(loglevel::kError, "Error: Socket(): Unable to initialize socket library");
        throw BelvaError("Unable to initialize socket library (Code:" + NumToString(startError) +
                         ").");
    }
    m_LibraryStarted = true;
    Trace(loglevel::kDetail, "    | Socket initialized");
    if (isServer && !IsLoopbackAddress(address)) {
        // The tool's protocol has no authentication: whoever reaches the port
        // can close and reopen the devices.
        Trace(loglevel::kWarning, "Warning: Socket(): service channel address " + address +
                                      " is not a loopback address; other hosts can connect "
                                      "and send commands");
    }
    try {
        // The waker and m_Running must both be in place before the thread exists: its loop tests
        // m_Running first and would end at once on false, and its first address lookup already
        // uses the waker.
        m_Waker = std::make_unique<SocketWaker>();
        m_Running = true;
        m_Thread = std::thread(
            isServer ? &CSocket::ReadSingleServerThread : &CSocket::ReadClientThread, this);
    } catch (const std::system_error& error) {
        m_Running = false;
        m_Waker.reset();
        platform::StopSockets();
        m_LibraryStarted = false;
        Trace(loglevel::kError, "Error: Socket(): Unable to start socket thread");
        throw BelvaError(
            "Unable to start socket thread (Code:" + NumToString(error.code().value()) + ").");
    }
    Trace(loglevel::kFlow, "<<< Socket()");
}

// The order matters: Close joins the thread, which uses the waker until it ends, so the waker goes
// only afterwards. The socket library is released last, because closing sockets still needs it.
CSocket::~CSocket() {
    Trace(loglevel::kFlow, ">>> ~Socket()");
    Close();
    Trace(loglevel::kFlow, "<<< ~Socket()");
    m_Waker.reset();
    if (m_LibraryStarted) {
        platform::StopSockets();
    }
}

void CSocket::Trace(int level, const std::string& text) const {
    g_Log.Log(level, m_Name, text);
}

// m_ThreadId is set as the first step of either thread function, so it is known before a sink call
// can reach Close. Until then it holds the default id, which matches no running thread.
bool CSocket::OnEndpointThread() const {
    return std::this_thread::get_id() == m_ThreadId.load();
}

// ---------------------------------------------------------------- writing

void CSocket::Write(const std::string& message) {
    // Stays false when the message went to m_Pending, since the thread has nothing to send then.
    // The wake-up is given after the lock is released, because the woken thread takes m_Lock
    // itself to look at the queue.
    bool notify = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        WriteLocked(message, notify);
    }
    if (notify) {
        m_Waker->Notify();  // the endpoint's thread sends it
    }
}

// The caller must hold m_Lock. The message goes to m_Pending, to m_Outgoing, or, when it would
// exceed the bound, to neither; the caller then has to wake the thread if notify was set.
void CSocket::WriteLocked(const std::string& message, bool& notify) {
    Trace(loglevel::kFlow, ">>> Write");
    // A connection marked for dropping still has a socket until the thread gets to it. Messages
    // written in that gap are treated as if it were gone already, because DropConnection will
    // discard m_Outgoing.
    if (m_Connection == kNoSocket || m_DropConnection) {
        QueuePendingLocked(message);
    } else if (m_OutgoingBytes + message.size() > kMaxUnsentBytes) {
        // The peer does not read: drop it rather than hold the data (and
        // whoever writes) for ever.
        Trace(loglevel::kWarning, "Warning: Write: the peer has not read " +
                                      NumToString(m_OutgoingBytes) +
                                      " bytes; dropping the connection");
        // The bound is 1,048,576 bytes including the new message: with 1,048,000 bytes unsent, 576
        // more are still accepted, while 600 more set this flag. The socket is left to the
        // endpoint's thread, which sees the flag on its next pass through ReadConnection.
        m_DropConnection = true;
        notify = true;
    } else {
        m_Outgoing.push_back(message);
        m_OutgoingBytes += message.size();
        notify = true;
    }
    Trace(loglevel::kFlow, "<<< Write");
}

// Appends first and trims from the front afterwards, so a single message larger than
// kMaxPendingBytes pushes out everything before it and then itself. The caller must hold m_Lock.
void CSocket::QueuePendingLocked(const std::string& message) {
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail, "    | Queue: " + DataToHex(message));
    }
    m_Pending.push_back(message);
    m_PendingBytes += message.size();
    std::size_t dropped = 0;
    // Whole messages are dropped, never parts. With 1,048,000 bytes queued, a new 900-byte message
    // gives 1,048,900; dropping an oldest message of 1000 bytes brings it to 1,047,900, below the
    // bound of 1,048,576, and the loop stops.
    while (m_PendingBytes > kMaxPendingBytes && !m_Pending.empty()) {
        m_PendingBytes -= m_Pending.front().size();
        dropped += m_Pending.front().size();
        m_Pending.pop_front();
    }
    // The flag keeps a long absence of the peer from producing a warning per Write.
    // ReadClientThread clears it when it takes over the pending messages.
    if (dropped > 0 && !m_PendingDropTraced) {
        m_PendingDropTraced = true;
        Trace(loglevel::kWarning,
              "Warning: Write: no connection; dropped the oldest queued messages (" +
                  NumToString(dropped) + " bytes) to keep at most " +
                  NumToString(kMaxPendingBytes) + " bytes");
    }
}

// Resets everything that belongs to one connection and leaves m_Pending alone. m_Sending and its
// offset have to go too, or the next peer would receive the tail of a message whose start went to
// the previous one. The caller must hold m_Lock and be on the endpoint's thread, which uses
// m_Sending without the lock.
void CSocket::ClearOutgoingLocked() {
    m_Outgoing.clear();
    m_OutgoingBytes = 0;
    m_Sending.clear();
    m_SentOfMessage = 0;
    m_DropConnection = false;
}

// Works through the queue one message at a time, keeping the current one in m_Sending so that the
// lock is needed only to switch messages. True means the queue is empty or the socket takes no
// more for now; false means the connection failed.
bool CSocket::SendQueued() {
    for (;;) {
        // Also holds at the very start, when m_Sending is empty and both sides are 0.
        if (m_SentOfMessage == m_Sending.size()) {
            // The message before is out (or there was none): take the next one.
            std::lock_guard<std::mutex> guard(m_Lock);
            if (!m_Sending.empty()) {
                // A message counts as unsent until its last byte is out. If 1200 of 3000 bytes are
                // sent, m_OutgoingBytes still includes all 3000; they are subtracted here once the
                // remaining 1800 have gone too.
                m_OutgoingBytes -= m_Sending.size();
                if (g_Log.IsEnabled(loglevel::kDetail)) {
                    Trace(loglevel::kDetail, "    - Socket[" +
                                                 platform::SocketNumber(m_Connection) +
                                                 "]Sent: " + DataToAsc(m_Sending));
                }
                m_Sending.clear();
                m_SentOfMessage = 0;
            }
            if (m_Outgoing.empty()) {
                return true;
            }
            m_Sending = std::move(m_Outgoing.front());
            m_Outgoing.pop_front();
        }
        // No lock is held while the socket is used; the socket never blocks.
        const long sent = platform::SendBytes(m_Connection, m_Sending.data() + m_SentOfMessage,
                                              m_Sending.size() - m_SentOfMessage);
        if (sent < 0) {
            // A full send buffer is no failure: m_SentOfMessage is unchanged, so the next call
            // continues at the same byte.
            return platform::IsWouldBlock(platform::LastSocketError());
        }
        m_SentOfMessage += static_cast<std::size_t>(sent);
        if (m_SentOfMessage < m_Sending.size()) {
            return true;  // the peer's window is full: wait until it is writable again
        }
    }
}

// Runs on the endpoint's thread after m_Running was cleared. The deadline is fixed once for the
// whole flush, so neither a peer that reads in small steps nor further calls of Write can extend
// it.
void CSocket::FlushBeforeClose() {
    const auto deadline = std::chrono::steady_clock::now() + kFlushLimit;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            // Both parts are checked because the message being sent is no longer in m_Outgoing:
            // the queue can be empty while half a message still waits in m_Sending.
            if (m_Connection == kNoSocket || m_DropConnection ||
                (m_Outgoing.empty() && m_SentOfMessage == m_Sending.size())) {
                return;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !platform::WaitWritable(m_Connection, left.count()) ||
            !SendQueued()) {
            return;
        }
    }
}

// Clears the state and closes the socket under one hold of m_Lock, so a concurrent Write sees
// either the old connection or none and files its message accordingly. An empty warning means the
// cause has been traced already.
void CSocket::DropConnection(const std::string& warning) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!warning.empty()) {
        Trace(loglevel::kWarning, warning);
    }
    m_Connected = false;
    ClearOutgoingLocked();
    CloseSocket(m_Connection);
}

// ---------------------------------------------------------------- closing

void CSocket::Close() {
    Trace(loglevel::kFlow, ">>> Close");
    if (m_Running) {
        Trace(loglevel::kDetail, "    | About to disable reconnection thread");
        {
            // The flag changes under m_SleepLock so that it cannot fall between the check and the
            // wait in PauseUnlessClosed. Otherwise notify_all could come too early and the thread
            // would sleep out its full pause, up to 1000 ms for a client.
            std::lock_guard<std::mutex> guard(m_SleepLock);
            m_Running = false;
        }
        m_Closed.notify_all();
        m_Waker->Wake();
    }
    // A sink may call Close on the endpoint's thread, and a thread cannot join itself. The sockets
    // are then closed right here, and ReadConnection finds m_Running false and no connection when
    // the sink returns. The join is left to a later Close from another thread, such as the
    // destructor's.
    const bool ownThread = OnEndpointThread();
    if (!ownThread) {
        // The thread ends now, at the latest after its bounded last flush
        // (it never waits in a socket call); after it, nothing but Close
        // touches the sockets.
        std::lock_guard<std::mutex> joining(m_JoinLock);
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    std::lock_guard<std::mutex> closing(m_CloseLock);
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_Connection != kNoSocket) {
            platform::ShutdownBoth(m_Connection);  // the peer learns of it at once
        }
    }
    if (m_IsServer) {
        CloseServer();
    } else {
        CloseClient();
    }
    Trace(loglevel::kFlow, "<<< Close");
}

void CSocket::CloseServer() {
    Trace(loglevel::kFlow, ">>> CloseServer");
    Trace(loglevel::kDetail, "    | About to close socket listener connection");
    CloseSocket(m_Listener);
    Trace(loglevel::kDetail, "    | About to close socket client connection");
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        CloseSocket(m_Connection);
    }
    Trace(loglevel::kFlow, "<<< CloseServer");
}

void CSocket::CloseClient() {
    Trace(loglevel::kFlow, ">>> CloseClient");
    Trace(loglevel::kDetail, "    | About to close connection to socket client");
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        CloseSocket(m_Connection);
    }
    Trace(loglevel::kFlow, "<<< CloseClient");
}

// Resets the caller's variable even when closing fails, because the system may give the same
// number to another socket and a second close would hit that one. It does nothing for kNoSocket.
// Callers passing m_Connection must hold m_Lock.
void CSocket::CloseSocket(NativeSocket& socket) {
    Trace(loglevel::kFlow, ">>> CloseSocket");
    if (socket != kNoSocket) {
        const std::string number = platform::SocketNumber(socket);
        if (platform::CloseSocket(socket) != 0) {
            Trace(loglevel::kError, "Error: Close: Failed to close connection to socket:" + number);
        } else {
            Trace(loglevel::kDetail, "    | Connection closed with socket: " + number);
        }
        socket = kNoSocket;
    }
    Trace(loglevel::kFlow, "<<< CloseSocket");
}

bool CSocket::PauseUnlessClosed(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> guard(m_SleepLock);
    // wait_for returns the value of the predicate, true once closed, hence the negation. The
    // predicate is tested before waiting, so a Close that came earlier ends the pause at once.
    return !m_Closed.wait_for(guard, pause, [this] { return !m_Running.load(); });
}

// ---------------------------------------------------------------- server role

void CSocket::ReadSingleServerThread() {
    m_ThreadId = std::this_thread::get_id();
    Trace(loglevel::kDetail, "    - About to start single socket server thread");
    while (m_Running) {
        if (!CreateSingleListener()) {
            if (!m_Running) {
                break;
            }
            Trace(loglevel::kError,
                  "    - Sleep reconnection thread; waiting for Server Socket connection to "
                  "start...");
            // The result can be ignored, since the loop condition tests m_Running again.
            PauseUnlessClosed(kListenRetry);
            continue;
        }
        Trace(loglevel::kDetail, "    - Listening for connection from a client...");
        NativeSocket client = kNoSocket;
        sockaddr_in from{};
        while (client == kNoSocket && m_Running) {
            const SocketWaker::Wait wait = m_Waker->WaitReadable(m_Listener);
            if (wait == SocketWaker::Wait::kWoken) {
                break;
            }
            if (wait == SocketWaker::Wait::kReady) {
                SocketLength size = sizeof from;
                client =
                    platform::AcceptSocket(m_Listener, reinterpret_cast<sockaddr*>(&from), &size);
            }
            if (client == kNoSocket && m_Running) {
                // A failure that lasts (no descriptors left, say) keeps the
                // listener readable: pause before asking again, not spin.
                PauseUnlessClosed(kListenRetry);
            }
        }
        if (client == kNoSocket) {
            break;  // closed while listening; Close closes the listener
        }
        ServeClient(client, from);
    }
    Trace(loglevel::kDetail, "    - About to end single socket server thread");
}

void CSocket::ServeClient(NativeSocket client, const sockaddr_in& from) {
    Trace(loglevel::kDetail, "    - Accepted connection from the client IP:" +
                                 DottedAddress(reinterpret_cast<const sockaddr*>(&from)) +
                                 " Socket[" + platform::SocketNumber(client) + "]");
    CloseSocket(m_Listener);  // no second client while this one is served
    platform::SetNonBlocking(client);
    bool notify = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // The socket has to be set and the old state cleared before WriteLocked runs; with no
        // connection or with a leftover drop flag it would put the greeting in m_Pending. The
        // notify result is not needed, as this thread enters ReadConnection next and finds the
        // queue itself.
        m_Connection = client;
        ClearOutgoingLocked();
        WriteLocked(kServerGreeting, notify);
    }
    m_Connected = true;
    ReadConnection();
}

// Expects m_Listener to be kNoSocket on entry, which holds because ServeClient closes it and a
// failed listen resets it. The first address that binds is used: a failed bind moves on to the
// next one, while a failure to make or set up a socket ends the attempt.
bool CSocket::CreateSingleListener() {
    Trace(loglevel::kFlow, ">>> CreateSingleListener");
    std::vector<sockaddr_in> found;
    const address_lookup::Outcome lookup =
        address_lookup::Resolve(m_Address, m_Port, *m_Waker, found);
    if (lookup == address_lookup::Outcome::kClosed) {
        Trace(loglevel::kFlow, "<<< CreateSingleListener");
        return false;
    }
    if (found.empty()) {
        Trace(loglevel::kWarning,
              "Warning: CreateSingleListener: unable to initialize socket address info");
    } else {
        Trace(loglevel::kDetail, "    | Obtained socket address info");
    }
    for (const sockaddr_in& address : found) {
        const NativeSocket made = platform::OpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (made == kNoSocket) {
            Trace(loglevel::kError, "Error: CreateSingleListener: unable to initialize socket");
            break;
        }
        Trace(loglevel::kDetail, "    | Initialized single socket listener");
        // The port can be bound again at once after a client leaves.
        const int reuse = 1;
        if (setsockopt(made, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                       sizeof reuse) != 0) {
            Trace(loglevel::kError,
                  "Error: CreateSingleListener: unable to initialize single socket options");
            platform::CloseSocket(made);
            break;
        }
        Trace(loglevel::kDetail, "    | Initialized single socket options");
        if (bind(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            Trace(loglevel::kError,
                  "Error: CreateSingleListener: unable to initialize single socket bind");
            platform::CloseSocket(made);
            continue;
        }
        Trace(loglevel::kDetail, "    | Initialized single socket bind");
        m_Listener = made;
        break;
    }
    // If no address could be bound, m_Listener is still kNoSocket and listen fails on it, so that
    // case ends in the same error branch and returns false.
    if (listen(m_Listener, kListenBacklog) != 0) {
        Trace(loglevel::kError,
              "Error: CreateSingleListener: unable to initialize socket listener");
        if (m_Listener != kNoSocket) {
            platform::CloseSocket(m_Listener);
            m_Listener = kNoSocket;
        }
    } else {
        Trace(loglevel::kDetail, "    | Initialized single socket listener");
    }
    Trace(loglevel::kFlow, "<<< CreateSingleListener");
    return m_Listener != kNoSocket;
}

// Ends a connection gracefully: it shuts down the sending side, reads away what still arrives and
// then closes. It runs on the endpoint's thread, the one that changes m_Connection while the
// endpoint runs, so it may read the value without the lock and takes the lock only to change it.
void CSocket::CloseConnection() {
    if (m_Connection == kNoSocket) {
        return;
    }
    Trace(loglevel::kDetail, "    | About to shutdown connection to socket");
    if (platform::ShutdownSending(m_Connection) != 0) {
        Trace(loglevel::kError, "Error: CloseConnection: failed to shutdown connection to server");
        std::lock_guard<std::mutex> guard(m_Lock);
        if (platform::CloseSocket(m_Connection) != 0) {
            Trace(loglevel::kError, "Error: CloseConnection: failed to close connection to server");
        } else {
            Trace(loglevel::kDetail, "    | Connection forcibly closed");
        }
        m_Connection = kNoSocket;
        ClearOutgoingLocked();
        return;
    }
    // Read what the peer still sends until it closes its side too, but not
    // for longer than kDrainLimit: a peer that never closes cannot hold the
    // channel.
    char buffer[kReceiveSize];
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    for (;;) {
        // Recomputed on each pass against one deadline, so data or notifications that keep coming
        // cannot extend the drain beyond 1000 ms in total.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        SocketWaker::Readiness ready;
        const SocketWaker::Wait wait =
            left.count() <= 0 ? SocketWaker::Wait::kTimedOut
                              : m_Waker->WaitFor(m_Connection, false, left.count(), ready);
        if (wait == SocketWaker::Wait::kNotified) {
            continue;
        }
        if (wait != SocketWaker::Wait::kReady) {
            break;  // closing, or the peer keeps its side open: no more waiting
        }
        const long received = platform::ReceiveBytes(m_Connection, buffer, sizeof buffer);
        if (received > 0) {
            Trace(loglevel::kDetail, "    - Socket[" + platform::SocketNumber(m_Connection) +
                                         "]ReadBytes: " + NumToString(received));
            continue;
        }
        if (received < 0 && platform::IsWouldBlock(platform::LastSocketError())) {
            continue;
        }
        if (received == 0) {
            Trace(loglevel::kDetail, "    | Connection closed");
        } else {
            Trace(loglevel::kError, "Error: CloseConnection: failed to close connection to server");
        }
        break;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    if (platform::CloseSocket(m_Connection) != 0) {
        Trace(loglevel::kError, "Error: Close: failed to close connection to server");
    } else {
        Trace(loglevel::kDetail, "    | Connection forcibly closed");
    }
    m_Connection = kNoSocket;
    ClearOutgoingLocked();
}

// ---------------------------------------------------------------- client role

void CSocket::ReadClientThread() {
    m_ThreadId = std::this_thread::get_id();
    Trace(loglevel::kDetail, "    - About to start reconnection/reading thread");
    while (m_Running) {
        const NativeSocket made = CreateConnection();
        if (made == kNoSocket) {
            if (!m_Running) {
                break;
            }
            Trace(loglevel::kError,
                  "    - Sleep reconnection thread; waiting for Client Socket connection to "
                  "start...");
            PauseUnlessClosed(kConnectRetry);
            continue;
        }
        platform::SetNonBlocking(made);
        {
            // One hold of the lock: what was queued goes out in order and
            // before the greeting, and no Write can slip in between.
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Connection = made;
            m_Connected = true;
            ClearOutgoingLocked();
            Trace(loglevel::kDetail, "    - About to write pending messages");
            for (std::string& message : m_Pending) {
                // The size is added before the move, because a moved-from string no longer has a
                // dependable size.
                m_OutgoingBytes += message.size();
                m_Outgoing.push_back(std::move(message));
            }
            m_Pending.clear();
            m_PendingBytes = 0;
            m_PendingDropTraced = false;
            m_Outgoing.push_back(kClientGreeting);
            m_OutgoingBytes += kClientGreeting.size();
        }
        ReadConnection();
    }
    Trace(loglevel::kDetail, "    - About to end reconnection thread");
}

// Tries the addresses in order and returns the first connected socket, which then belongs to the
// caller, or kNoSocket. Sockets that fail are closed here, since they never reach m_Connection
// where Close could find them.
NativeSocket CSocket::CreateConnection() {
    std::vector<sockaddr_in> found;
    const address_lookup::Outcome lookup =
        address_lookup::Resolve(m_Address, m_Port, *m_Waker, found);
    if (lookup == address_lookup::Outcome::kClosed) {
        return kNoSocket;
    }
    if (found.empty()) {
        Trace(loglevel::kWarning,
              " Warning: CreateConnection: unable to initialize socket address info");
    }
    NativeSocket connected = kNoSocket;
    for (const sockaddr_in& address : found) {
        const NativeSocket made = platform::OpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (made == kNoSocket) {
            Trace(loglevel::kError, "Error: CreateConnection: unable to initialize socket");
            break;
        }
        int error = 0;
        const SocketWaker::Wait result = m_Waker->Connect(
            made, reinterpret_cast<const sockaddr*>(&address), sizeof address, error);
        if (result != SocketWaker::Wait::kReady) {
            platform::CloseSocket(made);
            // Woken means the endpoint is closing, so the remaining addresses are not tried; any
            // other failure moves on to the next one.
            if (result == SocketWaker::Wait::kWoken) {
                break;
            }
            continue;
        }
        Trace(loglevel::kDetail, "    - Connected to the sever IP:" +
                                     DottedAddress(reinterpret_cast<const sockaddr*>(&address)) +
                                     " Socket[" + platform::SocketNumber(made) + "]");
        connected = made;
        break;
    }
    return connected;
}

// ---------------------------------------------------------------- both roles

void CSocket::ReadConnection() {
    char buffer[kReceiveSize];
    auto heard = std::chrono::steady_clock::now();  // the client's last data (server role)
    for (;;) {
        bool wantWrite = false;
        bool drop = false;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            wantWrite = !m_Outgoing.empty() || m_SentOfMessage < m_Sending.size();
            drop = m_DropConnection;
        }
        if (drop && m_Running) {
            DropConnection("");  // the overflow was traced by the Write that found it
            return;
        }
        long timeout = -1;
        if (m_IsServer) {
            // Time left until the idle limit: 45 s after the last data, 60000 - 45000 gives 15000
            // ms. An overdue client gives 0 rather than a negative number, since -1 is what the
            // client role passes for having no limit. Only received data moves `heard`; sending to
            // the client does not.
            timeout = static_cast<long>(
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           heard + m_IdleLimit - std::chrono::steady_clock::now())
                                           .count()));
        }
        // Once closed, the loop ends through the "other failure" below, which
        // tells the trace that the endpoint was stopped.
        long received = -1;
        int error = 0;
        SocketWaker::Readiness ready;
        const SocketWaker::Wait wait =
            m_Running ? m_Waker->WaitFor(m_Connection, wantWrite, timeout, ready)
                      : SocketWaker::Wait::kWoken;
        if (wait == SocketWaker::Wait::kNotified) {
            continue;  // something was queued: look again
        }
        if (wait == SocketWaker::Wait::kTimedOut && m_Running) {
            DropConnection("Warning: ReadSingleServerThread: no data from the client for " +
                           NumToString(static_cast<int32_t>(m_IdleLimit.count() / 1000)) +
                           " s; closing the connection");
            return;
        }
        if (wait == SocketWaker::Wait::kReady && ready.writable && m_Running) {
            if (!SendQueued()) {
                // The connection failed; its end shows as readable below.
                std::lock_guard<std::mutex> guard(m_Lock);
                // An empty queue makes wantWrite false on the next pass, so the loop does not keep
                // retrying the failed send.
                ClearOutgoingLocked();
            }
        }
        if (wait == SocketWaker::Wait::kReady && !ready.readable) {
            continue;
        }
        if (wait == SocketWaker::Wait::kReady && m_Running) {
            received = platform::ReceiveBytes(m_Connection, buffer, sizeof buffer);
            if (received < 0) {
                error = platform::LastSocketError();
                if (platform::IsWouldBlock(error)) {
                    continue;
                }
            }
        }
        if (m_Running && (received == 0 || (received < 0 && platform::IsConnectionReset(error)))) {
            // Under the lock: once `connected` reads false, a Write is queued,
            // never handed to the connection that is going away.
            std::lock_guard<std::mutex> guard(m_Lock);
            if (m_IsServer) {
                Trace(loglevel::kWarning,
                      "    - Socket Server lost connection; will need to reconnect");
                m_Connected = false;
            } else {
                m_Connected = false;
                Trace(loglevel::kWarning,
                      "    - Socket Client lost connection; will need to reconnect");
            }
            ClearOutgoingLocked();
            CloseSocket(m_Connection);
            return;
        }
        if (received > 0) {
            // Built with an explicit length, so zero bytes inside the data are kept.
            const std::string data(buffer, static_cast<std::size_t>(received));
            if (g_Log.IsEnabled(loglevel::kDetail)) {
                Trace(loglevel::kDetail, "    - Socket[" + platform::SocketNumber(m_Connection) +
                                             "]Read: " + DataToAsc(data));
            }
            heard = std::chrono::steady_clock::now();
            // No lock is held here, so the sink can call Write or Close from inside the call.
            Deliver(data);
            continue;
        }
        // Any other failure; the wake-up of Close counts as one.
        if (!m_Running) {
            // The socket stays open after the flush; Close shuts it down and closes it once the
            // thread has ended.
            FlushBeforeClose();
            Trace(loglevel::kDetail, m_IsServer
                                         ? "    - Socket Server stopped; will close connection"
                                         : "    - Socket Client closed connection");
            return;
        }
        // The server drains the connection before closing it, while the client closes at once;
        // either way the caller's loop goes on to the next connection.
        if (m_IsServer) {
            Trace(loglevel::kWarning,
                  "Warning: ReadSingleServerThread failed reading data from the server");
            CloseConnection();
        } else {
            Trace(loglevel::kWarning,
                  "Warning: Socket Client lost connection; will need to reconnect to server");
            std::lock_guard<std::mutex> guard(m_Lock);
            ClearOutgoingLocked();
            CloseSocket(m_Connection);
        }
        return;
    }
}

void CSocket::Deliver(const std::string& data) {
    // Without a sink the data is discarded, but it has already counted as activity for the idle
    // limit.
    if (m_Sink == nullptr) {
        return;
    }
    // The thread goes on after a failing sink, like every background thread.
    try {
        if (m_IsServer) {
            m_Sink->OnServerData(data);
        } else {
            m_Sink->OnClientData(data);
        }
    } catch (const BelvaError& error) {
        Trace(loglevel::kError, std::string("Error: ") +
                                    (m_IsServer ? "OnServerData" : "OnClientData") + ": " +
                                    error.what());
    }
}
