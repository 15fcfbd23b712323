/*
 * Turns a host and port into IPv4 TCP endpoints without letting a slow name lookup hold up the
 * caller. Numeric input is answered on the spot; a name goes to getaddrinfo on a thread of its
 * own, while the caller waits on its SocketWaker. The two threads meet in a shared Pending, which
 * lives until the last of them lets go. A caller that is woken leaves the lookup behind, and
 * late_threads takes over a thread that has not ended.
 */
#include "remote/address_lookup.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/late_threads.h"
#include "platform/thread.h"

namespace address_lookup {

namespace {

std::mutex g_SeamLock;
NameLookupForTests g_Seam;

// Returns a copy, so the hook runs without the lock held and may be replaced meanwhile.
NameLookupForTests Seam() {
    std::lock_guard<std::mutex> guard(g_SeamLock);
    return g_Seam;
}

// A decimal port number 0..65535, or -1.
long NumericPort(const std::string& port) {
    // The limit of five digits keeps stol from overflowing. "00080" gives 80, while "65536" and
    // "http" give -1, which sends Resolve to the system lookup.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const long value = std::stol(port);
    return value <= 65535 ? value : -1;
}

// The system's answer for a TCP endpoint over IPv4.
std::vector<sockaddr_in> SystemLookup(const std::string& host, const std::string& port) {
    std::vector<sockaddr_in> found;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* first = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &first) != 0) {
        return found;
    }
    // Addresses are copied out in the system's order, because freeaddrinfo releases the whole
    // list. An error from getaddrinfo looks the same to the caller as an empty answer.
    for (const addrinfo* a = first; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in address{};
            std::memcpy(&address, a->ai_addr, sizeof address);
            found.push_back(address);
        }
    }
    freeaddrinfo(first);
    return found;
}

// Shared by the endpoint's thread and the lookup thread.
struct Pending {
    std::mutex lock;
    bool done = false;
    std::vector<sockaddr_in> found;
    platform::SocketWaker* waker = nullptr;  // null once given up
};

}  // namespace

void SetNameLookupForTests(NameLookupForTests lookup) {
    std::lock_guard<std::mutex> guard(g_SeamLock);
    g_Seam = std::move(lookup);
}

// Blocks until there is an answer or the waker ends the wait. kNotFound also covers a lookup that
// failed, a hook that refused the host and a wait that broke down; kClosed means woken.
Outcome Resolve(const std::string& host, const std::string& port, platform::SocketWaker& waker,
                std::vector<sockaddr_in>& found) {
    found.clear();
    const long number = NumericPort(port);
    in_addr numeric{};
    if (number >= 0 && inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = numeric;
        address.sin_port = htons(static_cast<uint16_t>(number));
        found.push_back(address);
        return Outcome::kFound;
    }

    platform::late_threads::ReapFinished();
    auto pending = std::make_shared<Pending>();
    pending->waker = &waker;
    std::unique_ptr<platform::Thread> lookup;
    try {
        lookup = std::make_unique<platform::Thread>([pending, host, port] {
            std::vector<sockaddr_in> answer;
            const NameLookupForTests seam = Seam();
            // Without a hook the system is asked; a hook that returns false leaves the answer
            // empty.
            if (!seam || seam(host)) {
                answer = SystemLookup(host, port);
            }
            std::lock_guard<std::mutex> guard(pending->lock);
            pending->found = std::move(answer);
            pending->done = true;
            // Notify runs under the lock, so the caller cannot clear the pointer and destroy the
            // waker between the test and the call.
            if (pending->waker != nullptr) {
                pending->waker->Notify();
            }
        });
    } catch (const std::system_error&) {
        return Outcome::kNotFound;  // no thread: the name stays unknown this time
    }

    for (;;) {
        {
            // `done` is checked before each wait, so an answer that came early is not missed and a
            // notice meant for something else just leads to another round. The lock is released
            // before waiting, since the lookup thread needs it to deliver.
            std::lock_guard<std::mutex> guard(pending->lock);
            if (pending->done) {
                found = std::move(pending->found);
                break;
            }
        }
        platform::SocketWaker::Readiness ready;
        const platform::SocketWaker::Wait wait =
            waker.WaitFor(platform::kNoSocket, false, -1, ready);
        if (wait == platform::SocketWaker::Wait::kWoken ||
            wait == platform::SocketWaker::Wait::kFailed) {
            {
                std::lock_guard<std::mutex> guard(pending->lock);
                pending->waker = nullptr;  // the waker may go now
            }
            // Thread's destructor waits without limit, so a lookup still running must be handed
            // over, or returning from here would block until it ends.
            if (!lookup->JoinFor(std::chrono::milliseconds(0))) {
                platform::late_threads::Adopt(std::move(lookup));
            }
            return wait == platform::SocketWaker::Wait::kWoken ? Outcome::kClosed
                                                               : Outcome::kNotFound;
        }
    }
    // The thread has done everything but return.
    if (!lookup->JoinFor(std::chrono::milliseconds(1000))) {
        platform::late_threads::Adopt(std::move(lookup));
    }
    return found.empty() ? Outcome::kNotFound : Outcome::kFound;
}

}  // namespace address_lookup
