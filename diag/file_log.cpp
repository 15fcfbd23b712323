#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "diag/log.h"
#include "platform/append_file.h"

namespace {

constexpr std::chrono::milliseconds kUnloadWait{1000};

std::atomic<CFileLog::LineHook> g_LineHook{nullptr};

void AppendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

void AppendPadded(std::string& out, const std::string& value, std::size_t width) {
    out += value;
    if (value.size() < width) {
        out.append(width - value.size(), ' ');
    }
}

}  // namespace

void AppendLogLine(std::string& out, const platform::LocalTime& when, int32_t level,
                   const std::string& source, const std::string& text) {
    AppendTwoDigits(out, when.month);
    out += '/';
    AppendTwoDigits(out, when.day);
    out += '/';
    AppendTwoDigits(out, when.year / 100);
    AppendTwoDigits(out, when.year);
    out += ' ';
    AppendTwoDigits(out, when.hour);
    out += ':';
    AppendTwoDigits(out, when.minute);
    out += ':';
    AppendTwoDigits(out, when.second);
    out += '.';
    out += static_cast<char>('0' + when.millisecond / 100 % 10);
    AppendTwoDigits(out, when.millisecond);
    out += "  ";
    if (level >= 0 && level <= 9) {
        out += static_cast<char>('0' + level);
        out += ' ';
    } else {
        AppendPadded(out, std::to_string(level), 2);
    }
    out += "  ";
    AppendPadded(out, source, 15);
    out += ' ';
    out += text;
}

// State shared by the log object and its writer thread. The writer holds its
// own reference, so a writer that outlives the log at unload still has it.
struct CFileLog::Shared {
    std::mutex lock;                  // guards queue, queued, written, dropped
    std::condition_variable wake;     // the writer: messages queued or stop asked
    std::condition_variable written;  // WaitUntilWritten: lines reached the file
    std::deque<CLogMessage> queue;
    uint64_t queued = 0;
    uint64_t writtenCount = 0;
    uint64_t dropped = 0;  // messages refused by a full queue since the last report
    std::atomic<bool> stop{false};
    std::atomic<bool> abandoned{false};  // the unload gave up waiting: drop the rest
    std::atomic<uint64_t> sizeLimit{kDefaultSizeLimit};
    std::string path;
    std::unique_ptr<platform::AppendFile> file;

    // The writer thread's own state.
    std::string line;
    uint64_t size = 0;            // the file's size as last known
    unsigned linesSinceSize = 0;  // lines written since the size was asked
    CLogMessage last;             // the last message written
    uint64_t repeats = 0;         // identical messages folded since
    std::chrono::steady_clock::time_point foldStarted;

    void RunWriter();
    void WriteLine(int32_t level, const std::string& source, const std::string& text);
    void Take(CLogMessage&& message);
    void CloseFold();
};

namespace {
// A fold still open after this long is written out, so that the count of a
// line that repeats for ever still reaches the file now and then.
constexpr std::chrono::seconds kFoldFlush{30};
// Lines between two questions for the file's size.
constexpr unsigned kLinesBetweenSizeChecks = 64;
const std::string kLogSource = "CFileLog";
}  // namespace

void CFileLog::Shared::WriteLine(int32_t level, const std::string& source,
                                 const std::string& text) {
    if (const LineHook hook = g_LineHook.load()) {
        hook();
    }
    // The file is rolled over once it has reached its limit. Its size is
    // counted from our own writes and asked of the system now and then
    // (other processes append too), so that not every line costs a call.
    const uint64_t limit = sizeLimit.load(std::memory_order_relaxed);
    if (file->IsOpen() && (size >= limit || ++linesSinceSize >= kLinesBetweenSizeChecks)) {
        size = file->Size();
        linesSinceSize = 0;
        if (size >= limit) {
            file->RollOver(path + ".1");
            size = file->Size();
        }
    }
    line.clear();
    AppendLogLine(line, platform::LocalTimeNow(), level, source, text);
    line += platform::kLineEnd;
    file->Write(line.data(), line.size());  // one line, one write: flushed
    size += line.size();
}

void CFileLog::Shared::CloseFold() {
    if (repeats > 0) {
        WriteLine(last.level, last.source,
                  "last message repeated " + std::to_string(repeats) + " times");
        repeats = 0;
    }
}

void CFileLog::Shared::Take(CLogMessage&& message) {
    if (message.level == last.level && message.text == last.text && message.source == last.source &&
        !last.source.empty()) {
        if (repeats++ == 0) {
            foldStarted = std::chrono::steady_clock::now();
        }
        return;
    }
    CloseFold();
    WriteLine(message.level, message.source, message.text);
    last = std::move(message);
}

void CFileLog::Shared::RunWriter() {
    std::deque<CLogMessage> batch;
    for (;;) {
        uint64_t refused = 0;
        {
            std::unique_lock<std::mutex> guard(lock);
            const auto ready = [this] { return !queue.empty() || stop.load(); };
            if (repeats > 0) {
                wake.wait_until(guard, foldStarted + kFoldFlush, ready);
            } else {
                wake.wait(guard, ready);
            }
            refused = std::exchange(dropped, 0);
            if (queue.empty() && refused == 0) {
                const bool stopping = stop.load();
                guard.unlock();
                if (stopping ||
                    (repeats > 0 && std::chrono::steady_clock::now() >= foldStarted + kFoldFlush)) {
                    CloseFold();  // at the end, or a fold open for kFoldFlush
                }
                if (stopping) {
                    return;  // stop asked and everything written
                }
                continue;
            }
            batch.swap(queue);
        }
        // Lines are formatted with the clock of the moment they are written
        // and flushed one by one, outside the lock, so Log callers never wait
        // for the disk.
        uint64_t done = 0;
        for (CLogMessage& message : batch) {
            if (abandoned.load(std::memory_order_relaxed)) {
                break;
            }
            Take(std::move(message));
            ++done;
        }
        batch.clear();
        if (refused > 0 && !abandoned.load()) {
            // The messages refused came after those written: say so here.
            CloseFold();
            CLogMessage warning{loglevel::kWarning,
                                "Warning: Log: the trace could not keep up; " +
                                    std::to_string(refused) + " lines were dropped",
                                kLogSource};
            Take(std::move(warning));
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            writtenCount += done;
        }
        written.notify_all();
        if (abandoned.load()) {
            return;
        }
    }
}

CFileLog::CFileLog(const std::string& path) : shared_(std::make_shared<Shared>()) {
    shared_->path = path;
    // Lines end in CR LF on Windows. The file is shared with other processes
    // and every line is appended at its end in one write, so two processes can
    // log to one file.
    shared_->file = std::make_unique<platform::AppendFile>(path);
    shared_->size = shared_->file->Size();
    writer_ = std::make_unique<platform::Thread>([shared = shared_] { shared->RunWriter(); });
}

CFileLog::~CFileLog() {
    // Take the lock to set the stop flag so the writer cannot miss the wake-up;
    // give up on the lock after the unload wait (its holder may have been
    // killed while the process ends) and set the flag regardless.
    const auto deadline = std::chrono::steady_clock::now() + kUnloadWait;
    std::unique_lock<std::mutex> guard(shared_->lock, std::defer_lock);
    while (!guard.try_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    shared_->stop = true;
    if (guard.owns_lock()) {
        guard.unlock();
    }
    shared_->wake.notify_all();
    if (!writer_->JoinFor(kUnloadWait)) {
        shared_->abandoned = true;
        writer_->Detach();
    }
}

void CFileLog::SetVerbosity(int32_t level) { verbosity_.store(level, std::memory_order_relaxed); }

void CFileLog::Log(int32_t level, const std::string& source, const std::string& text) {
    if (!IsEnabled(level)) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->queue.size() >= kMaxQueuedMessages) {
            // The writer cannot keep up: the oldest lines are kept, and the
            // writer tells how many were dropped once it catches up.
            ++shared_->dropped;
            return;
        }
        shared_->queue.push_back(CLogMessage{level, text, source});
        ++shared_->queued;
    }
    shared_->wake.notify_one();
}

void CFileLog::SetSizeLimit(uint64_t bytes) {
    shared_->sizeLimit = std::max(bytes, kMinSizeLimit);
}

uint64_t CFileLog::SizeLimit() const {
    return shared_->sizeLimit.load();
}

void CFileLog::SetLineHookForTests(LineHook hook) {
    g_LineHook = hook;
}

void CFileLog::WaitUntilWritten() {
    std::unique_lock<std::mutex> guard(shared_->lock);
    const uint64_t target = shared_->queued;
    shared_->written.wait(guard, [&] { return shared_->writtenCount >= target; });
}
