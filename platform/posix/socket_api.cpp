#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/socket_api.h"

namespace platform {

int StartSockets() {
    return 0;
}

void StopSockets() {}

int CloseSocket(NativeSocket socket) {
    return close(socket) == 0 ? 0 : errno;
}

int ShutdownSending(NativeSocket socket) {
    return shutdown(socket, SHUT_WR) == 0 ? 0 : errno;
}

void ShutdownBoth(NativeSocket socket) {
    shutdown(socket, SHUT_RDWR);
}

long SendBytes(NativeSocket socket, const char* data, std::size_t size) {
    // MSG_NOSIGNAL: a peer that left must fail the call, not raise SIGPIPE in
    // the host application.
    return static_cast<long>(send(socket, data, size, MSG_NOSIGNAL));
}

long ReceiveBytes(NativeSocket socket, char* buffer, std::size_t size) {
    ssize_t received;
    do {
        received = recv(socket, buffer, size, 0);
    } while (received < 0 && errno == EINTR);
    return static_cast<long>(received);
}

int LastSocketError() {
    return errno;
}

bool IsConnectionReset(int error) {
    return error == ECONNRESET;
}

std::string SocketNumber(NativeSocket socket) {
    return std::to_string(socket);
}

// A pipe: Wake writes one byte that is never read, so the read end stays
// readable for every later poll.
struct SocketWaker::Native {
    int readEnd = -1;
    int writeEnd = -1;
};

SocketWaker::SocketWaker() : native_(std::make_unique<Native>()) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    native_->readEnd = ends[0];
    native_->writeEnd = ends[1];
}

SocketWaker::~SocketWaker() {
    close(native_->readEnd);
    close(native_->writeEnd);
}

void SocketWaker::Wake() {
    if (!woken_.exchange(true)) {
        const char byte = 1;
        while (write(native_->writeEnd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

namespace {

// Polls the socket for `events` and the waker's read end; restarts on EINTR.
SocketWaker::Wait PollWithWaker(int socket, short events, int wakeFd) {
    pollfd fds[2] = {{socket, events, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return SocketWaker::Wait::kFailed;
        }
        if (fds[1].revents != 0) {
            return SocketWaker::Wait::kWoken;
        }
        return SocketWaker::Wait::kReady;
    }
}

bool SetBlocking(int socket, bool blocking) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(socket, F_SETFL, wanted) == 0;
}

}  // namespace

SocketWaker::Wait SocketWaker::WaitReadable(NativeSocket socket) const {
    if (IsWoken()) {
        return Wait::kWoken;
    }
    return PollWithWaker(socket, POLLIN, native_->readEnd);
}

SocketWaker::Wait SocketWaker::Connect(NativeSocket socket, const sockaddr* address,
                                       SocketLength length, int& error) const {
    error = 0;
    if (IsWoken()) {
        return Wait::kWoken;
    }
    // Non-blocking while connecting, so that the attempt can be abandoned.
    if (!SetBlocking(socket, false)) {
        error = errno;
        return Wait::kFailed;
    }
    Wait result = Wait::kReady;
    if (connect(socket, address, length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            error = errno;
            result = Wait::kFailed;
        } else {
            result = PollWithWaker(socket, POLLOUT, native_->readEnd);
            if (result == Wait::kReady) {
                socklen_t size = sizeof error;
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                    error = errno;
                }
                result = error == 0 ? Wait::kReady : Wait::kFailed;
            } else if (result == Wait::kFailed) {
                error = errno;
            }
        }
    }
    if (!SetBlocking(socket, true) && result == Wait::kReady) {
        error = errno;
        result = Wait::kFailed;
    }
    return result;
}

}  // namespace platform
