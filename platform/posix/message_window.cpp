// The Linux hidden window: an apartment per thread. Windows created on a
// thread share that thread's apartment: one queue of sent messages (first in,
// first out across its windows), the timers of its windows, and three
// descriptors — an eventfd signalled for each send, a timerfd armed for the
// earliest due timer, and an epoll descriptor over both that applications
// poll (ApartmentFd).
//
// One lock per apartment guards its queue, its list of open windows and, for
// each of them, the closed flag, the timers and the count of waiting senders.
// Handlers run on the apartment's thread without the lock.

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_window.h"
#include "platform/posix/unique_fd.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as the timerfd

constexpr uint32_t kMinimumTimerPeriodMs = 10;

struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
};

struct Call;
struct Apartment;

posix::UniqueFd CheckedFd(int fd, const char* what) {
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    return posix::UniqueFd(fd);
}

}  // namespace

struct MessageWindow::Impl : std::enable_shared_from_this<MessageWindow::Impl> {
    std::shared_ptr<Apartment> apartment;
    Handler handler;
    // Guarded by the apartment's lock:
    bool closed = false;
    int waitingSenders = 0;
    std::map<uintptr_t, Timer> timers;

    // The window procedure: the three messages go to the handler, the rest
    // get 0. Runs on the apartment's thread.
    intptr_t Dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam) noexcept {
        if (message == kTimerMessage || message == kDataEventMessage ||
            message == kErrorEventMessage) {
            return handler(message, wParam, lParam);
        }
        return 0;
    }
};

namespace {

// One message sent from another thread, waiting for the apartment's thread.
struct Call {
    std::shared_ptr<MessageWindow::Impl> target;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    intptr_t result = 0;
    bool answered = false;
};

struct Apartment {
    std::thread::id thread = std::this_thread::get_id();
    posix::UniqueFd wake = CheckedFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd");
    posix::UniqueFd timer =
        CheckedFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create");
    posix::UniqueFd poll = CheckedFd(epoll_create1(EPOLL_CLOEXEC), "epoll_create1");

    std::mutex lock;
    std::condition_variable answered;  // a call was answered, a sender left
    std::deque<std::shared_ptr<Call>> calls;
    std::vector<std::shared_ptr<Call>> handling;            // being handled, innermost last
    std::vector<MessageWindow::Impl*> windows;              // open windows
    Clock::time_point armedFor = Clock::time_point::max();  // max: disarmed

    Apartment() {
        for (int fd : {wake.Get(), timer.Get()}) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            if (epoll_ctl(poll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
                throw std::system_error(errno, std::generic_category(), "epoll_ctl");
            }
        }
    }

    void Signal() {
        const uint64_t one = 1;
        // Fails only when the counter is saturated, which still reads as readable.
        [[maybe_unused]] const ssize_t n = ::write(wake.Get(), &one, sizeof one);
    }

    // Resets the descriptors' readiness before the work they announce is
    // done (a signal given after this is seen by the next poll).
    void Drain() {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake.Get(), &count, sizeof count);
        bool timerExpired = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            timerExpired = armedFor != Clock::time_point::max() && Clock::now() >= armedFor;
        }
        if (timerExpired) {
            n = ::read(timer.Get(), &count, sizeof count);
        }
    }

    // Arms the timerfd for the earliest due timer of the open windows (only
    // when that changed: a pump that moved no timer costs no system call).
    void RearmTimerLocked() {
        Clock::time_point earliest = Clock::time_point::max();
        for (const MessageWindow::Impl* window : windows) {
            for (const auto& entry : window->timers) {
                earliest = std::min(earliest, entry.second.due);
            }
        }
        if (earliest == armedFor) {
            return;
        }
        armedFor = earliest;
        itimerspec expiry{};
        if (earliest != Clock::time_point::max()) {
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(earliest.time_since_epoch())
                    .count();
            expiry.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
            expiry.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
            if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0) {
                expiry.it_value.tv_nsec = 1;  // zero would disarm it
            }
        }
        timerfd_settime(timer.Get(), TFD_TIMER_ABSTIME, &expiry, nullptr);
    }

    // Runs the calls queued now and those that arrive meanwhile.
    void RunCalls() {
        for (;;) {
            std::shared_ptr<Call> call;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (calls.empty()) {
                    return;
                }
                call = std::move(calls.front());
                calls.pop_front();
                handling.push_back(call);
            }
            const intptr_t result =
                call->target->Dispatch(call->message, call->wParam, call->lParam);
            {
                std::lock_guard<std::mutex> guard(lock);
                handling.erase(std::find(handling.begin(), handling.end(), call));
                if (!call->answered) {  // not released early by Close
                    call->result = result;
                    call->answered = true;
                }
            }
            answered.notify_all();
        }
    }

    // One tick for each timer due now; a timer killed by an earlier handler
    // of this round does not tick.
    void RunDueTimers() {
        const Clock::time_point now = Clock::now();
        std::vector<std::pair<std::shared_ptr<MessageWindow::Impl>, uintptr_t>> due;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (MessageWindow::Impl* window : windows) {
                for (auto& entry : window->timers) {
                    if (entry.second.due <= now) {
                        entry.second.due = now + entry.second.period;
                        due.emplace_back(window->shared_from_this(), entry.first);
                    }
                }
            }
        }
        for (const auto& tick : due) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (tick.first->closed || tick.first->timers.count(tick.second) == 0) {
                    continue;
                }
            }
            tick.first->Dispatch(kTimerMessage, tick.second, 0);
        }
        std::lock_guard<std::mutex> guard(lock);
        RearmTimerLocked();
    }
};

thread_local std::shared_ptr<Apartment> t_Apartment;

std::shared_ptr<Apartment> ThisThreadApartment() {
    if (!t_Apartment) {
        t_Apartment = std::make_shared<Apartment>();
    }
    return t_Apartment;
}

}  // namespace

MessageWindow::MessageWindow(Handler handler) : impl_(std::make_shared<Impl>()) {
    impl_->apartment = ThisThreadApartment();
    impl_->handler = std::move(handler);
    std::lock_guard<std::mutex> guard(impl_->apartment->lock);
    impl_->apartment->windows.push_back(impl_.get());
}

MessageWindow::~MessageWindow() {
    Close();
}

void MessageWindow::Close() {
    const std::shared_ptr<Impl> self = impl_;
    Apartment& apartment = *self->apartment;
    std::unique_lock<std::mutex> guard(apartment.lock);
    if (self->closed) {
        return;
    }
    self->closed = true;
    // Senders whose messages wait in the queue, or are being handled further
    // up this thread's stack, are answered 0 now.
    auto& calls = apartment.calls;
    for (auto it = calls.begin(); it != calls.end();) {
        if ((*it)->target == self) {
            (*it)->answered = true;
            it = calls.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& call : apartment.handling) {
        if (call->target == self) {
            call->answered = true;
        }
    }
    self->timers.clear();
    auto& windows = apartment.windows;
    windows.erase(std::remove(windows.begin(), windows.end(), self.get()), windows.end());
    apartment.RearmTimerLocked();
    apartment.answered.notify_all();
    apartment.answered.wait(guard, [&] { return self->waitingSenders == 0; });
}

bool MessageWindow::IsClosed() const {
    std::lock_guard<std::mutex> guard(impl_->apartment->lock);
    return impl_->closed;
}

bool MessageWindow::IsWindowThread() const {
    return impl_->apartment->thread == std::this_thread::get_id();
}

intptr_t MessageWindow::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const std::shared_ptr<Impl> self = impl_;
    const std::shared_ptr<Apartment> apartment = self->apartment;
    if (IsWindowThread()) {
        {
            std::lock_guard<std::mutex> guard(apartment->lock);
            if (self->closed) {
                return 0;
            }
        }
        return self->Dispatch(message, wParam, lParam);
    }
    auto call = std::make_shared<Call>();
    call->target = self;
    call->message = message;
    call->wParam = wParam;
    call->lParam = lParam;
    std::unique_lock<std::mutex> guard(apartment->lock);
    if (self->closed) {
        return 0;
    }
    apartment->calls.push_back(call);
    ++self->waitingSenders;
    apartment->Signal();
    apartment->answered.wait(guard, [&] { return call->answered; });
    --self->waitingSenders;
    if (self->closed && self->waitingSenders == 0) {
        apartment->answered.notify_all();  // Close waits for the last sender
    }
    return call->result;
}

void MessageWindow::SetTimer(uintptr_t id, uint32_t periodMs) {
    const std::chrono::milliseconds period(std::max(periodMs, kMinimumTimerPeriodMs));
    Apartment& apartment = *impl_->apartment;
    std::lock_guard<std::mutex> guard(apartment.lock);
    if (impl_->closed) {
        return;
    }
    impl_->timers[id] = Timer{period, Clock::now() + period};
    apartment.RearmTimerLocked();
}

void MessageWindow::KillTimer(uintptr_t id) {
    Apartment& apartment = *impl_->apartment;
    std::lock_guard<std::mutex> guard(apartment.lock);
    impl_->timers.erase(id);
    apartment.RearmTimerLocked();
}

void PumpPending() {
    const std::shared_ptr<Apartment> apartment = ThisThreadApartment();
    apartment->Drain();
    apartment->RunCalls();
    apartment->RunDueTimers();
}

void WaitForMessages(std::chrono::milliseconds limit) {
    pollfd entry{ApartmentFd(), POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(limit.count(), 0, 1000 * 1000)));
}

void PumpFor(std::chrono::milliseconds duration) {
    const Clock::time_point deadline = Clock::now() + duration;
    for (;;) {
        PumpPending();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return;
        }
        WaitForMessages(left);
    }
}

int ApartmentFd() {
    return ThisThreadApartment()->poll.Get();
}

}  // namespace platform
