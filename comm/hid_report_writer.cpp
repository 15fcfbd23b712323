/*
 * Puts a time limit on a device write that may block: one writer thread makes the device call
 * while callers wait on a condition variable. Write places a Job in the shared queue; RunWriter
 * takes it out, writes it with the lock released and stores the result in the Job, where the
 * waiting caller reads it. Callers, writer thread and destructor meet in one State under one lock.
 * The thread holds its own reference to that State, so it can finish after the CHidReportWriter is
 * gone.
 */
#include "comm/hid_report_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "diag/log.h"
#include "platform/hid.h"
#include "platform/late_threads.h"
#include "platform/thread.h"

namespace {

const std::string kSource = "CHidReportWriter";
constexpr std::chrono::milliseconds kWriterJoinLimit{100};

// Caller and writer thread share each Job by shared_ptr, so a caller can give up and return while
// the writer still stores a result here. After queuing, started, done and error change under
// State::lock; report no longer changes, so the device may read it without the lock.
struct Job {
    std::string report;
    bool started = false;
    bool done = false;
    std::uint32_t error = 0;
};

}  // namespace

struct CHidReportWriter::State {
    std::shared_ptr<platform::hid::Backend> backend;  // keeps the device's world alive
    std::shared_ptr<platform::hid::Device> device;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue;  // not yet begun
    std::shared_ptr<Job> current;            // being written
    bool stuck = false;  // a caller gave up on `current`: new reports fail at once
    bool stopping = false;
};

namespace {

void RunWriter(CHidReportWriter::State& s) {
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        s.changed.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
        if (s.stopping) {
            return;
        }
        std::shared_ptr<Job> job = std::move(s.queue.front());
        s.queue.pop_front();
        job->started = true;
        s.current = job;
        lock.unlock();
        // With the lock free here, callers can still queue, time out or call Stop while the device
        // holds the report.
        const std::uint32_t error = s.device->Write(job->report);  // may wait in the system
        lock.lock();
        job->done = true;
        job->error = error;
        s.current.reset();
        if (s.stuck) {
            s.stuck = false;
            g_Log.Log(loglevel::kDetail, kSource,
                      "    | The device has taken the report it was stuck on");
        }
        s.changed.notify_all();
    }
}

}  // namespace

CHidReportWriter::CHidReportWriter(std::shared_ptr<platform::hid::Backend> backend,
                                   std::shared_ptr<platform::hid::Device> device)
    : m_State(std::make_shared<State>()) {
    m_State->backend = std::move(backend);
    m_State->device = std::move(device);
    m_Thread = std::make_unique<platform::Thread>([state = m_State] { RunWriter(*state); });
}

CHidReportWriter::~CHidReportWriter() {
    bool stuck = false;
    {
        std::lock_guard<std::mutex> guard(m_State->lock);
        stuck = m_State->stuck;
    }
    Stop();
    // A device already stuck past a caller's limit is not waited for again.
    if (!m_Thread->JoinFor(stuck ? std::chrono::milliseconds(0) : kWriterJoinLimit)) {
        g_Log.Log(loglevel::kWarning, kSource,
                  "Warning: ~CHidReportWriter: the device has not taken its report; the writer "
                  "ends when it does");
        platform::late_threads::Adopt(std::move(m_Thread));
    }
}

void CHidReportWriter::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_State->lock);
        m_State->stopping = true;
        m_State->queue.clear();
    }
    m_State->changed.notify_all();
}

std::uint32_t CHidReportWriter::Write(const std::string& report, std::chrono::milliseconds limit) {
    const std::shared_ptr<State> state = m_State;
    // The deadline is fixed before queuing, so time spent behind other reports counts against the
    // limit too.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(state->lock);
    if (state->stopping) {
        return kStopped;
    }
    if (state->stuck || state->queue.size() >= kMaxQueued) {
        return platform::hid::kErrorTimedOut;  // the device is not taking reports
    }
    auto job = std::make_shared<Job>();
    job->report = report;
    state->queue.push_back(job);
    state->changed.notify_all();
    state->changed.wait_until(lock, deadline, [&] { return job->done || state->stopping; });
    // Tested before stopping, so a report that did reach the device returns its real result even
    // if Stop came meanwhile.
    if (job->done) {
        return job->error;
    }
    if (!job->started) {
        // Given up before it began: it must not go out later.
        state->queue.erase(std::remove(state->queue.begin(), state->queue.end(), job),
                           state->queue.end());
    }
    if (state->stopping) {
        return kStopped;
    }
    // Suppose A's report is being written and B's is queued when both limits pass: A sets stuck,
    // while B only removes its own job.
    if (job->started) {
        state->stuck = true;
    }
    return platform::hid::kErrorTimedOut;
}
