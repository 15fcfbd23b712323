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
//  - The constructor starts the endpoint's thread. It alone creates, accepts,
//    connects, receives and calls the sink (OnServerData / OnClientData run
//    on it, one at a time).
//  - Write, IsConnected and Close may be called from any thread, also from
//    inside a sink call. Close and the destructor wait for the endpoint's
//    thread to end, so a sink call that is running is waited for: never call
//    them while holding a lock that a sink call may take, and never destroy
//    the endpoint from inside a sink call.
// Locks:
//  - m_Lock guards m_Pending and every send, and the thread holds it while it
//    puts a socket into m_Connection or closes it, so a Write never sends on a
//    closed socket number that the system may have given to someone else.
//    The thread's receives and the sink calls do not take it.
//  - m_JoinLock and m_CloseLock serialise concurrent Close calls (waiting for
//    the thread, closing the sockets); m_SleepLock guards the retry pauses.
// Closing: Close clears m_Running and wakes the thread from any wait (socket,
// connection attempt, retry pause); the thread leaves at once without closing
// anything; Close then closes the sockets that are left. A socket is thus
// closed exactly once, never while the thread may still use its number, and
// a listener or connection the thread made just before Close is closed too.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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

    // Sends the message on the connection, or queues it while there is none.
    // Never fails towards the caller; a failed send goes unnoticed.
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

  private:
    void ReadSingleServerThread();
    void ReadClientThread();
    bool CreateSingleListener();
    platform::NativeSocket CreateConnection();
    void ServeClient(platform::NativeSocket client, const sockaddr_in& from);
    void ReadConnection();
    void Deliver(const std::string& data);
    void CloseConnection();
    void CloseServer();
    void CloseClient();
    void CloseSocket(platform::NativeSocket& socket);
    void SendLocked(const std::string& message);
    void WriteLocked(const std::string& message);
    void SendPendingLocked();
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
    std::deque<std::string> m_Pending;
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
