// Unloading the log while its writer is stuck on a file that does not accept
// data (a FIFO nobody reads): the unload must go on after its wait, and the
// writer, once it can move again, must not touch the destroyed log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "diag/log.h"
#include "tests/fixtures/temp_dir.h"

namespace {

TEST(FileLogUnload, GivesUpOnAStuckWriterAndDropsTheRest) {
    fixtures::TempDir dir;
    const std::string fifo = dir.File("stuck.log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    auto log = std::make_unique<CFileLog>(fifo);
    log->SetVerbosity(5);
    const std::string text(1000, 'x');
    constexpr int kMessages = 2000;  // ~2 MB: far more than a pipe holds
    for (int i = 0; i < kMessages; ++i) {
        log->Log(5, "S", text);
    }

    const auto before = std::chrono::steady_clock::now();
    log.reset();
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(30));

    // Let the writer move on; it finishes its current line and drops the rest.
    const int flags = fcntl(reader, F_GETFL);
    fcntl(reader, F_SETFL, flags & ~O_NONBLOCK);
    std::size_t total = 0;
    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
        total += static_cast<std::size_t>(n);
    }
    close(reader);
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, static_cast<std::size_t>(kMessages) * text.size());
}

}  // namespace
