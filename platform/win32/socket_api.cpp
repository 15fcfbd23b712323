/*
 * Thin wrappers turn Winsock results into an error code or a bool, or pass the raw result on and
 * leave LastSocketError to explain it. On top of them, SocketWaker lets one thread end another's
 * wait: WaitFor and Connect put the waker's own socket into the same select as the caller's
 * socket. Drain empties that socket and decides whether the wait ends for good (kWoken) or was
 * merely nudged (kNotified). A waker holds its own StartSockets count from constructor to
 * destructor.
 */
#include <climits>
#include <system_error>

#include "platform/socket_api.h"

namespace platform {

// WSAStartup returns its error directly; WSAGetLastError cannot be relied on when startup failed.
// Winsock counts successful calls, so each one needs its own StopSockets.
int StartSockets() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void StopSockets() {
    WSACleanup();
}

namespace {
// Child processes must not inherit a socket (they would keep a listener or a
// connection of ours open).
void NotInheritable(NativeSocket socket) {
    if (socket != INVALID_SOCKET) {
        SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    }
}
}  // namespace

NativeSocket OpenSocket(int family, int type, int protocol) {
    // WSA_FLAG_NO_HANDLE_INHERIT makes it so from the start where the system
    // knows the flag (Windows 7 SP1 on); elsewhere the flag is cleared after.
    SOCKET made = WSASocketW(family, type, protocol, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // A system that does not know the flag refuses it with WSAEINVAL, so only that error earns a
    // second try. When no socket is made, NotInheritable does nothing, which leaves the error
    // readable for the caller.
    if (made == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        made = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    }
    NotInheritable(made);
    return made;
}

NativeSocket AcceptSocket(NativeSocket listener, sockaddr* from, SocketLength* size) {
    const SOCKET accepted = accept(listener, from, size);
    NotInheritable(accepted);
    return accepted;
}

int SetNonBlocking(NativeSocket socket) {
    u_long nonBlocking = 1;
    return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 ? 0 : WSAGetLastError();
}

// True means that select reported something before the limit, not that the socket is usable: a
// failed connection attempt shows up in the `failed` set and also gives true. A time-out and an
// error of select itself both give false. The limit is split into seconds and microseconds, so
// 2500 ms becomes 2 s and 500000 us.
bool WaitWritable(NativeSocket socket, long timeoutMs) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval limit{};
    limit.tv_sec = static_cast<long>(timeoutMs / 1000);
    limit.tv_usec = static_cast<long>(timeoutMs % 1000) * 1000;
    return select(0, nullptr, &writable, &failed, &limit) > 0;
}

bool IsWouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}

int CloseSocket(NativeSocket socket) {
    return closesocket(socket) == 0 ? 0 : WSAGetLastError();
}

// Ends only our sending side: the peer reads end of stream, while data it still sends can be
// received.
int ShutdownSending(NativeSocket socket) {
    return shutdown(socket, SD_SEND) == 0 ? 0 : WSAGetLastError();
}

void ShutdownBoth(NativeSocket socket) {
    shutdown(socket, SD_BOTH);
}

namespace {
// Winsock takes lengths as int. Converting a larger size directly could give a negative or much
// too small length, so it is capped.
int ClampToInt(std::size_t size) {
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}
}  // namespace

// May send fewer bytes than asked, through the cap or because send took only a part; the caller
// continues from the returned count. A negative result means an error, to be read with
// LastSocketError.
long SendBytes(NativeSocket socket, const char* data, std::size_t size) {
    return send(socket, data, ClampToInt(size), 0);
}

long ReceiveBytes(NativeSocket socket, char* buffer, std::size_t size) {
    return recv(socket, buffer, ClampToInt(size), 0);
}

int LastSocketError() {
    return WSAGetLastError();
}

bool IsConnectionReset(int error) {
    return error == WSAECONNRESET;
}

std::string SocketNumber(NativeSocket socket) {
    return std::to_string(static_cast<unsigned long long>(socket));
}

// select() waits on sockets only, so the wake-up channel is a loopback UDP
// socket connected to itself (non-blocking): Wake and Notify send it one
// datagram each; the waiting thread empties it and tells the two apart by the
// woken flag, which Wake sets first.
struct SocketWaker::Native {
    SOCKET socket = INVALID_SOCKET;
};

SocketWaker::SocketWaker() : native_(std::make_unique<Native>()) {
    const int startError = StartSockets();
    if (startError != 0) {
        throw std::system_error(startError, std::system_category(), "WSAStartup");
    }
    // The destructor does not run for a constructor that throws, so this undoes the socket and the
    // StartSockets count itself. The error is fetched first because the clean-up calls may
    // overwrite it. It always throws, so no step after a failed one is reached.
    auto fail = [this](const char* what) {
        const int error = WSAGetLastError();
        if (native_->socket != INVALID_SOCKET) {
            closesocket(native_->socket);
        }
        StopSockets();
        throw std::system_error(error, std::system_category(), what);
    };
    native_->socket = OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (native_->socket == INVALID_SOCKET) {
        fail("socket");
    }
    if (SetNonBlocking(native_->socket) != 0) {
        fail("waker socket");
    }
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = 0;
    int size = sizeof self;
    // The order matters: bind with port 0 lets the system pick a free port, getsockname reads that
    // port into `self`, and connect then aims the socket at it. Being connected also makes the
    // socket drop datagrams from other senders.
    if (bind(native_->socket, reinterpret_cast<sockaddr*>(&self), size) != 0 ||
        getsockname(native_->socket, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
        connect(native_->socket, reinterpret_cast<sockaddr*>(&self), size) != 0) {
        fail("waker socket");
    }
}

SocketWaker::~SocketWaker() {
    closesocket(native_->socket);
    StopSockets();
}

// The exchange lets only the call that changes the flag send a datagram; repeated calls add
// nothing to the queue. Since that one datagram may be drained early, waits must check the flag as
// well.
void SocketWaker::Wake() {
    if (!woken_.exchange(true)) {
        const char byte = 1;
        send(native_->socket, &byte, 1, 0);
    }
}

void SocketWaker::Notify() {
    const char byte = 2;
    send(native_->socket, &byte, 1, 0);  // a full buffer already holds a notice
}

// Relies on the socket being non-blocking: recv fails once the queue is empty, which ends the
// loop. The flag is read after emptying, so a wake-up whose datagram was just swallowed among
// notices is still reported.
SocketWaker::Wait SocketWaker::Drain() const {
    char bytes[16];
    while (recv(native_->socket, bytes, sizeof bytes, 0) > 0) {
    }
    return IsWoken() ? Wait::kWoken : Wait::kNotified;
}

SocketWaker::Wait SocketWaker::WaitFor(NativeSocket socket, bool wantWrite, long timeoutMs,
                                       Readiness& ready) const {
    ready = Readiness{};
    // The wake-up datagram may already have been consumed by an earlier wait, in which case select
    // alone would not return for it.
    if (IsWoken()) {
        return Wait::kWoken;
    }
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(native_->socket, &readable);
    if (socket != INVALID_SOCKET) {
        FD_SET(socket, &readable);
        FD_SET(socket, &failed);
        if (wantWrite) {
            FD_SET(socket, &writable);
        }
    }
    timeval limit{};
    // A negative time-out waits without limit (null is passed to select), and 0 only polls. For
    // example, 1500 ms becomes 1 s and 500000 us.
    if (timeoutMs >= 0) {
        limit.tv_sec = static_cast<long>(timeoutMs / 1000);
        limit.tv_usec = static_cast<long>(timeoutMs % 1000) * 1000;
    }
    const int rc = select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
    if (rc == SOCKET_ERROR) {
        return Wait::kFailed;
    }
    if (rc == 0) {
        return Wait::kTimedOut;
    }
    // The waker goes first. If the caller's socket is ready too, `ready` stays all false, but
    // nothing is lost: select reports the socket again on the next wait.
    if (FD_ISSET(native_->socket, &readable)) {
        return Drain();
    }
    // A failed socket counts as both readable and writable, even without wantWrite, so that the
    // caller goes on to use it and meets the error there.
    ready.readable = FD_ISSET(socket, &readable) || FD_ISSET(socket, &failed);
    ready.writable = FD_ISSET(socket, &writable) || FD_ISSET(socket, &failed);
    return Wait::kReady;
}

SocketWaker::Wait SocketWaker::WaitReadable(NativeSocket socket) const {
    Readiness ready;
    for (;;) {
        const Wait wait = WaitFor(socket, false, -1, ready);
        if (wait != Wait::kNotified) {
            return wait;
        }
    }
}

// Connects with no time limit of its own, but gives up when woken. `error` is set only with
// kFailed and is 0 otherwise. The socket is not closed here on any outcome, so after kWoken the
// caller still owns one whose attempt may be under way.
SocketWaker::Wait SocketWaker::Connect(NativeSocket socket, const sockaddr* address,
                                       SocketLength length, int& error) const {
    error = 0;
    if (IsWoken()) {
        return Wait::kWoken;
    }
    // Non-blocking while connecting, so that the attempt can be abandoned.
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        error = WSAGetLastError();
        return Wait::kFailed;
    }
    Wait result = Wait::kReady;
    if (connect(socket, address, length) != 0) {
        const int started = WSAGetLastError();
        if (started != WSAEWOULDBLOCK) {
            error = started;
            result = Wait::kFailed;
        } else {
            fd_set readable;
            fd_set writable;
            fd_set failed;
            FD_ZERO(&readable);
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(native_->socket, &readable);
            FD_SET(socket, &writable);
            FD_SET(socket, &failed);
            int selected = 0;
            for (;;) {
                selected = select(0, &readable, &writable, &failed, nullptr);
                // The order of the tests counts: after a select error the sets mean nothing, and
                // Drain may run only when the waker's socket is readable. select overwrites its
                // sets, hence the refill before the next round.
                if (selected == SOCKET_ERROR || !FD_ISSET(native_->socket, &readable) ||
                    Drain() == Wait::kWoken) {
                    break;
                }
                // Only a notice: wait again for the attempt.
                FD_ZERO(&readable);
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(native_->socket, &readable);
                FD_SET(socket, &writable);
                FD_SET(socket, &failed);
            }
            if (selected == SOCKET_ERROR) {
                error = WSAGetLastError();
                result = Wait::kFailed;
            } else if (FD_ISSET(native_->socket, &readable)) {
                result = Wait::kWoken;
            } else if (FD_ISSET(socket, &failed)) {
                int size = sizeof error;
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                               &size) != 0 ||
                    error == 0) {
                    // Keeps the rule that kFailed carries a non-zero error, even when the socket
                    // names none.
                    error = WSAECONNREFUSED;
                }
                result = Wait::kFailed;
            }
        }
    }
    u_long blocking = 0;
    // Callers get a blocking socket back. A failure here only replaces a success, so an earlier
    // error or a wake-up is kept.
    if (ioctlsocket(socket, FIONBIO, &blocking) != 0 && result == Wait::kReady) {
        error = WSAGetLastError();
        result = Wait::kFailed;
    }
    return result;
}

}  // namespace platform
