/*
 * Offers a simulated serial line: a pseudo-terminal pair whose master this class reads and writes
 * while another program opens the other side by its path. Open must come before Read and Write;
 * Read reports termination when there is no master. Read sleeps in one poll on the wake event, the
 * master and an inotify watch, so that termination, data and changes in the number of openers all
 * reach the same loop. Termination is final for an object, because Open does not clear the flag.
 */
#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "platform/posix/unique_fd.h"

namespace platform {

namespace {

SystemErrorCode LastError() {
    return static_cast<SystemErrorCode>(errno);
}

}  // namespace

struct PseudoTerminal::Impl {
    posix::UniqueFd master;
    posix::UniqueFd otherSide;  // our own descriptor of the other side: keeps the line up
    posix::UniqueFd watch;      // inotify on the other side's device node
    posix::UniqueFd wake;       // eventfd: readable once termination is requested
    std::atomic<bool> terminate{false};
    std::string otherSidePath;

    std::mutex watchLock;  // the reader and OtherSideOpeners both take events
    // -1 means unknown: there is no watch to count with.
    int openers = -1;      // guarded by watchLock

    // Reads the pending inotify events; true if the number of openers changed.
    bool TakeWatchEvents();
};

// Folds all pending opens and closes into one new count. With openers at 1, the events open,
// close, close give 2, 1, 0: the result is true and the closed-port cleanup runs once.
bool PseudoTerminal::Impl::TakeWatchEvents() {
    std::lock_guard<std::mutex> guard(watchLock);
    if (!watch) {
        return false;
    }
    alignas(inotify_event) char buffer[4096];
    const int before = openers;
    int count = before;
    for (;;) {
        const ssize_t n = ::read(watch.Get(), buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EAGAIN: all taken
        }
        // Events vary in size: a header plus `len` bytes of name, so the step is computed for each
        // one.
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_OPEN) != 0) {
                ++count;
            }
            // A close whose open was not counted must not push the count below zero, where -1 has
            // its own meaning.
            if ((event->mask & IN_CLOSE) != 0 && count > 0) {
                --count;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (count == 0 && before != 0) {
        // The program closed its side: it may open it again (without
        // privileges it could not while exclusive mode stays set), and what it
        // did not read is gone, as on a closed port.
        ::ioctl(otherSide.Get(), TIOCNXCL);
        ::tcflush(otherSide.Get(), TCIFLUSH);
    }
    openers = count;
    return count != before;
}

PseudoTerminal::PseudoTerminal() : impl_(std::make_unique<Impl>()) {
    impl_->wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl_->wake) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

PseudoTerminal::~PseudoTerminal() {
    Close();
}

SystemErrorCode PseudoTerminal::Open() {
    int master = -1;
    int other = -1;
    char name[256] = {};
    if (::openpty(&master, &other, name, nullptr, nullptr) != 0) {
        return LastError();
    }
    // Owned from here on, so that neither descriptor leaks whatever follows.
    impl_->master.Reset(master);
    impl_->otherSide.Reset(other);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(other, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Raw mode passes bytes through unchanged. With the terminal defaults, what we write would be
    // echoed back to us and held until a line end.
    termios raw{};
    if (::tcgetattr(other, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B9600);
        ::cfsetospeed(&raw, B9600);
        ::tcsetattr(other, TCSANOW, &raw);
    }
    impl_->otherSidePath = name;
    std::lock_guard<std::mutex> guard(impl_->watchLock);
    // The watch starts after openpty has opened our own descriptor, so that one is not counted and
    // the count begins at 0.
    impl_->watch.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (impl_->watch && ::inotify_add_watch(impl_->watch.Get(), name, IN_OPEN | IN_CLOSE) >= 0) {
        impl_->openers = 0;
    } else {
        // The line works without inotify too; only the opener count is lost, and Read then polls
        // two descriptors.
        impl_->watch.Reset();
        impl_->openers = -1;
    }
    return 0;
}

std::string PseudoTerminal::OtherSidePath() const {
    return impl_->otherSidePath;
}

int PseudoTerminal::OtherSideOpeners() {
    // Must run before the guard below: it takes watchLock itself, and a std::mutex cannot be
    // locked twice by one thread.
    impl_->TakeWatchEvents();
    std::lock_guard<std::mutex> guard(impl_->watchLock);
    return impl_->openers;
}

PseudoTerminal::ReadResult PseudoTerminal::Read(char* buffer, std::size_t capacity) {
    for (;;) {
        if (impl_->terminate.load() || !impl_->master) {
            return {ReadStatus::kTerminated, 0, 0};
        }
        pollfd waits[3] = {{impl_->wake.Get(), POLLIN, 0},
                           {impl_->master.Get(), POLLIN, 0},
                           {impl_->watch.Get(), POLLIN, 0}};
        const nfds_t count = impl_->watch ? 3 : 2;
        if (::poll(waits, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {ReadStatus::kFailed, 0, LastError()};
        }
        if (waits[0].revents != 0 || impl_->terminate.load()) {
            return {ReadStatus::kTerminated, 0, 0};
        }
        // Reported ahead of data that is ready at the same time; that data stays in the master for
        // the next call.
        if (count == 3 && waits[2].revents != 0 && impl_->TakeWatchEvents()) {
            return {ReadStatus::kOpenersChanged, 0, 0};
        }
        // Hang-up and error flags also count as ready here, so the read below turns them into a
        // result.
        if (waits[1].revents == 0) {
            continue;
        }
        const ssize_t n = ::read(impl_->master.Get(), buffer, capacity);
        if (n > 0) {
            return {ReadStatus::kData, static_cast<std::size_t>(n), 0};
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        return {ReadStatus::kFailed, 0, n < 0 ? LastError() : static_cast<SystemErrorCode>(EIO)};
    }
}

SystemErrorCode PseudoTerminal::Write(const std::string& data) {
    using Clock = std::chrono::steady_clock;
    // One limit for the whole text, checked only when the line is full. On a timeout, part of the
    // data may already have been written.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(impl_->master.Get(), data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return static_cast<SystemErrorCode>(EAGAIN);  // nobody reads: the line is full
            }
            // The result is not needed: after a timeout or a signal the loop tries to write again
            // and rechecks the deadline.
            pollfd wait{impl_->master.Get(), POLLOUT, 0};
            ::poll(&wait, 1, static_cast<int>(left.count()));
            continue;
        }
        return n < 0 ? LastError() : static_cast<SystemErrorCode>(EIO);
    }
    return 0;
}

void PseudoTerminal::RequestTermination() {
    // The flag is set before the wake-up, so a woken reader finds it. Nothing reads the eventfd,
    // so it stays readable and later polls return at once too.
    impl_->terminate.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake.Get(), &one, sizeof one);
}

void PseudoTerminal::Close() {
    RequestTermination();
    {
        // The watch goes first, under the lock TakeWatchEvents holds while reading it; closing our
        // own descriptor below is then not counted as a program's close.
        std::lock_guard<std::mutex> guard(impl_->watchLock);
        impl_->watch.Reset();
    }
    impl_->master.Reset();  // hangs the other side up
    impl_->otherSide.Reset();
}

}  // namespace platform
