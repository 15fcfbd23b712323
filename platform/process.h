// Running another program and waiting for it.
//
// Windows: CreateProcess with the arguments joined into one command line,
// each quoted. Under Wine a first argument that is a host path ("/bin/bash")
// starts that host program, which is how a Windows test or simulator reaches
// the host (for instance the script that joins COM port pairs). Wine gives no
// process handle that can be waited for with such a program, so it is run
// through the host's /bin/sh, which leaves the exit code in a temporary file
// that this call waits for (at most two minutes).
// Linux: posix_spawnp; the program is looked up in PATH.
//
// Threads: any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs `arguments[0]` with the rest as its arguments, with this process's
// environment and standard handles, and waits for it to end. Returns its exit
// code, or -1 if it could not be started or did not end normally.
int RunProgram(const std::vector<std::string>& arguments);

}  // namespace platform
