// CSocket: one end of the TCP link to the remote device-management tool
// Vigilix. The wire carries plain bytes both ways: what Write is given is
// sent unchanged, and whatever one receive returns (at most 1024 bytes) is
// handed to the sink as one piece.
//
// Server role ("CSocketServer", the service channel): listens on the
// configured address itself (loopback by default), serves one client at a
// time with no listener open meanwhile, greets it, and hands what it receives
// to the sink's OnServerData. Listening is retried every 100 ms.
// Client role ("CSocketClient", the report channel): connects to the tool,
// retries every 1000 ms while the tool is away, then sends the messages
// written meanwhile followed by its greeting, and hands what it receives to
// the sink's OnClientData.
//
// Threads:
//  - The constructor starts the endpoint's thread. It alone looks up the
//    address, creates, accepts, connects, sends, receives and calls the sink
//    (OnServerData / OnClientData run on it, one at a time).
//  - Write, IsConnected and Close may be called from any thread, also from
//    inside a sink call. Write never waits for the network: it queues the
//    message and the endpoint's thread sends it. Close and the destructor
//    wait for the endpoint's thread to end, so a sink call that is running is
//    waited for: never call them while holding a lock that a sink call may
//    take, and never destroy the endpoint from inside a sink call.
// Locks:
//  - m_Lock guards the queues (m_Pending, m_Outgoing), m_DropConnection, and
//    m_Connection's value: the thread holds it while it puts a socket there
//    or closes it, so Close can shut down a connection without racing its
//    close. No socket call other than shutdown and close is made under it.
//  - m_JoinLock and m_CloseLock serialise concurrent Close calls (waiting for
//    the thread, closing the sockets); m_SleepLock guards the retry pauses.
// Queues and their bounds:
//  - While a connection exists, Write appends to m_Outgoing, which the thread
//    sends as the peer takes it. A peer that leaves more than kMaxUnsentBytes
//    unread is dropped: "Warning: Write: the peer has not read <n> bytes;
//    dropping the connection", the unsent bytes are discarded, and the thread
//    closes the connection (the server listens again, the client reconnects).
//  - While there is none, Write appends to m_Pending (the client sends it
//    before its greeting on the next connection; the server never sends it).
//    It keeps the newest kMaxPendingBytes; older messages are dropped with
//    one warning until the queue is sent or emptied.
// Idle clients (server role): a client that sends nothing for
// kIdleClientLimit is dropped ("Warning: ReadSingleServerThread: no data from
// the client for <s> s; closing the connection"), so a connection left open by
// someone else cannot keep the tool out for longer than that; the tool
// reconnects as it does after every ReleaseDevice.
// Closing: Close clears m_Running and wakes the thread from any wait (socket,
// name lookup, connection attempt, retry pause); the thread sends what is
// still queued for at most kFlushLimit (a peer that does not read cannot
// stretch it) and ends; Close waits for it, shuts the connection down and
// closes the sockets that are left. A socket is thus closed exactly
// once, never while the thread may still use its number, and a listener or
// connection the thread made just before Close is closed too.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/socket_api.h"

class CSocket {
  public:
    // Receives the data of an endpoint; the service objects implement it.
    class CSocketData {
      public:
        virtual ~CSocketData() = default;
        // A piece received on the report channel (client role).
        virtual void OnClientData(const std::string& data) = 0;
        // A piece received on the service channel (server role).
        virtual void OnServerData(const std::string& data) = 0;
    };

    // Starts the socket library and the role's thread. `address` is an IPv4
    // address or a host name, `port` a decimal port number ("0" lets the
    // system choose, for tests). Throws BelvaError when the socket library
    // or the thread cannot be started; nothing is left running then.
    CSocket(const std::string& address, const std::string& port, bool isServer, CSocketData* sink);
    // Closes (if not yet done), waits for the thread and stops this user's
    // share of the socket library.
    virtual ~CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // Queues the message for the connection (the endpoint's thread sends it),
    // or keeps it while there is none. Never waits and never fails towards the
    // caller; see the class comment for the bounds.
    void Write(const std::string& message);

    // Ends the endpoint: stops its thread and closes its sockets. Calling it
    // again only repeats the trace lines. The endpoint is not restarted.
    void Close();

    // True while a peer is connected (server: from the greeting on; client:
    // from the connection on), false once the peer closed or reset it.
    bool IsConnected() const { return m_Connected.load(); }

    // "CSocketServer" or "CSocketClient": the source of every trace line.
    const std::string& Name() const { return m_Name; }

    // Pauses between attempts to listen (server) and to connect (client).
    static constexpr std::chrono::milliseconds kListenRetry{100};
    static constexpr std::chrono::milliseconds kConnectRetry{1000};
    // The most one receive takes.
    static constexpr std::size_t kReceiveSize = 1024;
    // Unsent bytes a connection may hold before the peer is dropped.
    static constexpr std::size_t kMaxUnsentBytes = 1024 * 1024;
    // Bytes kept for a connection that does not exist yet.
    static constexpr std::size_t kMaxPendingBytes = 1024 * 1024;
    // A service client that sends nothing for this long is dropped.
    static constexpr std::chrono::milliseconds kIdleClientLimit{60000};
    // The longest a graceful close waits for the peer to close its side.
    static constexpr std::chrono::milliseconds kDrainLimit{1000};
    // The longest Close lets the thread send what is still queued (a notice
    // written just before the channel is closed).
    static constexpr std::chrono::milliseconds kFlushLimit{500};

    // Test seams: a shorter idle limit for every server endpoint made
    // afterwards, and the name lookup of address_lookup.h.
    static void SetIdleClientLimitForTests(std::chrono::milliseconds limit);
    using NameLookup = std::function<bool(const std::string& name)>;
    static void SetNameLookupForTests(NameLookup lookup);

  private:
    void ReadSingleServerThread();
    void ReadClientThread();
    bool CreateSingleListener();
    platform::NativeSocket CreateConnection();
    void ServeClient(platform::NativeSocket client, const sockaddr_in& from);
    void ReadConnection();
    // Sends from m_Outgoing until the peer takes no more; false on a send error.
    bool SendQueued();
    // Ends the connection at once (overflow, idle client); the thread only.
    void DropConnection(const std::string& warning);
    // Closing: sends what is still queued, for at most kFlushLimit.
    void FlushBeforeClose();
    void Deliver(const std::string& data);
    void CloseConnection();
    void CloseServer();
    void CloseClient();
    void CloseSocket(platform::NativeSocket& socket);
    void WriteLocked(const std::string& message, bool& notify);
    void QueuePendingLocked(const std::string& message);
    void ClearOutgoingLocked();
    // Waits `pause` unless Close comes first; false once closed.
    bool PauseUnlessClosed(std::chrono::milliseconds pause);
    bool OnEndpointThread() const;
    void Trace(int level, const std::string& text) const;

    std::atomic<bool> m_Connected{false};
    bool m_LibraryStarted = false;
    platform::NativeSocket m_Connection = platform::kNoSocket;
    platform::NativeSocket m_Listener = platform::kNoSocket;  // endpoint thread; Close after it
    const bool m_IsServer;
    std::atomic<bool> m_Running{false};
    CSocketData* const m_Sink;  // not owned
    const std::string m_Address;
    const std::string m_Port;
    const std::string m_Name;
    std::deque<std::string> m_Pending;   // m_Lock
    std::size_t m_PendingBytes = 0;      // m_Lock
    bool m_PendingDropTraced = false;    // m_Lock
    std::deque<std::string> m_Outgoing;  // m_Lock
    std::size_t m_OutgoingBytes = 0;     // m_Lock: queued + m_Sending
    bool m_DropConnection = false;       // m_Lock: the peer overflowed
    std::string m_Sending;               // thread: the message being sent
    std::size_t m_SentOfMessage = 0;     // thread: bytes of m_Sending sent
    const std::chrono::milliseconds m_IdleLimit;
    std::mutex m_Lock;

    std::mutex m_CloseLock;  // one Close at a time closes the sockets
    std::mutex m_JoinLock;   // one Close at a time waits for the thread
    std::mutex m_SleepLock;  // with m_Closed: the pauses between attempts
    std::condition_variable m_Closed;
    std::unique_ptr<platform::SocketWaker> m_Waker;
    std::thread m_Thread;
    std::atomic<std::thread::id> m_ThreadId{};
};

// True for an address that only this machine can reach: an IPv4 address in
// 127.0.0.0/8 or the name "localhost". Host names are not looked up.
bool IsLoopbackAddress(const std::string& address);
