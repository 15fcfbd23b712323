// The remote-management endpoints against peers that misbehave: a tool that
// connects and then never reads, one that never sends, one whose name cannot
// be looked up, and a host that starts other programs. Peers are plain
// sockets of the test, so every byte and every pause is under its control.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "diag/log.h"
#include "platform/paths.h"
#include "platform/socket_api.h"
#include "remote/socket.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kLoopback = "127.0.0.1";
constexpr milliseconds kDeadline{15000};

// The test's own sockets need the socket library started (Winsock).
class Sockets : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(platform::StartSockets(), 0); }
    void TearDown() override { platform::StopSockets(); }
};
const auto* const g_Sockets = ::testing::AddGlobalTestEnvironment(new Sockets);

using fixtures::WaitUntil;

// The test's sockets (opened close-on-exec: they must not show up in a
// child's descriptors).
using PeerSocket = fixtures::LoopbackSocket;
using fixtures::FreePort;
using fixtures::LoopbackAddress;

// The lines of one source written to the trace since the tail was made.
class TraceTail {
  public:
    TraceTail() : path_(platform::DefaultLogPath()) {
        // Warnings only: a flood at the detail level would roll the file over.
        g_Log.SetVerbosity(loglevel::kWarning);
        g_Log.WaitUntilWritten();
        cursor_ = std::make_unique<fixtures::LogFileCursor>(path_);
    }
    int Count(const std::string& source, const std::string& prefix) const {
        g_Log.WaitUntilWritten();
        const std::string bytes = cursor_->NewBytes();
        int count = 0;
        std::size_t from = 0;
        while (from < bytes.size()) {
            std::size_t end = bytes.find('\n', from);
            end = end == std::string::npos ? bytes.size() : end;
            const std::string line = bytes.substr(from, end - from);
            from = end + 1;
            constexpr std::size_t kSourceAt = 29;
            constexpr std::size_t kTextAt = 45;
            if (line.size() >= kTextAt && line.compare(kSourceAt, source.size(), source) == 0 &&
                line.compare(kTextAt, prefix.size(), prefix) == 0) {
                ++count;
            }
        }
        return count;
    }
    bool WaitFor(const std::string& source, const std::string& prefix) const {
        return WaitUntil([&] { return Count(source, prefix) > 0; });
    }

  private:
    std::string path_;
    std::unique_ptr<fixtures::LogFileCursor> cursor_;
};

class NullSink : public CSocket::CSocketData {
  public:
    void OnClientData(const std::string&) override {}
    void OnServerData(const std::string&) override { ++pieces; }
    std::atomic<int> pieces{0};
};

// Writes `count` messages of `size` bytes on another thread; tells when done.
class Writer {
  public:
    Writer(CSocket& endpoint, int count, std::size_t size)
        : thread_([this, &endpoint, count, size] {
              const std::string message(size, 'x');
              for (int i = 0; i < count; ++i) {
                  endpoint.Write(message);
              }
              done_ = true;
          }) {}
    ~Writer() { thread_.join(); }
    bool Done() const { return done_.load(); }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// 12.5 MB: far more than the socket buffers of both ends hold.
constexpr int kFloodMessages = 200;
constexpr std::size_t kFloodSize = 64 * 1024;

// ------------------------------------------------------------ peers that do not read

TEST(HostilePeer, ServiceChannelWritesNeverWaitForAToolThatDoesNotRead) {
    const TraceTail trace;
    NullSink sink;
    const uint16_t port = FreePort();
    auto server = std::make_unique<CSocket>(kLoopback, std::to_string(port), true, &sink);
    PeerSocket tool;
    tool.ShrinkReceiveBuffer();
    ASSERT_TRUE(WaitUntil([&] { return tool.Connect(port); }));
    ASSERT_TRUE(WaitUntil([&] { return server->IsConnected(); }));

    bool finished = false;
    {
        Writer writer(*server, kFloodMessages, kFloodSize);
        finished = WaitUntil([&] { return writer.Done(); }, milliseconds(10000));
        if (!finished) {
            tool.Close();  // lets the stuck send fail, so the writer can be joined
        }
    }
    EXPECT_TRUE(finished) << "a Write waited for the tool to read";

    // The flood overflowed the connection's queue: the endpoint dropped it.
    EXPECT_TRUE(trace.WaitFor("CSocketServer", "Warning: Write: the peer has not read"));
    EXPECT_TRUE(tool.ReadsToTheEnd(kDeadline)) << "the connection was not dropped";

    const auto start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

TEST(HostilePeer, ReportChannelWritesNeverWaitForAToolThatDoesNotRead) {
    const TraceTail trace;
    NullSink sink;
    PeerSocket listener;
    const uint16_t port = listener.Listen();
    ASSERT_NE(port, 0);
    auto client = std::make_unique<CSocket>(kLoopback, std::to_string(port), false, &sink);
    ASSERT_TRUE(WaitUntil([&] { return client->IsConnected(); }));
    PeerSocket tool(accept(listener.Get(), nullptr, nullptr));
    tool.ShrinkReceiveBuffer();

    bool finished = false;
    {
        Writer writer(*client, kFloodMessages, kFloodSize);
        finished = WaitUntil([&] { return writer.Done(); }, milliseconds(10000));
        if (!finished) {
            listener.Close();  // no new connection either: the writer ends
            tool.Close();
        }
    }
    EXPECT_TRUE(finished) << "a Write waited for the tool to read";
    EXPECT_TRUE(trace.WaitFor("CSocketClient", "Warning: Write: the peer has not read"));

    const auto start = Clock::now();
    client.reset();
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

TEST(HostilePeer, CloseReturnsPromptlyWhileTheQueueGoesToAToolThatDoesNotRead) {
    NullSink sink;
    PeerSocket listener;
    const uint16_t port = listener.Listen();
    ASSERT_NE(port, 0);
    listener.Close();  // the tool is away: what is written now is queued
    auto client = std::make_unique<CSocket>(kLoopback, std::to_string(port), false, &sink);
    for (int i = 0; i < 160; ++i) {
        client->Write(std::string(64 * 1024, 'q'));  // 10 MiB: more than the socket buffers hold
    }
    // The tool comes back, accepts and never reads: the queue fills the connection.
    PeerSocket back;
    const sockaddr_in address = LoopbackAddress(port);
    ASSERT_EQ(bind(back.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    back.ShrinkReceiveBuffer();
    ASSERT_EQ(listen(back.Get(), 1), 0);
    ASSERT_TRUE(WaitUntil([&] { return client->IsConnected(); }));
    PeerSocket tool(accept(back.Get(), nullptr, nullptr));
    std::this_thread::sleep_for(milliseconds(200));  // let the endpoint fill the connection

    std::atomic<bool> closed{false};
    const auto start = Clock::now();
    std::thread closer([&] {
        client->Close();
        closed = true;
    });
    const bool prompt = WaitUntil([&] { return closed.load(); }, milliseconds(5000));
    if (!prompt) {
        tool.Close();  // lets the stuck send fail so the test can end
    }
    closer.join();
    EXPECT_TRUE(prompt) << "Close waited for the tool to read";
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

// ------------------------------------------------------------ idle peers

TEST(HostilePeer, AnIdleServiceClientIsDroppedSoThatTheToolCanConnect) {
    const milliseconds limit{300};
    CSocket::SetIdleClientLimitForTests(limit);
    const TraceTail trace;
    NullSink sink;
    const uint16_t port = FreePort();
    CSocket server(kLoopback, std::to_string(port), true, &sink);
    PeerSocket squatter;
    ASSERT_TRUE(WaitUntil([&] { return squatter.Connect(port); }));
    ASSERT_TRUE(WaitUntil([&] { return server.IsConnected(); }));
    EXPECT_TRUE(squatter.ReadsToTheEnd(kDeadline)) << "the idle client kept the channel";
    EXPECT_TRUE(trace.WaitFor("CSocketServer", "Warning: ReadSingleServerThread: no data from"));

    // The real tool gets in and is served; its commands keep it connected.
    PeerSocket tool;
    ASSERT_TRUE(WaitUntil([&] { return tool.Connect(port); }));
    ASSERT_TRUE(WaitUntil([&] { return server.IsConnected(); }));
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(limit / 2);
        ASSERT_EQ(platform::SendBytes(tool.Get(), "?", 1), 1);
    }
    EXPECT_TRUE(WaitUntil([&] { return sink.pieces.load() >= 6; }));
    EXPECT_TRUE(server.IsConnected());
    CSocket::SetIdleClientLimitForTests(CSocket::kIdleClientLimit);
}

// ------------------------------------------------------------ names that do not resolve

TEST(HostilePeer, CloseReturnsWithinASecondWhileAHostNameIsBeingLookedUp) {
    std::atomic<int> lookups{0};
    CSocket::SetNameLookupForTests([&lookups](const std::string&) {
        ++lookups;
        std::this_thread::sleep_for(milliseconds(5000));  // a resolver that does not answer
        return false;
    });
    NullSink sink;
    for (const bool isServer : {true, false}) {
        SCOPED_TRACE(isServer ? "server" : "client");
        const int before = lookups.load();
        auto endpoint = std::make_unique<CSocket>("vigilix.invalid", "10089", isServer, &sink);
        ASSERT_TRUE(WaitUntil([&] { return lookups.load() > before; }));
        const auto start = Clock::now();
        endpoint.reset();
        EXPECT_LT(Clock::now() - start, milliseconds(1000));
    }
    CSocket::SetNameLookupForTests(nullptr);
}

// ------------------------------------------------------------ descriptors

#if defined(__linux__)
// The sockets a child process started now would inherit.
int SocketsInheritedByAChild() {
    const pid_t child = fork();
    if (child == 0) {
        // In the child: count the socket descriptors that survive exec.
        execl("/bin/sh", "sh", "-c",
              "n=0; for f in /proc/$$/fd/*; do case $(readlink \"$f\") in socket:*) "
              "n=$((n+1));; esac; done; exit $n",
              static_cast<char*>(nullptr));
        _exit(255);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostilePeer, AChildProcessInheritsNoSocketOfTheEndpoints) {
    NullSink sink;
    PeerSocket reportListener;
    const uint16_t reportPort = reportListener.Listen();
    const uint16_t servicePort = FreePort();
    CSocket server(kLoopback, std::to_string(servicePort), true, &sink);
    CSocket client(kLoopback, std::to_string(reportPort), false, &sink);
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
    PeerSocket report(accept4(reportListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    // A listener, a served connection and a client connection exist now.
    PeerSocket tool;
    ASSERT_TRUE(WaitUntil([&] { return tool.Connect(servicePort); }));
    ASSERT_TRUE(WaitUntil([&] { return server.IsConnected(); }));
    EXPECT_EQ(SocketsInheritedByAChild(), 0);
}
#endif

}  // namespace
