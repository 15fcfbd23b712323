// Finding the IPv4 addresses of an endpoint's configured host and port.
//
// A numeric address and port ("127.0.0.1", "10089") are taken as they are,
// without asking the system. A host name goes to the system's resolver
// (getaddrinfo), which cannot be interrupted and may take as long as its
// time-outs say (tens of seconds when a name server does not answer). The
// lookup therefore runs on a thread of its own while the endpoint's thread
// waits on its waker: Close wakes it at once, the lookup is given up, and the
// lookup thread is handed to platform::late_threads, which joins it once the
// resolver has answered. So closing an endpoint never waits for a resolver.
//
// Threads: Resolve runs on the endpoint's thread (one lookup at a time per
// waker); the lookup thread touches only the state it shares with it and the
// waker, which it stops using once the lookup is given up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/socket_api.h"

namespace address_lookup {

enum class Outcome {
    kFound,     // `found` holds at least one address
    kNotFound,  // the host or port does not resolve (or not to IPv4)
    kClosed,    // the waker was woken first; the lookup was given up
};

// The addresses of `host` and `port` for a TCP connection over IPv4, in the
// resolver's order.
Outcome Resolve(const std::string& host, const std::string& port, platform::SocketWaker& waker,
                std::vector<sockaddr_in>& found);

// Test seam: called on the lookup thread instead of the first step of a name
// lookup; false makes the name unknown, true goes on with the system's
// resolver. Numeric addresses never get here. nullptr removes it.
using NameLookupForTests = std::function<bool(const std::string& host)>;
void SetNameLookupForTests(NameLookupForTests lookup);

}  // namespace address_lookup
