/*
 * Runs a second copy of the program as root through pkexec and waits for it to finish.
 * RunElevatedCopy locates pkexec and its own executable, builds a minimal environment, and turns
 * the child's exit status into one of three outcomes. IsElevated tells a process whether it
 * already has root's rights, and IgnoreCallerSettings removes QUORVAN_ variables in a process
 * started by pkexec, so it has to run before they are read.
 */
#include "platform/elevation.h"

#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// The path of an executable `name` in PATH, or "".
std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // For "/usr/bin:/bin" (13 characters) start goes 0, 9, 14 and the loop ends. Empty entries are
    // skipped instead of meaning the current directory.
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) {
            end = directories.size();
        }
        const std::string directory = directories.substr(start, end - start);
        if (!directory.empty()) {
            const std::string candidate = directory + "/" + name;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return "";
}

std::string OwnPath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "";
}

}  // namespace

bool IsElevated() {
    return ::geteuid() == 0;
}

// exitCode is written only once the child has been waited for, so kUnavailable leaves it as it
// was.
ElevatedCopy RunElevatedCopy(int& exitCode) {
    const std::string pkexec = FindInPath("pkexec");
    const std::string self = OwnPath();
    if (pkexec.empty() || self.empty()) {
        return ElevatedCopy::kUnavailable;
    }
    // pkexec runs this program itself (the prompt names it) and keeps only
    // the display of the environment it is given, as the package's polkit
    // action allows; it is given nothing else.
    std::vector<std::string> arguments = {pkexec, self};
    std::vector<std::string> environment;
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        environment.push_back(std::string("DISPLAY=") + display);
    }
    if (const char* cookie = std::getenv("XAUTHORITY"); cookie && *cookie) {
        environment.push_back(std::string("XAUTHORITY=") + cookie);
    } else if (const char* home = std::getenv("HOME")) {
        // The X server's cookie of this user, which root's copy would not look for.
        const std::string file = std::string(home) + "/.Xauthority";
        if (::access(file.c_str(), R_OK) == 0) {
            environment.push_back("XAUTHORITY=" + file);
        }
    }

    // These pointers refer to the strings' own buffers, so arguments and environment must stay
    // unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, pkexec.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return ElevatedCopy::kUnavailable;
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return ElevatedCopy::kUnavailable;
        }
    }
    // A child killed by a signal has no exit code; it counts as run, with 1.
    if (!WIFEXITED(status)) {
        exitCode = 1;
        return ElevatedCopy::kRan;
    }
    exitCode = WEXITSTATUS(status);
    // pkexec itself exits with 126 when the prompt is dismissed and 127 when authorization fails.
    // The copy's own exit codes must avoid both, or they would be taken for a refusal.
    if (exitCode == 126 || exitCode == 127) {
        return ElevatedCopy::kRefused;
    }
    return ElevatedCopy::kRan;
}

void IgnoreCallerSettings() {
    if (std::getenv("PKEXEC_UID") == nullptr) {
        return;
    }
    // Names are collected first because unsetenv changes the environ array being walked.
    // "QUORVAN_LOG_FILE=/tmp/x" contributes "QUORVAN_LOG_FILE".
    std::vector<std::string> names;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("QUORVAN_", 0) == 0) {
            names.push_back(entry.substr(0, entry.find('=')));
        }
    }
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
}

}  // namespace platform
