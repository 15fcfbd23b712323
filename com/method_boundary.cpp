#include "com/method_boundary.h"

#include "diag/log.h"

namespace com {

void TraceBoundaryError(const char* source, const char* operation, const char* message) noexcept {
    try {
        g_Log.Log(loglevel::kError, source, std::string("Error: ") + operation + ": " + message);
    } catch (const std::exception&) {
        // No memory even for the trace line: the failure is still reported
        // to the caller, only its line is lost.
    }
}

HRESULT HresultFromSystemError(const std::system_error& error) noexcept {
    const int code = error.code().value();
    if (error.code().category() == std::system_category() && code > 0) {
        return HRESULT_FROM_WIN32(static_cast<DWORD>(code));
    }
    return E_FAIL;
}

}  // namespace com
