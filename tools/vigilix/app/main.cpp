// vigilix: a stand-in for the remote device-management tool, to run by hand
// next to the driver (or its demo) or to be driven by tests.
//
//   vigilix [--report ADDRESS:PORT] [--service ADDRESS:PORT] [--script FILE]
//   vigilix --control PORT [--control-port-file FILE]
//
// By hand: listens for the report channel (default 127.0.0.1:10088), tries
// once to connect to the service channel (default 127.0.0.1:10089), then
// runs the commands typed on standard input, or those of a script file
// ("help" lists them; "c" and "o" close and open the device ports).
// Controlled: runs the commands that arrive on the control port (127.0.0.1,
// PORT 0 lets the system choose and --control-port-file receives the number),
// one connection after another, until "quit".
// Everything that happens on the two channels is printed with a time stamp.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "diag/text.h"
#include "platform/socket_api.h"
#include "tools/vigilix/command_shell.h"
#include "tools/vigilix/tool.h"

namespace {

std::mutex g_PrintLock;

std::string Stamp(const platform::LocalTime& when) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", when.hour, when.minute, when.second,
                  when.millisecond);
    return text;
}

void PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_PrintLock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintEvent(const vigilix::Event& event) {
    std::string line = Stamp(event.when) + "  " + vigilix::ChannelName(event.channel);
    line.append(9 - std::string(vigilix::ChannelName(event.channel)).size(), ' ');
    switch (event.kind) {
        case vigilix::Event::Kind::kConnected:
            line += "connected " + event.bytes;
            break;
        case vigilix::Event::Kind::kData:
            line += "<< \"" + DataToAsc(event.bytes) + "\"  [" + DataToHex(event.bytes) + "]";
            break;
        case vigilix::Event::Kind::kClosed:
            line += "closed";
            break;
    }
    PrintLine(line);
}

bool SplitEndpoint(const std::string& text, std::string& address, std::string& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return false;
    }
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: vigilix [--report ADDRESS:PORT] [--service ADDRESS:PORT] [--script FILE]\n"
                 "       vigilix --control PORT [--control-port-file FILE]\n");
    return 2;
}

// Serves control connections one after another until a "quit" command.
int RunControlled(vigilix::CommandShell& shell, const std::string& port,
                  const std::string& portFile) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo("127.0.0.1", port.c_str(), &hints, &found) != 0) {
        std::fprintf(stderr, "vigilix: bad control port %s\n", port.c_str());
        return 1;
    }
    const platform::NativeSocket listener =
        socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    sockaddr_in bound{};
    platform::SocketLength size = sizeof bound;
    const bool listening = listener != platform::kNoSocket &&
                           bind(listener, found->ai_addr,
                                static_cast<platform::SocketLength>(found->ai_addrlen)) == 0 &&
                           listen(listener, 2) == 0 &&
                           getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) == 0;
    freeaddrinfo(found);
    if (!listening) {
        std::fprintf(stderr, "vigilix: cannot listen on control port %s\n", port.c_str());
        return 1;
    }
    const std::string chosen = std::to_string(ntohs(bound.sin_port));
    PrintLine("control port " + chosen);
    if (!portFile.empty()) {
        // Written whole under another name, then renamed: a reader never
        // sees half a number.
        const std::string partial = portFile + ".partial";
        std::ofstream(partial) << chosen << "\n";
        std::rename(partial.c_str(), portFile.c_str());
    }
    while (!shell.QuitRequested()) {
        const platform::NativeSocket control = accept(listener, nullptr, nullptr);
        if (control == platform::kNoSocket) {
            continue;
        }
        std::string buffered;
        char buffer[4096];
        while (!shell.QuitRequested()) {
            const std::size_t end = buffered.find('\n');
            if (end == std::string::npos) {
                const long received = platform::ReceiveBytes(control, buffer, sizeof buffer);
                if (received <= 0) {
                    break;
                }
                buffered.append(buffer, static_cast<std::size_t>(received));
                continue;
            }
            std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::string answer = shell.Execute(line);
            if (answer.empty()) {
                answer = "ok";  // a controller always gets an answer
            }
            PrintLine("> " + line + "\n< " + answer);
            answer += "\n";
            platform::SendBytes(control, answer.data(), answer.size());
        }
        platform::CloseSocket(control);
    }
    platform::CloseSocket(listener);
    return 0;
}

int RunCommands(vigilix::CommandShell& shell, std::istream& in, bool echo) {
    std::string line;
    while (!shell.QuitRequested() && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (echo && !line.empty()) {
            PrintLine("> " + line);
        }
        const std::string answer = shell.Execute(line);
        if (!answer.empty()) {
            PrintLine(answer);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string reportAddress = "127.0.0.1";
    std::string reportPort = "10088";
    std::string serviceAddress = "127.0.0.1";
    std::string servicePort = "10089";
    std::string script;
    std::string controlPort;
    std::string controlPortFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const std::string value = argv[++i];
        if (option == "--report") {
            if (!SplitEndpoint(value, reportAddress, reportPort)) {
                return Usage();
            }
        } else if (option == "--service") {
            if (!SplitEndpoint(value, serviceAddress, servicePort)) {
                return Usage();
            }
        } else if (option == "--script") {
            script = value;
        } else if (option == "--control") {
            controlPort = value;
        } else if (option == "--control-port-file") {
            controlPortFile = value;
        } else {
            return Usage();
        }
    }

    vigilix::Tool tool(PrintEvent);
    vigilix::CommandShell shell(tool);
    if (!controlPort.empty()) {
        return RunControlled(shell, controlPort, controlPortFile);
    }

    PrintLine("Vigilix simulator — type \"help\" for the commands");
    PrintLine("listen " + reportAddress + " " + reportPort + ": " +
              shell.Execute("listen " + reportAddress + " " + reportPort));
    PrintLine("connect " + serviceAddress + " " + servicePort + ": " +
              shell.Execute("connect " + serviceAddress + " " + servicePort));
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::fprintf(stderr, "vigilix: cannot read %s\n", script.c_str());
            return 1;
        }
        return RunCommands(shell, in, true);
    }
    return RunCommands(shell, std::cin, false);
}
