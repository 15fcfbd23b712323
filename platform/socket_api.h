// TCP sockets for the remote-management link and its tool simulator.
//
// The endpoint code is written once against the BSD socket calls (socket,
// setsockopt, bind, listen, accept, getaddrinfo, inet_ntop), which Winsock 2
// provides under the same names; this header brings in the system's
// declarations and covers only what differs between the two: the handle type,
// starting and stopping the library, closing, sending and receiving, the last
// error number, and a way to wake a thread that waits on a socket.
//
// Threads: every function may be called from any thread. A SocketWaker is
// woken from any thread and waited on by one thread at a time.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

#if defined(_WIN32)
using NativeSocket = SOCKET;
inline constexpr NativeSocket kNoSocket = INVALID_SOCKET;
using SocketLength = int;
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
using SocketLength = socklen_t;
#endif

// Starts the socket library for one user (Winsock version 2.2; nothing to do
// on POSIX). Returns 0, or the system's error number. Each successful call is
// matched by one StopSockets: Winsock counts its users.
int StartSockets();
void StopSockets();

// A new socket that child processes do not inherit (close-on-exec; on
// Windows not inheritable). kNoSocket on failure (LastSocketError tells why).
NativeSocket OpenSocket(int family, int type, int protocol);

// accept() whose new socket child processes do not inherit either.
NativeSocket AcceptSocket(NativeSocket listener, sockaddr* from, SocketLength* size);

// Puts the socket in non-blocking mode: send and receive answer at once,
// failing with a would-block error when they cannot go on. 0 or the error.
int SetNonBlocking(NativeSocket socket);

// Waits at most `timeoutMs` for the socket to take more data (or to fail).
// True when a send will not block.
bool WaitWritable(NativeSocket socket, long timeoutMs);

// True for the error of a non-blocking call that would have had to wait
// (EAGAIN / EWOULDBLOCK, WSAEWOULDBLOCK).
bool IsWouldBlock(int error);

// Closes the socket. Returns 0, or the system's error number.
int CloseSocket(NativeSocket socket);

// Ends the sending direction (a FIN to the peer). Returns 0 or the error number.
int ShutdownSending(NativeSocket socket);

// Ends both directions. Wakes a send blocked on a peer that does not read.
void ShutdownBoth(NativeSocket socket);

// Sends the bytes with one send call and returns its result (bytes sent, or
// -1). A peer that has gone away makes it fail; it never raises a signal.
long SendBytes(NativeSocket socket, const char* data, std::size_t size);

// One receive call: the byte count, 0 when the peer closed, -1 on failure.
long ReceiveBytes(NativeSocket socket, char* buffer, std::size_t size);

// The error number of the calling thread's last failed socket call.
int LastSocketError();

// True for "connection reset by peer" (WSAECONNRESET 10054, ECONNRESET).
bool IsConnectionReset(int error);

// The socket number in decimal, as the trace shows it.
std::string SocketNumber(NativeSocket socket);

// Lets a thread that waits on a socket be released by another thread. Once
// woken it stays woken: every wait after that returns kWoken at once, so a
// socket created after the wake-up cannot keep the thread waiting. A notice
// (Notify) is the lighter signal: it ends one WaitFor with kNotified (work
// was handed to the waiting thread) and is then used up.
class SocketWaker {
  public:
    enum class Wait { kReady, kWoken, kFailed, kNotified, kTimedOut };
    // What WaitFor found the socket ready for.
    struct Readiness {
        bool readable = false;  // data, a connection, the end of the stream or an error
        bool writable = false;
    };

    // Throws std::system_error when the system refuses the resources.
    SocketWaker();
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;

    void Wake();
    bool IsWoken() const { return woken_.load(); }
    // Ends the current or the next WaitFor with kNotified; any thread.
    void Notify();

    // Waits until `socket` is readable (or, with `wantWrite`, writable), a
    // notice or the wake-up arrives, or `timeoutMs` pass (negative: no
    // limit). `socket` may be kNoSocket: then only the waker counts. The
    // wake-up wins over everything else.
    Wait WaitFor(NativeSocket socket, bool wantWrite, long timeoutMs, Readiness& ready) const;

    // Waits until a call on `socket` will not block: a connection to accept,
    // data, the end of the stream or an error (kReady); or until woken.
    // Notices are passed over.
    Wait WaitReadable(NativeSocket socket) const;

    // Connects `socket`, waiting as long as the system lets the attempt run
    // or until woken (notices are passed over). kReady: connected. kFailed:
    // `error` tells why. The socket is left in blocking mode.
    Wait Connect(NativeSocket socket, const sockaddr* address, SocketLength length,
                 int& error) const;

    struct Native;  // the OS wake-up channel; defined per platform

  private:
    // Empties the wake-up channel after it was found readable and tells
    // whether that was the wake-up (kWoken) or only notices (kNotified).
    Wait Drain() const;

    std::unique_ptr<Native> native_;
    std::atomic<bool> woken_{false};
};

}  // namespace platform
