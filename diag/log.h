// The trace log. Every component writes its trace lines to the one
// process-wide instance g_Log, which queues them and writes them to a file from
// a thread of its own.
//
// Threads: Log and SetVerbosity are called from any thread. One writer thread
// per CFileLog takes the queued messages and writes them, each line followed
// by a flush, in the order their Log calls queued them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/thread.h"

class CLog {
public:
    virtual ~CLog() = default;
    virtual void SetVerbosity(int32_t level) = 0;
    virtual void Log(int32_t level, const std::string& source, const std::string& text) = 0;
};

// One queued message.
struct CLogMessage {
    int32_t level;
    std::string text;
    std::string source;
};

// Trace levels used by the callers.
namespace loglevel {
constexpr int32_t kError = 0;    // "Error: <operation>: <message>"
constexpr int32_t kWarning = 1;  // "Warning: <operation>: <message>"
constexpr int32_t kNotice = 2;   // a rejected input that is not an error
constexpr int32_t kFlow = 3;     // ">>> op" / "<<< op", separators
constexpr int32_t kDetail = 4;   // "    | label: value", "    - background event"
constexpr int32_t kData = 5;     // every block of device data
}  // namespace loglevel

// Appends one file line (without its end of line) in the log's layout:
// "MM/DD/YYYY HH:MM:SS.mmm  L   Source          text" — level left-aligned in
// two columns, source left-aligned in fifteen (longer sources whole), text as is.
void AppendLogLine(std::string& out, const platform::LocalTime& when, int32_t level,
                   const std::string& source, const std::string& text);

class CFileLog final : public CLog {
public:
    // Opens `path` for appending (created if absent, never truncated, shared
    // with other processes) and starts the writer thread. A file that cannot
    // be opened makes every later write a silent no-op.
    explicit CFileLog(const std::string& path);
    // Asks the writer to write what is queued and end; waits at most 1000 ms.
    // A writer still busy after that is left to finish on its own state and
    // drops what is left; it never touches this object again.
    ~CFileLog() override;
    CFileLog(const CFileLog&) = delete;
    CFileLog& operator=(const CFileLog&) = delete;

    void SetVerbosity(int32_t level) override;
    void Log(int32_t level, const std::string& source, const std::string& text) override;

    // True when a line of this level would be written. Callers check it before
    // building an expensive text (data dumps at level 5).
    bool IsEnabled(int32_t level) const {
        return verbosity_.load(std::memory_order_relaxed) >= level;
    }
    int32_t Verbosity() const { return verbosity_.load(std::memory_order_relaxed); }

    // Blocks until every message queued before the call has been written.
    void WaitUntilWritten();

    // The largest size the file may reach before it is rolled over.
    static constexpr uint64_t kDefaultSizeLimit = 10 * 1024 * 1024;
    static constexpr uint64_t kMinSizeLimit = 64 * 1024;
    // Messages the queue holds at most while the writer catches up.
    static constexpr std::size_t kMaxQueuedMessages = 50000;
    void SetSizeLimit(uint64_t bytes);
    uint64_t SizeLimit() const;

    // Test seam: called by every writer thread before it writes each line
    // (a hook that blocks stands for a file that does not take the line).
    using LineHook = void (*)();
    static void SetLineHookForTests(LineHook hook);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::atomic<int32_t> verbosity_{-1};
    std::unique_ptr<platform::Thread> writer_;
};

// The process-wide log; its path is platform::DefaultLogPath().
extern CFileLog& g_Log;
