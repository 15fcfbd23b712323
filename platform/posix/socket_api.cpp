/*
 * Wraps the POSIX socket calls and lets another thread interrupt a wait on a socket. Failures come
 * back as an errno value or stay in errno, where LastSocketError must fetch them before another
 * call overwrites it. SocketWaker polls its pipe beside the socket: WaitFor does the waiting,
 * Drain empties the pipe and names the cause, and WaitReadable and Connect repeat WaitFor until
 * something other than a notice ends it.
 */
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

NativeSocket OpenSocket(int family, int type, int protocol) {
    // Close-on-exec is set in the same call, so a program started meanwhile by another thread
    // cannot inherit the descriptor.
    return socket(family, type | SOCK_CLOEXEC, protocol);
}

NativeSocket AcceptSocket(NativeSocket listener, sockaddr* from, SocketLength* size) {
    int accepted;
    do {
        // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so it starts
        // out blocking.
        accepted = accept4(listener, from, size, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    return accepted;
}

int SetNonBlocking(NativeSocket socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    return 0;
}

// True also when poll reports an error or hang-up, so it does not prove a connection; a time-out
// and a failed poll both give false. A negative time-out waits without limit.
bool WaitWritable(NativeSocket socket, long timeoutMs) {
    pollfd wait{socket, POLLOUT, 0};
    int rc;
    do {
        rc = poll(&wait, 1, static_cast<int>(timeoutMs));
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

int CloseSocket(NativeSocket socket) {
    // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could
    // hit one another thread just got.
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

// On a stream socket 0 means the peer has finished sending; a negative result leaves the reason in
// errno.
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

// A pipe: Wake and Notify write one byte each; the waiting thread empties it
// and tells the two apart by the woken flag, which Wake sets first.
struct SocketWaker::Native {
    int readEnd = -1;
    int writeEnd = -1;
};

SocketWaker::SocketWaker() : native_(std::make_unique<Native>()) {
    int ends[2];
    // Non-blocking matters at both ends: Drain reads until the pipe is empty, and Notify must
    // return at once when it is full.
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
    // Only the first Wake writes a byte. The flag stays set, so later waits end at once even after
    // that byte is drained.
    if (!woken_.exchange(true)) {
        const char byte = 1;
        while (write(native_->writeEnd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

void SocketWaker::Notify() {
    const char byte = 2;
    // A full pipe already holds a notice: nothing is lost when this one fails.
    while (write(native_->writeEnd, &byte, 1) < 0 && errno == EINTR) {
    }
}

SocketWaker::Wait SocketWaker::Drain() const {
    char bytes[64];
    for (;;) {
        const ssize_t n = read(native_->readEnd, bytes, sizeof bytes);
        if (n > 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        break;  // empty (EAGAIN)
    }
    // Tested after emptying the pipe: if Wake's byte was among those read, its flag is already set
    // and the wake is not mistaken for a notice. Any number of pending notices collapse into one
    // kNotified.
    return IsWoken() ? Wait::kWoken : Wait::kNotified;
}

SocketWaker::Wait SocketWaker::WaitFor(NativeSocket socket, bool wantWrite, long timeoutMs,
                                       Readiness& ready) const {
    ready = Readiness{};
    if (IsWoken()) {
        return Wait::kWoken;
    }
    const short events = static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0));
    pollfd fds[2] = {{native_->readEnd, POLLIN, 0}, {socket, events, 0}};
    // Without a socket only the pipe is polled, which makes this a plain wait for Wake, Notify or
    // the time-out.
    const nfds_t count = socket == kNoSocket ? 1 : 2;
    for (;;) {
        const int rc = poll(fds, count, timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs));
        if (rc < 0 && errno == EINTR) {
            continue;  // (a signal may stretch a time-out; callers track their own deadlines)
        }
        if (rc < 0) {
            return Wait::kFailed;
        }
        if (rc == 0) {
            return Wait::kTimedOut;
        }
        // The pipe goes before the socket: when both are ready, `ready` stays all false and the
        // next call reports the socket.
        if (fds[0].revents != 0) {
            return Drain();
        }
        const short seen = fds[1].revents;
        // Errors and hang-ups count as readiness, so that the caller's next recv or send meets the
        // failure instead of waiting on. POLLHUP alone sets both flags.
        ready.readable = (seen & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        ready.writable = (seen & (POLLOUT | POLLERR | POLLHUP)) != 0;
        return Wait::kReady;
    }
}

namespace {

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
    Readiness ready;
    for (;;) {
        const Wait wait = WaitFor(socket, false, -1, ready);
        // Notices are consumed here and the wait goes on; the caller never sees them.
        if (wait != Wait::kNotified) {
            return wait;
        }
    }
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
        // After EINTR the attempt carries on in the background just as with EINPROGRESS, so it is
        // waited for, not started again.
        if (errno != EINPROGRESS && errno != EINTR) {
            error = errno;
            result = Wait::kFailed;
        } else {
            Readiness ready;
            do {
                result = WaitFor(socket, true, -1, ready);
            } while (result == Wait::kNotified);
            if (result == Wait::kReady) {
                // Readiness only says that the attempt has ended; SO_ERROR says how, for instance
                // 0 or ECONNREFUSED.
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
    // Blocking mode is restored after every outcome, but a failure to do so is reported only if
    // the connection succeeded, so an earlier error or a wake is kept.
    if (!SetBlocking(socket, true) && result == Wait::kReady) {
        error = errno;
        result = Wait::kFailed;
    }
    return result;
}

}  // namespace platform
