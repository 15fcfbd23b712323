// Unloading the log while its writer is stuck on a line the file does not
// take: the unload must go on after its wait, and the writer, once it can move
// again, must finish that line, drop the rest and not touch the destroyed log.
// The stuck write is the log's line hook, which blocks until released.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "diag/log.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/text_file.h"
#include "tests/fixtures/wait.h"

namespace {

std::mutex g_Lock;
std::condition_variable g_Changed;
bool g_Stuck = true;
int g_Lines = 0;  // lines the writer has come to

void StuckWrite() {
    std::unique_lock<std::mutex> guard(g_Lock);
    ++g_Lines;
    g_Changed.notify_all();
    g_Changed.wait(guard, [] { return !g_Stuck; });
}

TEST(FileLogUnload, GivesUpOnAStuckWriterAndDropsTheRest) {
    fixtures::TempDir dir;
    const std::string path = dir.File("stuck.log");
    CFileLog::SetLineHookForTests(&StuckWrite);
    auto log = std::make_unique<CFileLog>(path);
    log->SetVerbosity(5);
    constexpr int kMessages = 2000;
    for (int i = 0; i < kMessages; ++i) {
        log->Log(5, "S", "line " + std::to_string(i));
    }
    {
        std::unique_lock<std::mutex> guard(g_Lock);
        g_Changed.wait(guard, [] { return g_Lines > 0; });  // stuck on its first line
    }

    const auto before = std::chrono::steady_clock::now();
    log.reset();
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(30));

    // Let the writer move on; it finishes its current line and drops the rest.
    {
        std::lock_guard<std::mutex> guard(g_Lock);
        g_Stuck = false;
        g_Changed.notify_all();
    }
    EXPECT_TRUE(fixtures::WaitUntil([&] { return !fixtures::ReadTextLines(path).empty(); }));
    const std::size_t lines = fixtures::ReadTextLines(path).size();
    EXPECT_EQ(lines, 1u);
    {
        std::lock_guard<std::mutex> guard(g_Lock);
        EXPECT_EQ(g_Lines, 1) << "the writer went on to the next line";
    }
    CFileLog::SetLineHookForTests(nullptr);
}

}  // namespace
