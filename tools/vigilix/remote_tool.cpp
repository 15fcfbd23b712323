/*
 * Carries out each ToolApi call by sending a command line over one TCP connection and parsing the
 * line that comes back. Command does the exchange and blocks until the answer is complete; the
 * other methods build the line and interpret the reply. Answers are matched to commands by order
 * alone, so calls must not overlap. Bytes travel as hexadecimal, which keeps newlines and zero
 * bytes from breaking the line framing.
 */
#include "tools/vigilix/remote_tool.h"

#include <sstream>
#include <stdexcept>

namespace vigilix {

RemoteTool::RemoteTool(const std::string& address, uint16_t controlPort) {
    if (platform::StartSockets() != 0) {
        throw std::runtime_error("socket library");
    }
    started_ = true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(controlPort).c_str(), &hints, &found) == 0) {
        control_ = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
        if (control_ != platform::kNoSocket &&
            connect(control_, found->ai_addr,
                    static_cast<platform::SocketLength>(found->ai_addrlen)) != 0) {
            platform::CloseSocket(control_);
            // Resetting the handle lets the one check below cover a failed lookup, socket and
            // connect alike.
            control_ = platform::kNoSocket;
        }
        freeaddrinfo(found);
    }
    // The destructor does not run when a constructor throws, so the socket library has to be
    // released here.
    if (control_ == platform::kNoSocket) {
        platform::StopSockets();
        started_ = false;
        throw std::runtime_error("cannot reach the simulator's control port " + address + ":" +
                                 std::to_string(controlPort));
    }
}

RemoteTool::~RemoteTool() {
    if (control_ != platform::kNoSocket) {
        platform::CloseSocket(control_);
    }
    if (started_) {
        platform::StopSockets();
    }
}

// The line must not contain a newline: the far side would take it for two commands, and the extra
// answer would be read as the reply to the next call.
std::string RemoteTool::Command(const std::string& line) {
    const std::string sent = line + "\n";
    std::size_t done = 0;
    while (done < sent.size()) {
        const long now = platform::SendBytes(control_, sent.data() + done, sent.size() - done);
        if (now <= 0) {
            throw std::runtime_error("control connection lost while sending: " + line);
        }
        done += static_cast<std::size_t>(now);
    }
    for (;;) {
        // Looks in the buffer before reading, since one receive can bring more than a line.
        // Whatever follows the newline stays in buffered_ for the next call.
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string answer = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            if (!answer.empty() && answer.back() == '\r') {
                answer.pop_back();
            }
            return answer;
        }
        char buffer[4096];
        const long received = platform::ReceiveBytes(control_, buffer, sizeof buffer);
        if (received <= 0) {
            throw std::runtime_error("control connection lost waiting for the answer to: " + line);
        }
        buffered_.append(buffer, static_cast<std::size_t>(received));
    }
}

bool RemoteTool::Ok(const std::string& line) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "ok 10088" passes.
    return Command(line).rfind("ok", 0) == 0;
}

uint16_t RemoteTool::ListenReport(const std::string& address, uint16_t port) {
    std::istringstream answer(Command("listen " + address + " " + std::to_string(port)));
    std::string word;
    unsigned listening = 0;
    // "error cannot listen" fails on the number, and 0 is the failure value callers also get from
    // Tool.
    if (!(answer >> word >> listening) || word != "ok") {
        return 0;
    }
    return static_cast<uint16_t>(listening);
}

void RemoteTool::StopReport() {
    // The answer is ignored but still has to be read, or it would be taken for the next command's.
    Command("unlisten");
}

bool RemoteTool::ConnectService(const std::string& address, uint16_t port) {
    return Ok("connect " + address + " " + std::to_string(port));
}

void RemoteTool::DisconnectService() {
    Command("disconnect");
}

bool RemoteTool::Send(Channel channel, const std::string& bytes) {
    return Ok(std::string("send-hex ") + ChannelName(channel) + " " + ToHex(bytes));
}

ChannelState RemoteTool::State(Channel channel) {
    std::istringstream answer(Command(std::string("state ") + ChannelName(channel)));
    std::string word;
    std::string hex;
    int connected = 0;
    ChannelState state;
    // "ok 2 1 4142" gives two connections so far, connected now, and the bytes "AB".
    if (!(answer >> word >> state.connections >> connected) || word != "ok") {
        throw std::runtime_error("unexpected answer to state");
    }
    answer >> hex;  // absent when nothing was received
    state.connected = connected != 0;
    // A missing field leaves hex empty, which FromHex accepts as no bytes.
    if (!FromHex(hex, state.received)) {
        throw std::runtime_error("unexpected bytes in the answer to state");
    }
    return state;
}

bool RemoteTool::TryConnect(const std::string& address, uint16_t port) {
    // Compared whole, because "ok 0" would pass the prefix test in Ok although the attempt failed.
    return Command("try-connect " + address + " " + std::to_string(port)) == "ok 1";
}

}  // namespace vigilix
