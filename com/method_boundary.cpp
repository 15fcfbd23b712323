/*
 * Maps a system error to an HRESULT that always signals failure; code 0 would convert to S_OK, so
 * it gives E_FAIL.
 */
#include "com/method_boundary.h"

namespace com {

HRESULT HresultFromSystemError(const std::system_error& error) noexcept {
    const int code = error.code().value();
    if (error.code().category() == std::system_category() && code > 0) {
        return HRESULT_FROM_WIN32(static_cast<DWORD>(code));
    }
    return E_FAIL;
}

}  // namespace com
