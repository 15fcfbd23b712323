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
// socket created after the wake-up cannot keep the thread waiting.
class SocketWaker {
  public:
    enum class Wait { kReady, kWoken, kFailed };

    // Throws std::system_error when the system refuses the resources.
    SocketWaker();
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;

    void Wake();
    bool IsWoken() const { return woken_.load(); }

    // Waits until a call on `socket` will not block: a connection to accept,
    // data, the end of the stream or an error (kReady); or until woken.
    Wait WaitReadable(NativeSocket socket) const;

    // Connects `socket`, waiting as long as the system lets the attempt run
    // or until woken. kReady: connected. kFailed: `error` tells why. The socket
    // is left in blocking mode.
    Wait Connect(NativeSocket socket, const sockaddr* address, SocketLength length,
                 int& error) const;

    struct Native;  // the OS wake-up channel; defined per platform

  private:
    std::unique_ptr<Native> native_;
    std::atomic<bool> woken_{false};
};

}  // namespace platform
