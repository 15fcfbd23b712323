/*
 * Checks the trace log from the layout of a single line up to the behaviour of a file under load.
 * The line tests call the formatter with fixed times. The file tests log into a temporary
 * directory, let the log's writer finish, and then read the file back without its time stamps. Log
 * calls queue lines for a separate writer, so a test waits for it or destroys the log before it
 * reads. The last group covers the limits: folding of repeats, a full queue and rollover by size.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diag/log.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/text_file.h"

namespace {

using fixtures::ReadTextLines;
using fixtures::TempDir;

constexpr std::size_t kStampWidth = 23;  // "MM/DD/YYYY HH:MM:SS.mmm"

// After the 23 characters of the stamp come two spaces, the level padded to 4, the source padded
// to 15 and one more space. The text therefore starts at offset 45 of a line, or 22 once the stamp
// is removed, which the tests below rely on.
TEST(LogLine, LayoutOfEachColumn) {
    const platform::LocalTime when{2020, 1, 6, 13, 32, 52, 45};
    struct Case {
        int32_t level;
        std::string source;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {3, "CScanner", ">>> ClaimDevice",
         "01/06/2020 13:32:52.045  3   CScanner        >>> ClaimDevice"},
        {0, "CSerialComm", "Error: x", "01/06/2020 13:32:52.045  0   CSerialComm     Error: x"},
        {-1, "A", "t", "01/06/2020 13:32:52.045  -1  A               t"},
        {12, "CSocketServer", "", "01/06/2020 13:32:52.045  12  CSocketServer   "},
        // A source of 15 characters fills the column; a longer one pushes the text right.
        {4, "ExactlyFifteen!", "x", "01/06/2020 13:32:52.045  4   ExactlyFifteen! x"},
        {4, "SixteenCharacter", "x", "01/06/2020 13:32:52.045  4   SixteenCharacter x"},
        // Text goes in byte for byte, line feeds and control bytes included.
        {5, "CDataParsing", "a\nb\r\x02",
         "01/06/2020 13:32:52.045  5   CDataParsing    a\nb\r\x02"},
    };
    for (const Case& c : cases) {
        // The formatter appends to the string it is given, so each case starts with an empty one.
        std::string line;
        AppendLogLine(line, when, c.level, c.source, c.text);
        EXPECT_EQ(line, c.expected);
    }
}

TEST(LogLine, ZeroPadsEveryTimeField) {
    std::string line;
    AppendLogLine(line, platform::LocalTime{2031, 12, 31, 23, 59, 59, 999}, 1, "S", "t");
    EXPECT_EQ(line.substr(0, kStampWidth), "12/31/2031 23:59:59.999");
    line.clear();
    AppendLogLine(line, platform::LocalTime{2005, 2, 3, 4, 5, 6, 7}, 1, "S", "t");
    EXPECT_EQ(line.substr(0, kStampWidth), "02/03/2005 04:05:06.007");
}

// The part of each file line after the time stamp.
std::vector<std::string> Bodies(const std::string& path) {
    std::vector<std::string> bodies;
    for (const std::string& line : ReadTextLines(path)) {
        bodies.push_back(line.size() > kStampWidth ? line.substr(kStampWidth) : line);
    }
    return bodies;
}

void LogEveryLevel(CFileLog& log) {
    for (int32_t level = 0; level <= 5; ++level) {
        log.Log(level, "T", "level " + std::to_string(level));
    }
}

// The verbosity is the highest level still written: 1 lets levels 0 and 1 through, and -1 silences
// even level 0.
TEST(FileLog, VerbosityDecidesWhichLevelsAreWritten) {
    struct Case {
        int32_t verbosity;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {-1, {}},
        {0, {"  0   T               level 0"}},
        {1, {"  0   T               level 0", "  1   T               level 1"}},
        {5,
         {"  0   T               level 0", "  1   T               level 1",
          "  2   T               level 2", "  3   T               level 3",
          "  4   T               level 4", "  5   T               level 5"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("trace.log");
        {
            CFileLog log(path);
            log.SetVerbosity(c.verbosity);
            LogEveryLevel(log);
            log.WaitUntilWritten();
        }
        EXPECT_EQ(Bodies(path), c.expected) << "verbosity " << c.verbosity;
    }
}

TEST(FileLog, NewLogStartsSilentAndAppendsToExistingFile) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    {
        CFileLog first(path);
        LogEveryLevel(first);  // verbosity -1: nothing, not even errors
        first.SetVerbosity(0);
        // There is no explicit wait here: the line is still queued or being written when the scope
        // ends, so this also checks that the destructor gets a short queue into the file.
        first.Log(0, "A", "first run");
    }
    {
        CFileLog second(path);
        second.SetVerbosity(0);
        second.Log(0, "B", "second run");
    }
    EXPECT_EQ(Bodies(path), (std::vector<std::string>{"  0   A               first run",
                                                      "  0   B               second run"}));
}

TEST(FileLog, TimeStampIsWellFormed) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    {
        CFileLog log(path);
        log.SetVerbosity(5);
        log.Log(3, "S", "x");
    }
    const auto lines = ReadTextLines(path);
    ASSERT_EQ(lines.size(), 1u);
    // The time of the call is not known, so just the shape and rough ranges are checked. The size
    // check above must come first, as lines[0] needs a line to exist.
    EXPECT_TRUE(std::regex_match(
        lines[0].substr(0, kStampWidth),
        std::regex(R"((0[1-9]|1[0-2])/[0-3]\d/\d{4} [0-2]\d:[0-5]\d:[0-6]\d\.\d{3})")))
        << lines[0];
}

TEST(FileLog, LinesFromManyThreadsAreWholeAndInEachThreadsOrder) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    {
        CFileLog log(path);
        log.SetVerbosity(5);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i) {
                    // Each thread has its own source and counts upwards, so no line repeats the
                    // one before it and none is folded into a count.
                    log.Log(4, "T" + std::to_string(t), std::to_string(i));
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        log.WaitUntilWritten();
    }
    std::vector<int> next(kThreads, 0);
    const auto bodies = Bodies(path);
    // 4 threads with 500 lines each make 2000. A line lost, or split in two, changes the count.
    ASSERT_EQ(bodies.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const std::string& body : bodies) {
        // The level column takes 6 characters, 'T' is at offset 6 and the digit at 7. This reads a
        // single digit, so kThreads must stay at 10 or below. The two checks that follow protect
        // the index into next.
        const int thread = body[7] - '0';  // "  4   T<n>..."
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        // Threads may interleave freely, but the numbers of any one thread must appear as 0, 1, 2
        // and so on; next holds the number due for each.
        EXPECT_EQ(body.substr(22), std::to_string(next[thread]++)) << body;
    }
}

TEST(FileLog, TwoWritersOnOneFileBothAppend) {
    // Two logs on one path stand in for two processes sharing the log file:
    // each line goes to the end of the file as it is then, whoever wrote last.
    TempDir dir;
    const std::string path = dir.File("trace.log");
    std::vector<std::string> expected;
    {
        CFileLog a(path);
        CFileLog b(path);
        a.SetVerbosity(0);
        b.SetVerbosity(0);
        for (int i = 0; i < 50; ++i) {
            a.Log(0, "A", "line " + std::to_string(i));
            // Waiting after each line fixes the order between the two logs. Without it their
            // writers would race and the alternating A and B lines could not be predicted.
            a.WaitUntilWritten();
            b.Log(0, "B", "line " + std::to_string(i));
            b.WaitUntilWritten();
            expected.push_back("  0   A               line " + std::to_string(i));
            expected.push_back("  0   B               line " + std::to_string(i));
        }
    }
    EXPECT_EQ(Bodies(path), expected);
}

TEST(FileLog, UnopenableFileIsSilentlyIgnored) {
    TempDir dir;
    const std::string path = dir.File("missing-directory/trace.log");
    {
        CFileLog log(path);
        log.SetVerbosity(5);
        log.Log(0, "S", "nowhere to go");
        log.WaitUntilWritten();  // the line is taken and dropped, no exception, no hang
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ------------------------------------------------------------ bounds

// Holds every writer before its next line until released.
struct WriterGate {
    static std::mutex lock;
    static std::condition_variable changed;
    static bool held;
    static int waiting;
    static void Hook() {
        std::unique_lock<std::mutex> guard(lock);
        // Counted and announced under the lock, so a test that waits for a writer cannot miss it.
        // The wait below gives the lock up while the writer is held, and lets it straight through
        // once held is false.
        ++waiting;
        changed.notify_all();
        changed.wait(guard, [] { return !held; });
        --waiting;
    }
    WriterGate() {
        std::lock_guard<std::mutex> guard(lock);
        // Set before the hook is installed, so the first writer to reach the hook is already
        // stopped.
        held = true;
        CFileLog::SetLineHookForTests(&Hook);
    }
    ~WriterGate() {
        // Releasing first frees a writer that is still stuck when a test leaves early. A second
        // release after an explicit one does no harm.
        Release();
        CFileLog::SetLineHookForTests(nullptr);
    }
    void WaitUntilAWriterWaits() {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is on the count, not on the notification, so it returns at once if a
        // writer arrived earlier.
        changed.wait(guard, [] { return waiting > 0; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock);
        held = false;
        changed.notify_all();
    }
};
std::mutex WriterGate::lock;
std::condition_variable WriterGate::changed;
bool WriterGate::held = false;
int WriterGate::waiting = 0;

TEST(FileLog, RepeatedLinesAreFoldedIntoACount) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    {
        CFileLog log(path);
        log.SetVerbosity(5);
        // The first of the 1000 lines is written as it is and the other 999 become one count,
        // which is written when a different line arrives.
        for (int i = 0; i < 1000; ++i) {
            log.Log(1, "CSocketClient", "    - Sleep reconnection thread");
        }
        log.Log(1, "CSocketClient", "    - Connected");
        log.Log(4, "S", "same text");
        log.Log(3, "S", "same text");  // another level: not a repeat
        log.Log(3, "T", "same text");  // another source: not a repeat
        log.Log(3, "T", "same text");
    }  // the count of a fold still open is written at the end
    EXPECT_EQ(Bodies(path), (std::vector<std::string>{
                                "  1   CSocketClient       - Sleep reconnection thread",
                                "  1   CSocketClient   last message repeated 999 times",
                                "  1   CSocketClient       - Connected",
                                "  4   S               same text",
                                "  3   S               same text",
                                "  3   T               same text",
                                "  3   T               last message repeated 1 times",
                            }));
}

TEST(FileLog, AFullQueueKeepsTheOldestLinesAndTellsHowManyWereDropped) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    constexpr std::size_t kOffered = CFileLog::kMaxQueuedMessages * 3;
    {
        // Declared before the log so that the hook is in place before the writer starts, and is
        // removed after the log has been destroyed.
        WriterGate gate;
        CFileLog log(path);
        log.SetVerbosity(5);
        log.Log(4, "S", "first");
        // Makes sure that "first" has left the queue. Otherwise it could take up one of the
        // places, and one number fewer would be kept than the checks below expect.
        gate.WaitUntilAWriterWaits();  // the writer is stuck on "first"
        for (std::size_t i = 0; i < kOffered; ++i) {
            log.Log(4, "S", std::to_string(i));
        }
        gate.Release();
        log.WaitUntilWritten();
    }
    const auto bodies = Bodies(path);
    // The file holds "first", the kMaxQueuedMessages numbers that fitted, and one warning. Three
    // times the queue size was offered, so the warning must report twice that size as dropped.
    ASSERT_EQ(bodies.size(), CFileLog::kMaxQueuedMessages + 2);
    EXPECT_EQ(bodies.front(), "  4   S               first");
    for (std::size_t i = 0; i < CFileLog::kMaxQueuedMessages; ++i) {
        ASSERT_EQ(bodies[i + 1].substr(22), std::to_string(i)) << "the oldest are kept, in order";
    }
    EXPECT_EQ(bodies.back(), "  1   CFileLog        Warning: Log: the trace could not keep up; " +
                                 std::to_string(kOffered - CFileLog::kMaxQueuedMessages) +
                                 " lines were dropped");
}

TEST(FileLog, TheFileIsRolledOverAtItsSizeLimit) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    const std::string rollover = path + ".1";
    const uint64_t limit = CFileLog::kMinSizeLimit;
    // Declared outside the scope because the checks after the log is closed work back from the
    // final count.
    int written = 0;
    {
        CFileLog log(path);
        log.SetVerbosity(5);
        log.SetSizeLimit(0);
        EXPECT_EQ(log.SizeLimit(), limit) << "raised to the smallest the log allows";
        log.SetSizeLimit(limit);
        // About five times the limit, each line different.
        for (; written < 5000; ++written) {
            log.Log(4, "S", "line " + std::to_string(written));
        }
        // Closing gives the writer only the unload wait to finish (a slow
        // machine may take longer for 5000 lines): wait for them here.
        log.WaitUntilWritten();
    }
    ASSERT_TRUE(std::filesystem::exists(rollover)) << "no rollover file";
    // The slack allows for a line that crosses the limit before the rollover. Lines here have
    // about 55 bytes: 45 up to the text, up to 9 of text and the line end.
    EXPECT_LE(std::filesystem::file_size(path), limit + 128);
    EXPECT_LE(std::filesystem::file_size(rollover), limit + 128);
    // The newest lines are kept: the rollover file, then the file, end with
    // the last lines written, in order.
    auto older = Bodies(rollover);
    const auto newer = Bodies(path);
    older.insert(older.end(), newer.begin(), newer.end());
    // Guards against a nearly empty pair of files, for which the order check below would prove
    // very little.
    ASSERT_GT(older.size(), 1000u);
    const int first = written - static_cast<int>(older.size());
    for (std::size_t i = 0; i < older.size(); ++i) {
        ASSERT_EQ(older[i].substr(22), "line " + std::to_string(first + static_cast<int>(i)));
    }
    // Nothing else beside it.
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
}

}  // namespace
