/*
 * Plays the tool's end of two TCP channels: it listens for the report channel and dials the
 * service channel, with a reader thread for each that gathers incoming bytes into a ChannelState
 * and passes events to the sink. lock_ guards the connection handles and states shared by readers
 * and callers, and changed_ wakes WaitFor after a state change. Opening a side first stops the old
 * one. StopSide wakes and joins the reader before it releases the sockets and the waker that
 * reader uses.
 */
#include "tools/vigilix/tool.h"

#include <system_error>

namespace vigilix {

using platform::kNoSocket;
using platform::NativeSocket;
using platform::SocketLength;
using platform::SocketWaker;

namespace {

// Resolves an IPv4 TCP address; the caller frees it.
addrinfo* Resolve(const std::string& address, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return nullptr;
    }
    return found;
}

// A blocking connection to the first address that takes it; kNoSocket if none.
NativeSocket ConnectTo(const std::string& address, uint16_t port) {
    addrinfo* found = Resolve(address, port);
    NativeSocket connected = kNoSocket;
    // A failed lookup leaves found null and skips the loop. After a refused connect the socket is
    // closed and the next address gets a fresh one.
    for (addrinfo* at = found; at != nullptr && connected == kNoSocket; at = at->ai_next) {
        const NativeSocket made = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (made == kNoSocket) {
            break;
        }
        if (connect(made, at->ai_addr, static_cast<SocketLength>(at->ai_addrlen)) == 0) {
            connected = made;
        } else {
            platform::CloseSocket(made);
        }
    }
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    return connected;
}

std::string PeerText(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, const_cast<in_addr*>(&peer.sin_addr), text, sizeof text);
    // The port is held in network byte order, so ntohs must convert it before printing.
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

// These names are also the words ParseChannel accepts and RemoteTool puts into its command lines,
// so they have to change together.
const char* ChannelName(Channel channel) {
    return channel == Channel::kService ? "service" : "report";
}

bool ToolApi::WaitFor(Channel channel, const std::function<bool(const ChannelState&)>& done,
                      std::chrono::milliseconds limit, ChannelState* last) {
    // Generic form for tools in another process: look again every few
    // milliseconds until the condition holds or the time is up.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ChannelState state = State(channel);
        const bool holds = done(state);
        if (last != nullptr) {
            *last = state;
        }
        // The condition is tested before the clock, so even a zero limit gets one look, and
        // success on the last look still counts. The caller's copy is the very state that was
        // judged.
        if (holds || std::chrono::steady_clock::now() >= deadline) {
            return holds;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Tool::Tool(EventSink onEvent) : onEvent_(std::move(onEvent)) {
    const int error = platform::StartSockets();
    if (error != 0) {
        throw std::system_error(error, std::system_category(), "socket library");
    }
    started_ = true;
}

// The readers use this object's members and its sockets, so both must be joined before the members
// are destroyed and the socket library is stopped.
Tool::~Tool() {
    StopSide(Channel::kService);
    StopSide(Channel::kReport);
    if (started_) {
        platform::StopSockets();
    }
}

void Tool::Emit(Event::Kind kind, Channel channel, const std::string& bytes) {
    // Runs without lock_ held, on a reader thread or on the caller's. The sink therefore needs its
    // own locking, and when called on a reader thread it must not stop that channel: StopSide
    // would join the thread it is running on.
    if (onEvent_) {
        onEvent_(Event{kind, channel, platform::LocalTimeNow(), bytes});
    }
}

uint16_t Tool::ListenReport(const std::string& address, uint16_t port) {
    // The old reader must be gone first: assigning to a std::thread that is still joinable
    // terminates the program, and the old listener could still hold the port.
    StopSide(Channel::kReport);
    addrinfo* found = Resolve(address, port);
    if (found == nullptr) {
        return 0;
    }
    NativeSocket listener = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    sockaddr_in bound{};
    SocketLength size = sizeof bound;
    const int reuse = 1;
    // The chain stops at the first failure. getsockname comes last because only a bound socket
    // knows its real port, which matters when port 0 was asked for.
    const bool listening =
        listener != kNoSocket &&
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                   sizeof reuse) == 0 &&
        bind(listener, found->ai_addr, static_cast<SocketLength>(found->ai_addrlen)) == 0 &&
        listen(listener, 4) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) == 0;
    freeaddrinfo(found);
    if (!listening) {
        if (listener != kNoSocket) {
            platform::CloseSocket(listener);
        }
        return 0;
    }
    // Listener and waker must be in place before the thread starts, as RunReport uses both at
    // once.
    report_.listener = listener;
    report_.waker = std::make_unique<SocketWaker>();
    report_.reader = std::thread(&Tool::RunReport, this);
    return ntohs(bound.sin_port);
}

void Tool::StopReport() {
    StopSide(Channel::kReport);
}

bool Tool::ConnectService(const std::string& address, uint16_t port) {
    StopSide(Channel::kService);
    const NativeSocket connection = ConnectTo(address, port);
    if (connection == kNoSocket) {
        return false;
    }
    // Each event is told before the state shows it, so whoever waits on the
    // state sees the events printed in order.
    Emit(Event::Kind::kConnected, Channel::kService, address + ":" + std::to_string(port));
    {
        std::lock_guard<std::mutex> guard(lock_);
        service_.connection = connection;
        // The count goes on across connections while the received bytes start afresh, so a waiter
        // can tell a new connection from the previous one.
        ++service_.state.connections;
        service_.state.connected = true;
        service_.state.received.clear();
    }
    changed_.notify_all();
    service_.waker = std::make_unique<SocketWaker>();
    // Started last, once the connection and waker it reads are set. Bytes that arrive earlier wait
    // in the socket.
    service_.reader = std::thread(&Tool::RunService, this);
    return true;
}

void Tool::DisconnectService() {
    StopSide(Channel::kService);
}

// Does no harm on a side that was never started or is already stopped: there is no waker, no
// thread to join and no open handle. Callers can therefore use it unconditionally.
void Tool::StopSide(Channel channel) {
    Side& side = SideOf(channel);
    if (side.waker) {
        side.waker->Wake();
    }
    if (side.reader.joinable()) {
        side.reader.join();
    }
    bool wasConnected = false;
    {
        // Sockets are closed only after the join, so the reader cannot wait on a closed handle or
        // on a number the system has given out again. The lock is still needed against Send and
        // State on other threads.
        std::lock_guard<std::mutex> guard(lock_);
        if (side.connection != kNoSocket) {
            platform::CloseSocket(side.connection);
            side.connection = kNoSocket;
        }
        if (side.listener != kNoSocket) {
            platform::CloseSocket(side.listener);
            side.listener = kNoSocket;
        }
        // If the peer hung up first, ReadConnection has already cleared connected and told the
        // sink, so kClosed is not emitted twice.
        wasConnected = side.state.connected;
        side.state.connected = false;
    }
    side.waker.reset();
    changed_.notify_all();
    if (wasConnected) {
        Emit(Event::Kind::kClosed, channel, "");
    }
}

void Tool::RunReport() {
    // One connection at a time; the next is accepted when it ends.
    for (;;) {
        if (report_.waker->WaitReadable(report_.listener) != SocketWaker::Wait::kReady) {
            return;
        }
        sockaddr_in peer{};
        SocketLength size = sizeof peer;
        const NativeSocket accepted =
            accept(report_.listener, reinterpret_cast<sockaddr*>(&peer), &size);
        // A peer can vanish between the wait and the accept; the loop then just waits again.
        if (accepted == kNoSocket) {
            continue;
        }
        Emit(Event::Kind::kConnected, Channel::kReport, PeerText(peer));
        {
            std::lock_guard<std::mutex> guard(lock_);
            report_.connection = accepted;
            ++report_.state.connections;
            report_.state.connected = true;
            report_.state.received.clear();
        }
        changed_.notify_all();
        // Runs on this thread until the connection ends, while further peers queue at the
        // listener. A stop also returns here and leads back to the wait above, so the wake must
        // still be in force there for the thread to end.
        ReadConnection(Channel::kReport);
    }
}

void Tool::RunService() {
    ReadConnection(Channel::kService);
}

void Tool::ReadConnection(Channel channel) {
    Side& side = SideOf(channel);
    char buffer[4096];
    for (;;) {
        // The handle is read without the lock because, while this thread runs, no other thread
        // changes it: StopSide touches it only after the join.
        if (side.waker->WaitReadable(side.connection) != SocketWaker::Wait::kReady) {
            return;  // stopped: StopSide closes the connection
        }
        const long received = platform::ReceiveBytes(side.connection, buffer, sizeof buffer);
        // Zero means the peer closed and a negative value means an error; both end the connection
        // below.
        if (received > 0) {
            const std::string piece(buffer, static_cast<std::size_t>(received));
            Emit(Event::Kind::kData, channel, piece);
            {
                std::lock_guard<std::mutex> guard(lock_);
                side.state.received += piece;
            }
            changed_.notify_all();
            continue;
        }
        Emit(Event::Kind::kClosed, channel, "");
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Closing and resetting under one lock keeps Send from using a handle that is already
            // closed.
            platform::CloseSocket(side.connection);
            side.connection = kNoSocket;
            side.state.connected = false;
        }
        changed_.notify_all();
        return;
    }
}

bool Tool::Send(Channel channel, const std::string& bytes) {
    // Held for the whole send, so two callers' bytes cannot mix and the connection cannot be
    // closed halfway. While a send blocks, State and the readers' updates wait as well.
    std::lock_guard<std::mutex> guard(lock_);
    Side& side = SideOf(channel);
    if (side.connection == kNoSocket) {
        return false;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long now =
            platform::SendBytes(side.connection, bytes.data() + sent, bytes.size() - sent);
        if (now <= 0) {
            // Part of the bytes may already have gone out when this returns false.
            return false;
        }
        sent += static_cast<std::size_t>(now);
    }
    return true;
}

ChannelState Tool::State(Channel channel) {
    std::lock_guard<std::mutex> guard(lock_);
    return SideOf(channel).state;
}

bool Tool::WaitFor(Channel channel, const std::function<bool(const ChannelState&)>& done,
                   std::chrono::milliseconds limit, ChannelState* last) {
    std::unique_lock<std::mutex> guard(lock_);
    const Side& side = SideOf(channel);
    // The lock is released while waiting and held while done runs, so done must not call State or
    // Send, which take the same lock. At the time limit the condition is tested once more and that
    // result is returned.
    const bool holds = changed_.wait_for(guard, limit, [&] { return done(side.state); });
    if (last != nullptr) {
        *last = side.state;
    }
    return holds;
}

bool Tool::TryConnect(const std::string& address, uint16_t port) {
    // The probe touches neither channel's state and emits no event.
    const NativeSocket probe = ConnectTo(address, port);
    if (probe == kNoSocket) {
        return false;
    }
    platform::CloseSocket(probe);
    return true;
}

std::string ToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, so that bytes from 0x80 up do not turn into negative indexes. 0xAF gives 10 and
    // 15, hence "AF".
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

bool FromHex(const std::string& hex, std::string& bytes) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0) {
            // Bytes decoded before the bad digit remain in the output, so it is meaningful only
            // after a true result. "4142" gives 65 and 66, "AB"; "4G" fails on its second digit.
            return false;
        }
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

}  // namespace vigilix
