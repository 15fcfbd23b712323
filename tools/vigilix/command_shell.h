// The simulator's command language, shared by a person typing at the
// program, a script file, and a controlling process (RemoteTool) talking to
// the program's control port. One command per line, words separated by
// blanks; every command answers one line, "ok[ ...]" or "error <why>".
//
//   listen ADDRESS PORT            listen for the report channel (PORT 0: any) -> ok PORT
//   unlisten                       stop listening and drop the report connection
//   connect ADDRESS PORT           connect to the service channel
//   disconnect                     drop the service connection
//   c | o                          send that one-character command on the service channel
//   send TEXT                      send TEXT on the service channel (\n \r \t \\ \xHH escapes)
//   report TEXT                    send TEXT on the report channel
//   send-hex service|report HEX    send bytes given in hexadecimal
//   state service|report           -> ok CONNECTIONS CONNECTED(0|1) HEX-OF-RECEIVED
//   try-connect ADDRESS PORT       one connection attempt, closed at once -> ok 1|0
//   wait MS                        pause (for scripts)
//   help                           list the commands
//   quit                           end the program
// Empty lines and lines starting with '#' do nothing and answer nothing.
//
// Threads: one caller at a time.
#pragma once

#include <string>

#include "tools/vigilix/tool.h"

namespace vigilix {

class CommandShell {
  public:
    explicit CommandShell(ToolApi& tool) : tool_(tool) {}

    // Runs one line and returns its answer ("" for a blank or comment line).
    std::string Execute(const std::string& line);

    bool QuitRequested() const { return quit_; }

    static const char* Help();

  private:
    ToolApi& tool_;
    bool quit_ = false;
};

// Turns the escapes \n \r \t \\ \xHH of a typed text into bytes.
std::string Unescape(const std::string& text);

}  // namespace vigilix
