/*
 * Runs a function on a pthread that is joined, joined with a time limit, or detached. Native is
 * shared by the Thread object and the running thread, so the body outlives a detached Thread. The
 * joinable flag has no lock: JoinFor, Detach and destruction must not overlap.
 */
#include <pthread.h>
#include <time.h>

#include <system_error>

#include "platform/thread.h"

namespace platform {

struct Thread::Native {
    pthread_t id{};
    bool joinable = false;
    std::function<void()> body;
};

namespace {
void* RunBody(void* arg) {
    // The thread owns one reference to its Native for as long as it runs.
    std::unique_ptr<std::shared_ptr<Thread::Native>> self(
        static_cast<std::shared_ptr<Thread::Native>*>(arg));
    (*self)->body();
    return nullptr;
}
}  // namespace

Thread::Thread(std::function<void()> body) : native_(std::make_shared<Native>()) {
    native_->body = std::move(body);
    auto forThread = std::make_unique<std::shared_ptr<Native>>(native_);
    const int rc = pthread_create(&native_->id, nullptr, &RunBody, forThread.get());
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    }
    // The new thread may already have freed this; release only drops the pointer without touching
    // it.
    forThread.release();  // now owned by RunBody
    native_->joinable = true;
}

Thread::~Thread() {
    if (native_ && native_->joinable) {
        pthread_join(native_->id, nullptr);
    }
}

bool Thread::JoinFor(std::chrono::milliseconds limit) {
    if (!native_->joinable) {
        return true;
    }
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    // The nanosecond part must stay below one second: 900 ms plus a 250 ms limit carries 1 s and
    // leaves 150000000 ns.
    const long long ns = deadline.tv_nsec + static_cast<long long>(limit.count()) * 1000000;
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    if (pthread_timedjoin_np(native_->id, nullptr, &deadline) != 0) {
        // Still joinable, so JoinFor can be tried again; otherwise the destructor waits without
        // limit.
        return false;
    }
    native_->joinable = false;
    return true;
}

void Thread::Detach() {
    if (native_ && native_->joinable) {
        pthread_detach(native_->id);
        native_->joinable = false;
    }
}

}  // namespace platform
