// The trace file against what another user of the machine may put at its
// path, and the permissions of a file the log creates.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "diag/log.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using fixtures::TempDir;

TEST(LogFile, AFifoAtThePathDoesNotHoldUpTheLibrary) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    std::atomic<bool> made{false};
    std::unique_ptr<CFileLog> log;
    // Opening a FIFO for writing normally blocks until a reader appears. Doing it on its own
    // thread turns such a block into a failure after 5 seconds, not a test run that hangs.
    std::thread loader([&] {
        log = std::make_unique<CFileLog>(path);  // what loading the library does
        made = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!made && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // Taken before the rescue below, which would itself let the constructor finish and hide the
    // failure.
    const bool inTime = made.load();
    int reader = -1;
    if (!inTime) {
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);  // lets the open go on
    }
    // After the join this thread may use log, which the other thread assigned.
    loader.join();
    EXPECT_TRUE(inTime) << "opening the log waited for a reader of the FIFO";
    log->SetVerbosity(5);
    log->Log(0, "S", "goes nowhere");
    log->WaitUntilWritten();
    // The log goes before the reader is closed, since writing to a FIFO that has lost its last
    // reader raises SIGPIPE.
    log.reset();
    if (reader >= 0) {
        close(reader);
    }
}

TEST(LogFile, ALinkAtThePathIsNotFollowed) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    const std::string victim = dir.File("victim");
    { std::ofstream(victim) << "untouched"; }
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    {
        CFileLog log(path);
        log.SetVerbosity(5);
        log.Log(0, "S", "bar code 012345678905");
        log.WaitUntilWritten();
    }
    EXPECT_EQ(fixtures::ReadFileBytes(victim), "untouched");
}

TEST(LogFile, ANewFileIsNotReadableByOtherUsers) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    // Under umask 022 a file requested with 0666 would become 0644, so the 0640 expected below
    // shows that the log itself asks for less.
    const mode_t old = umask(022);
    {
        CFileLog log(path);
        log.SetVerbosity(5);
        log.Log(0, "S", "bar code 012345678905");
        log.WaitUntilWritten();
    }
    // The umask belongs to the whole process, so it is restored before an ASSERT can leave the
    // test.
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << std::oct << (info.st_mode & 0777);
}

// A trace that the users of a group share (0660, as installed) stays
// writable for the group after a process with umask 022 rolls it over.
TEST(LogFile, ARolledOverFileKeepsThePermissionsOfTheOneItReplaces) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    { std::ofstream(path) << ""; }
    // Set with chmod because the umask does not apply to it. A file merely created with 0660 under
    // umask 022 would end up as 0640, which is the loss this test looks for after the rollover.
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    const mode_t old = umask(022);
    {
        CFileLog log(path);
        log.SetVerbosity(5);
        log.SetSizeLimit(CFileLog::kMinSizeLimit);
        for (int i = 0; i < 5000; ++i) {
            log.Log(4, "S", "line " + std::to_string(i));
        }
        log.WaitUntilWritten();
    }
    umask(old);
    struct stat rolled {};
    ASSERT_EQ(stat((path + ".1").c_str(), &rolled), 0) << "no rollover happened";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u) << std::oct << (info.st_mode & 0777);
}

}  // namespace
