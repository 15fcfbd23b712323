// The two endpoints of the remote-management link over real loopback TCP,
// against the Vigilix simulator (in this process, or a simulator program in
// another one when QSO_VIGILIX_CONTROL_FILE names its control-port file).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <filesystem>
#endif

#include "diag/log.h"
#include "platform/paths.h"
#include "platform/socket_api.h"
#include "remote/socket.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/wait.h"
#include "tools/vigilix/remote_tool.h"
#include "tools/vigilix/tool.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using vigilix::Channel;
using vigilix::ChannelState;

// The tests compare whole received byte strings, so both greetings must match what goes out byte
// for byte. The service side's starts with a space and the report side's does not, and both end in
// \n\r, in that order.
const std::string kServerGreeting = " Welcome to Vigilix Service Channel (Socket Server) \n\r";
const std::string kClientGreeting = "Welcome to Vigilix Service Channel (Socket Server) \n\r";
const std::string kLoopback = "127.0.0.1";

// Waits on conditions are generous: the machine may be busy. Closing is
// "prompt" when it is far below anything a missed wake-up would cost (the
// one-second reconnection pause, a connect time-out, or for ever).
constexpr milliseconds kDeadline{15000};
constexpr milliseconds kPromptly{1000};

using fixtures::WaitUntil;

using fixtures::FreePort;

// The lines the endpoints write to the trace from the moment it is made.
class TraceTail {
  public:
    // The order matters: lines still waiting in the log from an earlier test are flushed first,
    // and only then is the cursor placed. Otherwise they would land behind the cursor's start and
    // be counted as this test's own. This is why the cursor is made in the body and not in the
    // initializer list.
    TraceTail() : path_(platform::DefaultLogPath()) {
        g_Log.SetVerbosity(5);
        g_Log.WaitUntilWritten();
        cursor_ = std::make_unique<fixtures::LogFileCursor>(path_);
    }

    // The texts of the lines from `source`, in order.
    std::vector<std::string> Texts(const std::string& source) const {
        // Flushing before each read puts every line already logged into the file, so that a count
        // of zero means the line was not written, not that it was still on its way.
        g_Log.WaitUntilWritten();
        // Only what was written since this tail was made (the file keeps
        // every earlier run).
        const std::string bytes = cursor_->NewBytes();
        std::vector<std::string> texts;
        std::size_t from = 0;
        while (from < bytes.size()) {
            std::size_t end = bytes.find('\n', from);
            if (end == std::string::npos) {
                // A last line without a newline is taken up to the end of the data; the next start
                // then lies past the end and the loop stops.
                end = bytes.size();
            }
            std::string line = bytes.substr(from, end - from);
            from = end + 1;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // "MM/DD/YYYY HH:MM:SS.mmm  L   Source          text"
            constexpr std::size_t kSourceAt = 29;
            constexpr std::size_t kTextAt = 45;
            // The length check comes first because it keeps the fixed columns inside the line. For
            // "CSocketServer", 13 characters from column 29, the blank is expected at column 42;
            // it stops a name from matching a longer one that begins with it. A source name may
            // have at most 15 characters for that index to stay within the 45 columns checked.
            if (line.size() >= kTextAt && line.compare(kSourceAt, source.size(), source) == 0 &&
                line[kSourceAt + source.size()] == ' ') {
                texts.push_back(line.substr(kTextAt));
            }
        }
        return texts;
    }

    // Matches only at the start of the text, since rfind from position 0 cannot look further
    // right. Callers use it for lines that end in something variable, such as a socket number.
    int Count(const std::string& source, const std::string& prefix) const {
        int count = 0;
        for (const std::string& text : Texts(source)) {
            count += text.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // Compares the whole text, for lines whose text could also be the beginning of a longer one,
    // such as ">>> Close".
    int CountExactly(const std::string& source, const std::string& text) const {
        int count = 0;
        for (const std::string& written : Texts(source)) {
            count += written == text ? 1 : 0;
        }
        return count;
    }

    // Polls by reading the new part of the trace again each time. It is satisfied by at least the
    // given number of lines, so a test that needs an exact number has to check Count afterwards.
    bool WaitFor(const std::string& source, const std::string& prefix, int times = 1) const {
        return WaitUntil([&] { return Count(source, prefix) >= times; });
    }

  private:
    std::string path_;
    std::unique_ptr<fixtures::LogFileCursor> cursor_;
};

// Records what an endpoint hands on, piece by piece.
class RecordingSink : public CSocket::CSocketData {
  public:
    void OnClientData(const std::string& data) override { Add(client_, data); }
    // The piece is stored before the callback runs, and Add has released the lock by then. The
    // callback may therefore read the pieces or close the endpoint without blocking on this sink.
    void OnServerData(const std::string& data) override {
        Add(server_, data);
        if (onServerData) {
            onServerData(data);
        }
    }

    std::vector<std::string> ServerPieces() {
        std::lock_guard<std::mutex> guard(lock_);
        // Returned as a copy made under the lock, so a test can examine it while the endpoint goes
        // on delivering.
        return server_;
    }
    std::vector<std::string> ClientPieces() {
        std::lock_guard<std::mutex> guard(lock_);
        return client_;
    }
    // TCP keeps the order of bytes but not the boundaries of writes, so tests that send more than
    // one byte compare the joined pieces.
    static std::string Joined(const std::vector<std::string>& pieces) {
        std::string all;
        for (const std::string& piece : pieces) {
            all += piece;
        }
        return all;
    }

    // It is read without the lock, so assigning it while an endpoint is running would be a data
    // race.
    std::function<void(const std::string&)> onServerData;  // set before the endpoint starts

  private:
    void Add(std::vector<std::string>& to, const std::string& data) {
        std::lock_guard<std::mutex> guard(lock_);
        to.push_back(data);
    }
    std::mutex lock_;
    std::vector<std::string> server_;
    std::vector<std::string> client_;
};

// Chooses the simulator: in this process when the variable is unset or empty, otherwise the
// program whose control port is the first number in the named file. An unreadable file or number
// throws; as this runs while the fixture is constructed, the test body is then not entered.
std::unique_ptr<vigilix::ToolApi> MakeTool() {
    const char* file = std::getenv("QSO_VIGILIX_CONTROL_FILE");
    if (file == nullptr || *file == '\0') {
        return std::make_unique<vigilix::Tool>();
    }
    std::ifstream in(file);
    unsigned port = 0;
    if (!(in >> port)) {
        throw std::runtime_error(std::string("no control port in ") + file);
    }
    auto tool = std::make_unique<vigilix::RemoteTool>(kLoopback, static_cast<uint16_t>(port));
    // The program outlives each test: start from a tool that is away.
    tool->DisconnectService();
    tool->StopReport();
    return tool;
}

// Endpoints are kept as locals of the test bodies and hold a pointer to the sink. They must be
// gone before the fixture is destroyed, which this arrangement ensures. The trace is the first
// member, so it is in place before any endpoint is made.
class SocketTest : public ::testing::Test {
  protected:
    // A service channel on a fresh port, with the tool connected and greeted.
    std::unique_ptr<CSocket> ServeTool(uint16_t& port) {
        port = FreePort();
        auto server = std::make_unique<CSocket>(kLoopback, std::to_string(port), true, &sink);
        // Connections are compared with the count found here, not with fixed numbers, because a
        // simulator in another process may have served earlier tests.
        const int before = tool->State(Channel::kService).connections;
        // Polled because the endpoint may not be listening yet when its constructor returns.
        EXPECT_TRUE(WaitUntil([&] { return tool->ConnectService(kLoopback, port); }));
        EXPECT_TRUE(tool->WaitFor(
            Channel::kService,
            [&](const ChannelState& s) {
                return s.connections == before + 1 && s.received == kServerGreeting;
            },
            kDeadline));
        // The tool may see the greeting before the endpoint reports itself connected, so this is
        // waited for as well.
        EXPECT_TRUE(WaitUntil([&] { return server->IsConnected(); }));
        return server;
    }

    // A report channel to the tool listening on a fresh port, connected and greeted.
    std::unique_ptr<CSocket> ReportToTool(uint16_t& port) {
        const int before = tool->State(Channel::kReport).connections;
        // Port 0 lets the system pick one, and the call returns the port actually taken, with 0
        // standing for failure. The tool listens before the client exists, so the client's first
        // attempt can succeed without a pause.
        port = tool->ListenReport(kLoopback, 0);
        EXPECT_NE(port, 0);
        auto client = std::make_unique<CSocket>(kLoopback, std::to_string(port), false, &sink);
        EXPECT_TRUE(tool->WaitFor(
            Channel::kReport,
            [&](const ChannelState& s) {
                return s.connections == before + 1 && s.received == kClientGreeting;
            },
            kDeadline));
        // Checked at once, unlike in ServeTool: by the time its greeting has arrived, the client
        // must already count as connected.
        EXPECT_TRUE(client->IsConnected());
        return client;
    }

    // Closes and destroys the endpoint; returns how long that took.
    static milliseconds TimeClose(std::unique_ptr<CSocket>& endpoint) {
        // Both the close and the destructor are timed. Callers count the thread's last trace lines
        // right afterwards without waiting, so they rely on the thread having finished here. The
        // caller's pointer is null on return.
        const auto start = Clock::now();
        endpoint->Close();
        endpoint.reset();
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    }

    TraceTail trace;
    RecordingSink sink;
    std::unique_ptr<vigilix::ToolApi> tool = MakeTool();
};

// ------------------------------------------------------------ service channel

TEST_F(SocketTest, ServiceChannelGreetsTheToolAndHandsOnWhatItReceivesAsReceived) {
    uint16_t port = 0;
    auto server = ServeTool(port);
    ASSERT_TRUE(server->IsConnected());

    // A command sent as one packet arrives as exactly that one byte.
    ASSERT_TRUE(tool->Send(Channel::kService, "c"));
    ASSERT_TRUE(WaitUntil([&] { return !sink.ServerPieces().empty(); }));
    EXPECT_EQ(sink.ServerPieces(), std::vector<std::string>{"c"});

    // More than one receive holds arrives in pieces of at most 1024 bytes, in order.
    std::string large;
    for (int i = 0; i < 3000; ++i) {
        // The values run from 0 to 250 and repeat every 251 bytes, which does not divide 1024:
        // byte 1024 is 1024 % 251 = 20, not 0. A piece of full size that was lost, repeated or
        // swapped would therefore change the comparison below.
        large += static_cast<char>(i % 251);  // zero bytes included
    }
    ASSERT_TRUE(tool->Send(Channel::kService, large));
    // 3001 is the earlier "c" plus these 3000 bytes. The total is awaited and not a number of
    // pieces, because TCP may deliver them in smaller portions than were sent.
    ASSERT_TRUE(
        WaitUntil([&] { return RecordingSink::Joined(sink.ServerPieces()).size() == 3001; }));
    const std::vector<std::string> pieces = sink.ServerPieces();
    EXPECT_EQ(RecordingSink::Joined(pieces), "c" + large);
    for (const std::string& piece : pieces) {
        EXPECT_LE(piece.size(), CSocket::kReceiveSize);
    }

    // What the driver writes goes out unchanged after the greeting.
    server->Write("\n\r Vigilix is closing device ports...\n\r");
    // The tool's received text gathers everything since it connected, so the greeting is part of
    // what is expected.
    EXPECT_TRUE(tool->WaitFor(
        Channel::kService,
        [](const ChannelState& s) {
            return s.received == kServerGreeting + "\n\r Vigilix is closing device ports...\n\r";
        },
        kDeadline));

    EXPECT_EQ(trace.Count("CSocketServer",
                          "    - Accepted connection from the client IP:127.0.0.1 Socket["),
              1);
    EXPECT_EQ(trace.Count("CSocketServer", "Warning:"), 0);  // loopback: no warning
    EXPECT_GE(trace.Count("CSocketServer", "    - Listening for connection from a client..."), 1);
}

TEST_F(SocketTest, ServiceChannelRefusesASecondToolWhileOneIsServed) {
    uint16_t port = 0;
    auto server = ServeTool(port);
    // The listener was closed before the greeting went out.
    EXPECT_FALSE(tool->TryConnect(kLoopback, port));
    // The refused attempt must not disturb the connection being served.
    EXPECT_TRUE(server->IsConnected());
}

TEST_F(SocketTest, ServiceChannelListensAgainOnTheSamePortWhenTheToolLeaves) {
    uint16_t port = 0;
    auto server = ServeTool(port);
    tool->DisconnectService();
    // Both signs of the loss are awaited before the tool connects again. Without that, the later
    // wait for IsConnected could be satisfied by the old connection.
    EXPECT_TRUE(trace.WaitFor("CSocketServer",
                              "    - Socket Server lost connection; will need to reconnect"));
    EXPECT_TRUE(WaitUntil([&] { return !server->IsConnected(); }));

    ASSERT_TRUE(WaitUntil([&] { return tool->ConnectService(kLoopback, port); }));
    // Equality with the greeting alone shows that the new connection starts with a greeting of its
    // own and carries nothing over.
    EXPECT_TRUE(tool->WaitFor(
        Channel::kService, [](const ChannelState& s) { return s.received == kServerGreeting; },
        kDeadline));
    EXPECT_TRUE(WaitUntil([&] { return server->IsConnected(); }));
    ASSERT_TRUE(tool->Send(Channel::kService, "o"));
    EXPECT_TRUE(WaitUntil([&] { return sink.ServerPieces() == std::vector<std::string>{"o"}; }));
}

TEST_F(SocketTest, ServiceChannelOnAnAddressItCannotListenOnWarnsAndRetries) {
    // 192.0.2.1 is reserved for documentation: assigned to no machine.
    auto server = std::make_unique<CSocket>("192.0.2.1", std::to_string(FreePort()), true, &sink);
    const std::string sleep =
        "    - Sleep reconnection thread; waiting for Server Socket connection to start...";
    // Three pauses mean three complete attempts, enough to show that the endpoint goes on trying
    // after a failure.
    ASSERT_TRUE(trace.WaitFor("CSocketServer", sleep, 3));
    // Destroyed before the trace is read, so that no further attempt adds lines between the checks
    // below.
    server.reset();

    const std::vector<std::string> texts = trace.Texts("CSocketServer");
    ASSERT_GE(texts.size(), 3u);
    // One line despite several attempts: the address and its warning belong to the endpoint, not
    // to each attempt.
    EXPECT_EQ(trace.Count("CSocketServer", "    | Address: 192.0.2.1 Port: "), 1);
    EXPECT_EQ(trace.Count("CSocketServer",
                          "Warning: Socket(): service channel address 192.0.2.1 "
                          "is not a loopback address"),
              1);
    // Each attempt fails to bind, then to listen, then pauses.
    std::vector<std::string> attempt;
    // Keeps the first three error or pause lines. The address warning starts with "Warning:" and
    // so stays out of the sequence.
    for (const std::string& text : texts) {
        if (text.rfind("Error:", 0) == 0 || text == sleep) {
            attempt.push_back(text);
        }
        if (attempt.size() == 3) {
            break;
        }
    }
    EXPECT_EQ(attempt,
              (std::vector<std::string>{
                  "Error: CreateSingleListener: unable to initialize single socket bind",
                  "Error: CreateSingleListener: unable to initialize socket listener", sleep}));
}

TEST(SocketAddress, LoopbackAddresses) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},  {"127.10.20.30", true}, {"localhost", true},
        {"LocalHost", true},  {"0.0.0.0", false},     {"192.168.1.10", false},
        {"128.0.0.1", false}, {"pos-server", false},  {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;
    }
}

// ------------------------------------------------------------ report channel

TEST_F(SocketTest, ReportChannelSendsWhatWasWrittenMeanwhileThenTheGreeting) {
    // Nothing listens on this port yet, so the first attempt fails. Waiting for the pause line
    // makes sure that the writes below happen without a connection.
    const uint16_t port = FreePort();
    auto client = std::make_unique<CSocket>(kLoopback, std::to_string(port), false, &sink);
    ASSERT_TRUE(trace.WaitFor(
        "CSocketClient",
        "    - Sleep reconnection thread; waiting for Client Socket connection to start..."));
    EXPECT_FALSE(client->IsConnected());
    client->Write("\x05Release Interface\x05");
    // The literal is split because B is a hexadecimal digit and would be read as part of the \x01
    // escape. The same goes for "Destroy" further down, but not for "Release". The length is 1 + 9
    // + 1 = 11 bytes.
    client->Write(
        std::string("\x01"
                    "BLVRAL123\x03",
                    11));

    // It has to be the very port the client keeps trying, so a fixed one is asked for here.
    ASSERT_EQ(tool->ListenReport(kLoopback, port), port);
    const std::string expected = std::string("\x05Release Interface\x05") +
                                 "\x01"
                                 "BLVRAL123\x03" +
                                 kClientGreeting;
    // Receives the last state looked at, so that a failure prints the bytes in hexadecimal,
    // control characters included.
    ChannelState seen;
    EXPECT_TRUE(tool->WaitFor(
        Channel::kReport, [&](const ChannelState& s) { return s.received == expected; }, kDeadline,
        &seen))
        << vigilix::ToHex(seen.received);
    EXPECT_TRUE(client->IsConnected());

    // Later writes go straight out; what the tool sends reaches OnClientData.
    client->Write(
        "\x05"
        "Destroy Interface\x05");
    EXPECT_TRUE(tool->WaitFor(
        Channel::kReport,
        [&](const ChannelState& s) {
            return s.received == expected +
                                     "\x05"
                                     "Destroy Interface\x05";
        },
        kDeadline));
    ASSERT_TRUE(tool->Send(Channel::kReport, "ack"));
    EXPECT_TRUE(WaitUntil([&] { return RecordingSink::Joined(sink.ClientPieces()) == "ack"; }));
    EXPECT_EQ(trace.Count("CSocketClient", "    - Connected to the sever IP:127.0.0.1 Socket["), 1);
}

TEST_F(SocketTest, ReportChannelReconnectsAboutASecondAfterTheToolComesBack) {
    uint16_t port = 0;
    auto client = ReportToTool(port);
    // This count already includes the connection ReportToTool made, so the reconnection is the
    // next one.
    const int before = tool->State(Channel::kReport).connections;

    tool->StopReport();  // the tool goes away
    // The client must have noticed the loss before the writes below; until then a write could
    // still go to the old connection instead of the queue.
    ASSERT_TRUE(WaitUntil([&] { return !client->IsConnected(); }));
    EXPECT_TRUE(trace.WaitFor("CSocketClient",
                              "    - Socket Client lost connection; will need to reconnect"));
    // Written while the connection is being re-established: queued, sent first.
    client->Write("one ");
    client->Write("two ");
    // The pause line shows that an attempt failed while the tool was away, so the time measured
    // from here includes the rest of a pause.
    ASSERT_TRUE(trace.WaitFor(
        "CSocketClient",
        "    - Sleep reconnection thread; waiting for Client Socket connection to start..."));

    const auto back = Clock::now();
    ASSERT_EQ(tool->ListenReport(kLoopback, port), port);  // the tool is back
    ChannelState seen;
    EXPECT_TRUE(tool->WaitFor(
        Channel::kReport,
        [&](const ChannelState& s) {
            return s.connections == before + 1 && s.received == "one two " + kClientGreeting;
        },
        kDeadline, &seen))
        << seen.connections << " " << vigilix::ToHex(seen.received);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - back);
    // One pause of a second between attempts; a loose bound for a busy machine.
    EXPECT_LT(took.count(), 5000);
    EXPECT_TRUE(client->IsConnected());
}

// ------------------------------------------------------------ closing

TEST_F(SocketTest, CloseWhileListeningEndsTheThreadPromptly) {
    auto server = std::make_unique<CSocket>(kLoopback, std::to_string(FreePort()), true, &sink);
    // Awaited so that the close meets a thread waiting for a client, not one still starting up.
    ASSERT_TRUE(trace.WaitFor("CSocketServer", "    - Listening for connection from a client..."));
    EXPECT_LT(TimeClose(server).count(), kPromptly.count());
    EXPECT_EQ(trace.Count("CSocketServer", "    - About to end single socket server thread"), 1);
}

TEST_F(SocketTest, CloseWhileServingEndsTheThreadPromptly) {
    uint16_t port = 0;
    auto server = ServeTool(port);
    EXPECT_LT(TimeClose(server).count(), kPromptly.count());
    EXPECT_EQ(trace.Count("CSocketServer", "    - Socket Server stopped; will close connection"),
              1);
    // The tool's side must see the end too, not only the endpoint's own trace.
    EXPECT_TRUE(tool->WaitFor(
        Channel::kService, [](const ChannelState& s) { return !s.connected; }, kDeadline));
}

TEST_F(SocketTest, CloseFromInsideOnServerDataEndsTheThread) {
    // The callback has to be set before the endpoint exists, so it finds the endpoint through this
    // pointer, which another thread reads. It is stored before "c" is sent, so it is not null when
    // the callback uses it.
    std::atomic<CSocket*> endpoint{nullptr};
    sink.onServerData = [&](const std::string& data) {
        if (data == "c") {
            endpoint.load()->Close();
        }
    };
    uint16_t port = 0;
    auto server = ServeTool(port);
    endpoint = server.get();
    ASSERT_TRUE(tool->Send(Channel::kService, "c"));
    EXPECT_TRUE(tool->WaitFor(
        Channel::kService, [](const ChannelState& s) { return !s.connected; }, kDeadline));
    // Waited for and not just counted: a Close called from the endpoint's own thread cannot wait
    // for that thread to end. The second close, from outside, must then finish promptly as well.
    EXPECT_TRUE(trace.WaitFor("CSocketServer", "    - About to end single socket server thread"));
    EXPECT_LT(TimeClose(server).count(), kPromptly.count());
}

TEST_F(SocketTest, CloseWhilePausingBetweenAttemptsEndsTheThreadWithinThePause) {
    auto client = std::make_unique<CSocket>(kLoopback, std::to_string(FreePort()), false, &sink);
    // The pause line is awaited so that the close falls into the pause and not into a connection
    // attempt.
    ASSERT_TRUE(trace.WaitFor(
        "CSocketClient",
        "    - Sleep reconnection thread; waiting for Client Socket connection to start..."));
    EXPECT_LT(TimeClose(client).count(), kPromptly.count());
    EXPECT_EQ(trace.Count("CSocketClient", "    - About to end reconnection thread"), 1);
}

TEST_F(SocketTest, CloseWhileConnectedEndsTheThreadPromptly) {
    uint16_t port = 0;
    auto client = ReportToTool(port);
    EXPECT_LT(TimeClose(client).count(), kPromptly.count());
    EXPECT_EQ(trace.Count("CSocketClient", "    - Socket Client closed connection"), 1);
    EXPECT_TRUE(tool->WaitFor(
        Channel::kReport, [](const ChannelState& s) { return !s.connected; }, kDeadline));
}

#if defined(__linux__)
// True while a socket of this machine waits for the answer to its connection
// request to the loopback port (state SYN_SENT in /proc/net/tcp).
bool ConnectingTo(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[16];
    // In the table the remote port, in four hexadecimal digits, is followed by a blank and the
    // state: port 8080 gives ":1F90 02", where 02 is SYN_SENT. If the table cannot be opened, no
    // line is read and the answer is false.
    std::snprintf(wanted, sizeof wanted, ":%04X 02", port);
    while (std::getline(table, line)) {
        if (line.find(wanted) != std::string::npos) {
            return true;
        }
    }
    return false;
}
#endif

TEST_F(SocketTest, CloseWhileAConnectionAttemptGoesUnansweredEndsItPromptly) {
    // A listener whose queue is full: the system drops further connection
    // requests, so a connection attempt hangs until the system gives up.
    const platform::NativeSocket full = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    // The port stays 0 from the initialization, so bind takes a free one. getsockname then writes
    // it into the same structure, which serves both connections below.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    platform::SocketLength size = sizeof address;
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(full, 0), 0);
    ASSERT_EQ(getsockname(full, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // Linux still queues one connection with a backlog of 0. This one takes that place and keeps
    // it, since nothing here calls accept.
    const platform::NativeSocket queued = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), size), 0);

    auto client =
        std::make_unique<CSocket>(kLoopback, std::to_string(ntohs(address.sin_port)), false, &sink);
    ASSERT_TRUE(trace.WaitFor("CSocketClient", "    - About to start reconnection/reading thread"));
#if defined(__linux__)
    // Be sure the attempt is under way before closing.
    ASSERT_TRUE(WaitUntil([&] { return ConnectingTo(ntohs(address.sin_port)); }));
#endif
    EXPECT_LT(TimeClose(client).count(), kPromptly.count());
    // Shows that the attempt really was left unanswered, so the time measured above was not that
    // of closing an established connection.
    EXPECT_EQ(trace.Count("CSocketClient", "    - Connected to the sever IP:"), 0);
    // Both sockets stay open until the client is gone; closing the listener earlier could turn the
    // unanswered attempt into a refused one.
    platform::CloseSocket(queued);
    platform::CloseSocket(full);
}

TEST_F(SocketTest, ClosingTwiceClosesEachSocketOnce) {
    for (const bool isServer : {true, false}) {
        SCOPED_TRACE(isServer ? "server" : "client");
        const std::string source = isServer ? "CSocketServer" : "CSocketClient";
        // A tail of its own for each pass, so the counts start from zero with each endpoint.
        const TraceTail tail;
        uint16_t port = 0;
        auto endpoint = isServer ? ServeTool(port) : ReportToTool(port);
        endpoint->Close();
        endpoint->Close();
        endpoint.reset();  // and once more through the destructor
        // Two explicit calls and the destructor's make three entries, while the number of sockets
        // closed below stays what a single close would give.
        EXPECT_EQ(tail.CountExactly(source, ">>> Close"), 3);
        // Server: the listener once (when the client came), the connection
        // once. Client: the connection once.
        EXPECT_EQ(tail.Count(source, "    | Connection closed with socket: "), isServer ? 2 : 1);
        EXPECT_EQ(tail.Count(source, "Error:"), 0);
        // Leaves the tool away from both channels, so the next pass starts as the first did.
        tool->DisconnectService();
        tool->StopReport();
    }
}

#if defined(__linux__)
// Listing /proc/self/fd opens a descriptor that is itself listed. It is included in the count
// before and in the count after, so it does not affect their comparison.
std::size_t EntriesIn(const char* directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

TEST(SocketResources, NothingIsLeftBehind) {
    g_Log.WaitUntilWritten();
    const std::size_t threads = EntriesIn("/proc/self/task");
    const std::size_t descriptors = EntriesIn("/proc/self/fd");
    {
        RecordingSink sink;
        // The simulator in this process is used whatever the environment says, so its threads and
        // descriptors are part of what must be given back. The sink is declared first and so
        // outlives the endpoints that point to it.
        vigilix::Tool tool;
        const uint16_t reportPort = tool.ListenReport(kLoopback, 0);
        const uint16_t servicePort = FreePort();
        CSocket client(kLoopback, std::to_string(reportPort), false, &sink);
        CSocket server(kLoopback, std::to_string(servicePort), true, &sink);
        ASSERT_TRUE(WaitUntil([&] { return tool.ConnectService(kLoopback, servicePort); }));
        ASSERT_TRUE(WaitUntil([&] { return client.IsConnected() && server.IsConnected(); }));
        // Sends the server through losing its client, so that what it opens to listen again is
        // covered by the count too.
        tool.DisconnectService();
        ASSERT_TRUE(WaitUntil([&] { return !server.IsConnected(); }));
        // A client with nobody to connect to, destroyed as soon as it is made, covers an endpoint
        // that ends before it was ever connected.
        CSocket idle(kLoopback, std::to_string(FreePort()), false, &sink);
    }
    g_Log.WaitUntilWritten();
    // Compared for equality after the block has destroyed everything in it, so a single thread or
    // descriptor left over fails the test.
    EXPECT_EQ(EntriesIn("/proc/self/task"), threads);
    EXPECT_EQ(EntriesIn("/proc/self/fd"), descriptors);
}
#endif

}  // namespace
