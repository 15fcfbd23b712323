#include "remote/socket.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "diag/errors.h"
#include "diag/log.h"
#include "diag/text.h"

using platform::kNoSocket;
using platform::NativeSocket;
using platform::SocketLength;
using platform::SocketWaker;

namespace {

// What each role sends a peer that has just connected. The tool shows them as
// they are; the two differ by the server's leading blank.
const std::string kServerGreeting = " Welcome to Vigilix Service Channel (Socket Server) \n\r";
const std::string kClientGreeting = "Welcome to Vigilix Service Channel (Socket Server) \n\r";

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

// getaddrinfo for an IPv4 TCP endpoint; null when the name does not resolve.
struct AddressList {
    addrinfo* first = nullptr;
    AddressList(const std::string& address, const std::string& port) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        if (getaddrinfo(address.c_str(), port.c_str(), &hints, &first) != 0) {
            first = nullptr;
        }
    }
    ~AddressList() {
        if (first != nullptr) {
            freeaddrinfo(first);
        }
    }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
};

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
        return (ntohl(parsed.s_addr) >> 24) == 127;
    }
    std::string lower = address;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "localhost";
}

CSocket::CSocket(const std::string& address, const std::string& port, bool isServer,
                 CSocketData* sink)
    : m_IsServer(isServer),
      m_Sink(sink),
      m_Address(address),
      m_Port(port),
      m_Name(isServer ? "CSocketServer" : "CSocketClient") {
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

bool CSocket::OnEndpointThread() const {
    return std::this_thread::get_id() == m_ThreadId.load();
}

// ---------------------------------------------------------------- writing

void CSocket::Write(const std::string& message) {
    std::lock_guard<std::mutex> guard(m_Lock);
    WriteLocked(message);
}

void CSocket::WriteLocked(const std::string& message) {
    Trace(loglevel::kFlow, ">>> Write");
    if (m_Connection == kNoSocket) {
        if (g_Log.IsEnabled(loglevel::kDetail)) {
            Trace(loglevel::kDetail, "    | Queue: " + DataToHex(message));
        }
        m_Pending.push_back(message);
    } else {
        SendLocked(message);
    }
    Trace(loglevel::kFlow, "<<< Write");
}

void CSocket::SendLocked(const std::string& message) {
    // The result is not looked at: a send that fails or falls short is
    // neither retried nor reported; the next receive tells of a lost peer.
    platform::SendBytes(m_Connection, message.data(), message.size());
    if (g_Log.IsEnabled(loglevel::kDetail)) {
        Trace(loglevel::kDetail, "    - Socket[" + platform::SocketNumber(m_Connection) +
                                     "]Sent: " + DataToAsc(message));
    }
}

void CSocket::SendPendingLocked() {
    Trace(loglevel::kDetail, "    - About to write pending messages");
    while (!m_Pending.empty()) {
        SendLocked(m_Pending.front());
        m_Pending.pop_front();
    }
}

// ---------------------------------------------------------------- closing

void CSocket::Close() {
    Trace(loglevel::kFlow, ">>> Close");
    if (m_Running) {
        Trace(loglevel::kDetail, "    | About to disable reconnection thread");
        {
            std::lock_guard<std::mutex> guard(m_SleepLock);
            m_Running = false;
        }
        m_Closed.notify_all();
        m_Waker->Wake();
    }
    const bool ownThread = OnEndpointThread();
    if (!ownThread) {
        // The thread ends at once now; after it, nothing but Close touches
        // the sockets.
        std::lock_guard<std::mutex> joining(m_JoinLock);
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    std::lock_guard<std::mutex> closing(m_CloseLock);
    if (!ownThread && m_Connection != kNoSocket) {
        // A Write blocked on a peer that does not read holds m_Lock; ending
        // both directions lets its send fail so the connection can be closed.
        platform::ShutdownBoth(m_Connection);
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
                client = accept(m_Listener, reinterpret_cast<sockaddr*>(&from), &size);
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
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Connection = client;
        WriteLocked(kServerGreeting);
    }
    m_Connected = true;
    ReadConnection();
}

bool CSocket::CreateSingleListener() {
    Trace(loglevel::kFlow, ">>> CreateSingleListener");
    const AddressList found(m_Address, m_Port);
    if (found.first == nullptr) {
        Trace(loglevel::kWarning,
              "Warning: CreateSingleListener: unable to initialize socket address info");
    } else {
        Trace(loglevel::kDetail, "    | Obtained socket address info");
    }
    for (const addrinfo* address = found.first; address != nullptr; address = address->ai_next) {
        const NativeSocket made =
            socket(address->ai_family, address->ai_socktype, address->ai_protocol);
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
        if (bind(made, address->ai_addr, static_cast<SocketLength>(address->ai_addrlen)) != 0) {
            Trace(loglevel::kError,
                  "Error: CreateSingleListener: unable to initialize single socket bind");
            platform::CloseSocket(made);
            continue;
        }
        Trace(loglevel::kDetail, "    | Initialized single socket bind");
        m_Listener = made;
        break;
    }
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
        return;
    }
    // Read what the peer still sends until it closes its side too.
    char buffer[kReceiveSize];
    for (;;) {
        if (m_Waker->WaitReadable(m_Connection) != SocketWaker::Wait::kReady) {
            break;  // closing: no more waiting for the peer
        }
        const long received = platform::ReceiveBytes(m_Connection, buffer, sizeof buffer);
        if (received > 0) {
            Trace(loglevel::kDetail, "    - Socket[" + platform::SocketNumber(m_Connection) +
                                         "]ReadBytes: " + NumToString(received));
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
        {
            // One hold of the lock: what was queued goes out in order and
            // before the greeting, and no Write can slip in between.
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Connection = made;
            m_Connected = true;
            SendPendingLocked();
            SendLocked(kClientGreeting);
        }
        ReadConnection();
    }
    Trace(loglevel::kDetail, "    - About to end reconnection thread");
}

NativeSocket CSocket::CreateConnection() {
    const AddressList found(m_Address, m_Port);
    if (found.first == nullptr) {
        Trace(loglevel::kWarning,
              " Warning: CreateConnection: unable to initialize socket address info");
    }
    NativeSocket connected = kNoSocket;
    for (const addrinfo* address = found.first; address != nullptr; address = address->ai_next) {
        const NativeSocket made =
            socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (made == kNoSocket) {
            Trace(loglevel::kError, "Error: CreateConnection: unable to initialize socket");
            break;
        }
        int error = 0;
        const SocketWaker::Wait result = m_Waker->Connect(
            made, address->ai_addr, static_cast<SocketLength>(address->ai_addrlen), error);
        if (result != SocketWaker::Wait::kReady) {
            platform::CloseSocket(made);
            if (result == SocketWaker::Wait::kWoken) {
                break;
            }
            continue;
        }
        Trace(loglevel::kDetail,
              "    - Connected to the sever IP:" + DottedAddress(address->ai_addr) + " Socket[" +
                  platform::SocketNumber(made) + "]");
        connected = made;
        break;
    }
    return connected;
}

// ---------------------------------------------------------------- both roles

void CSocket::ReadConnection() {
    char buffer[kReceiveSize];
    for (;;) {
        // Once closed, the loop ends through the "other failure" below, which
        // tells the trace that the endpoint was stopped.
        long received = -1;
        int error = 0;
        if (m_Running && m_Waker->WaitReadable(m_Connection) == SocketWaker::Wait::kReady) {
            received = platform::ReceiveBytes(m_Connection, buffer, sizeof buffer);
            if (received < 0) {
                error = platform::LastSocketError();
            }
        }
        if (received == 0 || (received < 0 && platform::IsConnectionReset(error))) {
            // Under the lock: once `connected` reads false, a Write is queued,
            // never sent to the connection that is going away.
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
            CloseSocket(m_Connection);
            return;
        }
        if (received > 0) {
            const std::string data(buffer, static_cast<std::size_t>(received));
            if (g_Log.IsEnabled(loglevel::kDetail)) {
                Trace(loglevel::kDetail, "    - Socket[" + platform::SocketNumber(m_Connection) +
                                             "]Read: " + DataToAsc(data));
            }
            Deliver(data);
            continue;
        }
        // Any other failure; the wake-up of Close counts as one.
        if (!m_Running) {
            Trace(loglevel::kDetail, m_IsServer
                                         ? "    - Socket Server stopped; will close connection"
                                         : "    - Socket Client closed connection");
            return;
        }
        if (m_IsServer) {
            Trace(loglevel::kWarning,
                  "Warning: ReadSingleServerThread failed reading data from the server");
            CloseConnection();
        } else {
            Trace(loglevel::kWarning,
                  "Warning: Socket Client lost connection; will need to reconnect to server");
            std::lock_guard<std::mutex> guard(m_Lock);
            CloseSocket(m_Connection);
        }
        return;
    }
}

void CSocket::Deliver(const std::string& data) {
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
