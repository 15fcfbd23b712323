#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "diag/log.h"
#include "platform/append_file.h"

namespace {

constexpr std::chrono::milliseconds kUnloadWait{1000};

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
    std::mutex lock;                  // guards queue, queued, written
    std::condition_variable wake;     // the writer: messages queued or stop asked
    std::condition_variable written;  // WaitUntilWritten: lines reached the file
    std::deque<CLogMessage> queue;
    uint64_t queued = 0;
    uint64_t writtenCount = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> abandoned{false};  // the unload gave up waiting: drop the rest
    std::unique_ptr<platform::AppendFile> file;

    void RunWriter();
};

void CFileLog::Shared::RunWriter() {
    std::deque<CLogMessage> batch;
    std::string line;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this] { return !queue.empty() || stop.load(); });
            if (queue.empty()) {
                return;  // stop asked and everything written
            }
            batch.swap(queue);
        }
        // Lines are formatted with the clock of the moment they are written
        // and flushed one by one, outside the lock, so Log callers never wait
        // for the disk.
        uint64_t done = 0;
        for (const CLogMessage& message : batch) {
            if (abandoned.load(std::memory_order_relaxed)) {
                break;
            }
            line.clear();
            AppendLogLine(line, platform::LocalTimeNow(), message.level, message.source,
                          message.text);
            line += platform::kLineEnd;
            file->Write(line.data(), line.size());  // one line, one write: flushed
            ++done;
        }
        batch.clear();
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
    // Lines end in CR LF on Windows. The file is shared with other processes
    // and every line is appended at its end in one write, so two processes can
    // log to one file.
    shared_->file = std::make_unique<platform::AppendFile>(path);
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
        shared_->queue.push_back(CLogMessage{level, text, source});
        ++shared_->queued;
    }
    shared_->wake.notify_one();
}

void CFileLog::WaitUntilWritten() {
    std::unique_lock<std::mutex> guard(shared_->lock);
    const uint64_t target = shared_->queued;
    shared_->written.wait(guard, [&] { return shared_->writtenCount >= target; });
}
