// Shows the remote-management link with the Vigilix simulator at the other
// end: the report channel reconnecting and delivering what was written while
// the tool was away, and the service channel greeting the tool and handing
// its "c" command to the service object's sink.
#include "tools/demo/remote_demo.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "diag/text.h"
#include "platform/socket_api.h"
#include "remote/socket.h"
#include "tools/vigilix/tool.h"

namespace {

// Print runs in the callbacks given to the tool and the socket as well as in RunRemoteDemo, so the
// lock keeps two lines from mixing.
std::mutex g_Print;

void Print(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_Print);
    std::printf("  %s\n", line.c_str());
    std::fflush(stdout);
}

// Received data goes through DataToAsc so that control bytes can be read on the terminal; the
// bytes of a connect event are printed as they come.
void PrintToolEvent(const vigilix::Event& event) {
    const std::string channel = vigilix::ChannelName(event.channel);
    switch (event.kind) {
        case vigilix::Event::Kind::kConnected:
            Print("tool    " + channel + " channel connected " + event.bytes);
            break;
        case vigilix::Event::Kind::kData:
            Print("tool    " + channel + " channel received \"" + DataToAsc(event.bytes) + "\"");
            break;
        case vigilix::Event::Kind::kClosed:
            Print("tool    " + channel + " channel closed");
            break;
    }
}

// Stands in for a service object.
class DemoSink : public CSocket::CSocketData {
  public:
    void OnClientData(const std::string& data) override {
        Print("driver  report channel handed on \"" + DataToAsc(data) + "\" (ignored)");
    }
    void OnServerData(const std::string& data) override {
        // The whole block is compared, so a "c" that arrives together with other bytes is printed
        // without the remark.
        Print("driver  service channel handed on \"" + DataToAsc(data) + "\"" +
              (data == "c" || data == "o" ? ": a remote-management command" : ""));
    }
};

// Tests the condition before the first sleep, then every 10 ms for about 10 s. The condition runs
// on the calling thread and may act as well as look: one caller passes a connection attempt, which
// is thus repeated until it succeeds.
bool Eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A loopback port that the system has free right now.
uint16_t FreePort() {
    // The port in the address stays 0, so bind lets the system choose one and getsockname reads
    // the choice back. The probe is closed again so that the service socket can listen on that
    // number.
    const platform::NativeSocket probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    platform::SocketLength size = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    platform::CloseSocket(probe);
    return ntohs(address.sin_port);
}

}  // namespace

bool RunRemoteDemo() {
    std::printf("\nRemote-management link (Vigilix simulator on 127.0.0.1):\n");
    vigilix::Tool tool(PrintToolEvent);
    // Declared before both sockets, which hold its address, so it is destroyed after them.
    DemoSink sink;
    auto greeted = [&](vigilix::Channel channel, int connections) {
        return tool.WaitFor(
            channel,
            [&](const vigilix::ChannelState& s) {
                // The count tells one connection from the next: 1 after the first connect, 2 once
                // the driver has reconnected.
                return s.connections == connections &&
                       s.received.find("Welcome to Vigilix") != std::string::npos;
            },
            std::chrono::seconds(10));
    };

    const uint16_t reportPort = tool.ListenReport("127.0.0.1", 0);
    CSocket report("127.0.0.1", std::to_string(reportPort), false, &sink);
    if (reportPort == 0 || !greeted(vigilix::Channel::kReport, 1)) {
        return false;
    }
    Print("-- the tool goes away; the driver writes a notice meanwhile");
    tool.StopReport();
    // The notice must be written while the link is down, so the demo first waits until the
    // driver's socket has noticed the loss.
    if (!Eventually([&] { return !report.IsConnected(); })) {
        return false;
    }
    // The literal is split because a hex escape takes in every hex digit after it: joined, the D
    // and e of "Destroy" would become part of the number.
    report.Write(
        "\x05"
        "Destroy Interface\x05");
    Print("-- the tool is back; the notice arrives before the greeting");
    // The same port again, since the report socket was built with that number and reconnects to
    // it.
    tool.ListenReport("127.0.0.1", reportPort);
    if (!greeted(vigilix::Channel::kReport, 2)) {
        return false;
    }

    const uint16_t servicePort = FreePort();
    CSocket service("127.0.0.1", std::to_string(servicePort), true, &sink);
    // Repeated because the service socket may not be listening yet at the first attempt.
    if (!Eventually([&] { return tool.ConnectService("127.0.0.1", servicePort); }) ||
        !greeted(vigilix::Channel::kService, 1)) {
        return false;
    }
    Print("-- the tool sends \"c\" on the service channel");
    tool.Send(vigilix::Channel::kService, "c");
    // The demo writes this answer itself; DemoSink only prints the command. The result then
    // depends on the tool receiving the text.
    service.Write("\n\r Vigilix detected request for closing communications...\n\r");
    return tool.WaitFor(
        vigilix::Channel::kService,
        [](const vigilix::ChannelState& s) {
            return s.received.find("closing communications") != std::string::npos;
        },
        std::chrono::seconds(10));
}
