/*
 * Picks the log file path: a non-empty QUORVAN_LOG_FILE wins, otherwise a fixed default.
 */
#include <cstdlib>

#include "platform/paths.h"

namespace platform {

std::string DefaultLogPath() {
    if (const char* configured = std::getenv("QUORVAN_LOG_FILE"); configured && *configured) {
        return configured;
    }
    return "/var/log/quorvan/QuorvanOpos2.log";
}

}  // namespace platform
