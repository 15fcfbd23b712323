#include "core/exception_boundary.h"

#include "diag/log.h"

void TraceEscapedError(const char* source, const char* operation, const char* message) noexcept {
    try {
        g_Log.Log(loglevel::kError, source, std::string("Error: ") + operation + ": " + message);
    } catch (const std::exception&) {
        // No memory even for the trace line: the failure is still reported
        // by the caller, only its line is lost.
    }
}
