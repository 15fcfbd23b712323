/*
 * Turns one typed line into a call on the ToolApi it was given, and the outcome into an answer
 * that starts with "ok" or "error". Execute splits off the command word and up to two arguments,
 * and checks port, channel and hex words before the tool sees them. Text to send takes another
 * path: it is cut from the raw line and unescaped, so its blanks survive. The one piece of state
 * changed here is the quit flag, which the loops feeding lines test between commands.
 */
#include "tools/vigilix/command_shell.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace vigilix {

namespace {

bool ParseChannel(const std::string& word, Channel& channel) {
    if (word == "service") {
        channel = Channel::kService;
        return true;
    }
    if (word == "report") {
        channel = Channel::kReport;
        return true;
    }
    return false;
}

bool ParsePort(const std::string& word, uint16_t& port) {
    // At most five digits and nothing else, so stoul can neither throw nor overflow. "65535"
    // passes, "99999" gets this far and fails the range check below, "-1" fails on its sign. Zero
    // is accepted because listen uses it to ask for any port.
    if (word.empty() || word.size() > 5 ||
        word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(word);
    if (value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// The text after the command word and one blank, kept as typed.
std::string RestOfLine(const std::string& line, const std::string& word) {
    // The command is the first word of the line, so the first match is the command itself, even
    // after leading blanks. For "  send  hi" at is 2 and from is 7, which leaves " hi": one blank
    // is dropped, the second is kept.
    const std::size_t at = line.find(word);
    const std::size_t from = at + word.size() + 1;
    // A bare "send" gives from 5 on a size of 4, and substr would throw for a start beyond the
    // end.
    return from <= line.size() ? line.substr(from) : std::string();
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string Unescape(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
            case 'n':
                bytes += '\n';
                break;
            case 'r':
                bytes += '\r';
                break;
            case 't':
                bytes += '\t';
                break;
            case 'x':
                // Here i stands on the 'x', so the digits are at i + 1 and i + 2: "\x41" gives 4 *
                // 16 + 1 = 65, the letter A. Without two valid digits the "\x" stays in the output
                // and the characters after it are read as ordinary text.
                if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                    HexValue(text[i + 2]) >= 0) {
                    bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
                    i += 2;
                } else {
                    bytes += "\\x";
                }
                break;
            default:
                bytes += next;  // "\\" and any other escaped character
        }
    }
    return bytes;
}

const char* CommandShell::Help() {
    return "commands:\n"
           "  listen ADDRESS PORT          listen for the report channel (PORT 0: any)\n"
           "  unlisten                     stop listening, drop the report connection\n"
           "  connect ADDRESS PORT         connect to the service channel\n"
           "  disconnect                   drop the service connection\n"
           "  c | o                        close / open the device ports (service channel)\n"
           "  send TEXT                    send TEXT on the service channel (\\n \\r \\xHH)\n"
           "  report TEXT                  send TEXT on the report channel\n"
           "  send-hex service|report HEX  send bytes given in hexadecimal\n"
           "  state service|report         connections, connected, bytes received (hex)\n"
           "  try-connect ADDRESS PORT     one connection attempt, closed at once\n"
           "  wait MS                      pause\n"
           "  quit\n";
}

std::string CommandShell::Execute(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    // A blank line fails the extraction, so command[0] is only looked at when there is a word.
    if (!(words >> command) || command[0] == '#') {
        return "";
    }
    std::string first;
    std::string second;
    // Missing words stay empty; ParsePort and ParseChannel both refuse an empty word, so no
    // separate count of arguments is needed.
    words >> first >> second;
    Channel channel = Channel::kService;
    uint16_t port = 0;

    if (command == "listen") {
        if (!ParsePort(second, port)) {
            return "error usage: listen ADDRESS PORT";
        }
        const uint16_t listening = tool_.ListenReport(first, port);
        return listening != 0 ? "ok " + std::to_string(listening) : "error cannot listen";
    }
    if (command == "unlisten") {
        tool_.StopReport();
        return "ok";
    }
    if (command == "connect" || command == "try-connect") {
        if (!ParsePort(second, port)) {
            return "error usage: " + command + " ADDRESS PORT";
        }
        if (command == "try-connect") {
            // A refused attempt is a valid result, not an error, hence "ok 0".
            return tool_.TryConnect(first, port) ? "ok 1" : "ok 0";
        }
        return tool_.ConnectService(first, port) ? "ok" : "error cannot connect";
    }
    if (command == "disconnect") {
        tool_.DisconnectService();
        return "ok";
    }
    if (command == "c" || command == "o") {
        return tool_.Send(Channel::kService, command) ? "ok" : "error not connected";
    }
    if (command == "send" || command == "report") {
        const Channel to = command == "send" ? Channel::kService : Channel::kReport;
        return tool_.Send(to, Unescape(RestOfLine(line, command))) ? "ok" : "error not connected";
    }
    if (command == "send-hex") {
        std::string bytes;
        // An absent HEX word decodes to zero bytes, so "send-hex service" answers ok on an open
        // connection and sends nothing.
        if (!ParseChannel(first, channel) || !FromHex(second, bytes)) {
            return "error usage: send-hex service|report HEX";
        }
        return tool_.Send(channel, bytes) ? "ok" : "error not connected";
    }
    if (command == "state") {
        if (!ParseChannel(first, channel)) {
            return "error usage: state service|report";
        }
        const ChannelState state = tool_.State(channel);
        // RemoteTool::State parses these fields in this order. One connection, still open, that
        // brought "AB" gives "ok 1 1 4142".
        return "ok " + std::to_string(state.connections) + " " + (state.connected ? "1" : "0") +
               " " + ToHex(state.received);
    }
    if (command == "wait") {
        uint16_t ms = 0;
        // The port parser serves as a bounded number reader here, which limits a pause to 65535
        // ms.
        if (!ParsePort(first, ms)) {
            return "error usage: wait MS";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return "ok";
    }
    if (command == "help") {
        return std::string("ok\n") + Help();
    }
    if (command == "quit") {
        // Only raises the flag: the "ok" still goes back to the caller, whose loop then ends.
        quit_ = true;
        return "ok";
    }
    return "error unknown command: " + command;
}

}  // namespace vigilix
