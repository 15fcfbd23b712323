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

ElevatedCopy RunElevatedCopy(int& exitCode) {
    const std::string pkexec = FindInPath("pkexec");
    const std::string self = OwnPath();
    if (pkexec.empty() || self.empty()) {
        return ElevatedCopy::kUnavailable;
    }
    // pkexec clears the environment; env(1) puts back what the copy needs.
    std::vector<std::string> arguments = {pkexec, "/usr/bin/env"};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "QUORVAN_REGISTRY_FILE",
                             "QUORVAN_PORT_DIR"}) {
        if (const char* value = std::getenv(name); value && *value) {
            arguments.push_back(std::string(name) + "=" + value);
        } else if (std::string(name) == "XAUTHORITY") {
            // The X server's cookie of this user, which root's copy would not look for.
            if (const char* home = std::getenv("HOME")) {
                const std::string file = std::string(home) + "/.Xauthority";
                if (::access(file.c_str(), R_OK) == 0) {
                    arguments.push_back("XAUTHORITY=" + file);
                }
            }
        }
    }
    arguments.push_back(self);

    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, pkexec.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return ElevatedCopy::kUnavailable;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return ElevatedCopy::kUnavailable;
        }
    }
    if (!WIFEXITED(status)) {
        exitCode = 1;
        return ElevatedCopy::kRan;
    }
    exitCode = WEXITSTATUS(status);
    if (exitCode == 126 || exitCode == 127) {
        return ElevatedCopy::kRefused;
    }
    return ElevatedCopy::kRan;
}

}  // namespace platform
