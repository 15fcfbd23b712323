#include <climits>
#include <system_error>

#include "platform/socket_api.h"

namespace platform {

int StartSockets() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void StopSockets() {
    WSACleanup();
}

int CloseSocket(NativeSocket socket) {
    return closesocket(socket) == 0 ? 0 : WSAGetLastError();
}

int ShutdownSending(NativeSocket socket) {
    return shutdown(socket, SD_SEND) == 0 ? 0 : WSAGetLastError();
}

void ShutdownBoth(NativeSocket socket) {
    shutdown(socket, SD_BOTH);
}

namespace {
int ClampToInt(std::size_t size) {
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}
}  // namespace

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
// socket connected to itself: Wake sends it one datagram that is never read,
// so it stays readable for every later select.
struct SocketWaker::Native {
    SOCKET socket = INVALID_SOCKET;
};

SocketWaker::SocketWaker() : native_(std::make_unique<Native>()) {
    const int startError = StartSockets();
    if (startError != 0) {
        throw std::system_error(startError, std::system_category(), "WSAStartup");
    }
    auto fail = [this](const char* what) {
        const int error = WSAGetLastError();
        if (native_->socket != INVALID_SOCKET) {
            closesocket(native_->socket);
        }
        StopSockets();
        throw std::system_error(error, std::system_category(), what);
    };
    native_->socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (native_->socket == INVALID_SOCKET) {
        fail("socket");
    }
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = 0;
    int size = sizeof self;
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

void SocketWaker::Wake() {
    if (!woken_.exchange(true)) {
        const char byte = 1;
        send(native_->socket, &byte, 1, 0);
    }
}

SocketWaker::Wait SocketWaker::WaitReadable(NativeSocket socket) const {
    if (IsWoken()) {
        return Wait::kWoken;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    FD_SET(native_->socket, &readable);
    if (select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR) {
        return Wait::kFailed;
    }
    return FD_ISSET(native_->socket, &readable) ? Wait::kWoken : Wait::kReady;
}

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
            if (select(0, &readable, &writable, &failed, nullptr) == SOCKET_ERROR) {
                error = WSAGetLastError();
                result = Wait::kFailed;
            } else if (FD_ISSET(native_->socket, &readable)) {
                result = Wait::kWoken;
            } else if (FD_ISSET(socket, &failed)) {
                int size = sizeof error;
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                               &size) != 0 ||
                    error == 0) {
                    error = WSAECONNREFUSED;
                }
                result = Wait::kFailed;
            }
        }
    }
    u_long blocking = 0;
    if (ioctlsocket(socket, FIONBIO, &blocking) != 0 && result == Wait::kReady) {
        error = WSAGetLastError();
        result = Wait::kFailed;
    }
    return result;
}

}  // namespace platform
