// The boundary between COM and the service objects: nothing thrown inside
// the library crosses into the caller.
//
// Every interface method has the same shape: check the out-pointers, then
//
//     return AtBoundary(kTraceSource, "ClaimDevice", Failed(pRC), [&] {
//         *pRC = Scanner().ClaimDevice(Timeout);    // convert, call, convert back
//     });
//
// An exception that reaches the boundary (the service object turns its own
// failures into OPOS results; what arrives here is a failure around it, such
// as no memory for a string) is traced at level 0 as "Error: <method>:
// <message>"; `onFailure` then records OPOS_E_FAILURE where the caller will
// look (pRC, the ResultCode property) and the method returns S_OK, as every
// OPOS failure travels. Out-parameters the body had not yet written keep the
// values they were given before the body ran.
//
// Threads: the object's apartment thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <system_error>

namespace com {

// Traces "Error: <operation>: <message>" at level 0 under `source`.
void TraceBoundaryError(const char* source, const char* operation, const char* message) noexcept;

// The HRESULT of a failed creation step: HRESULT_FROM_WIN32 of the system
// error it carries (a positive Win32 code of the system category), E_FAIL for
// any other error.
HRESULT HresultFromSystemError(const std::system_error& error) noexcept;

// The OPOS result reported for an exception caught at the boundary.
constexpr int32_t kBoundaryFailure = 111;  // OPOS_E_FAILURE

// Runs one step of creating an object: S_OK, or the failure as an HRESULT
// (E_OUTOFMEMORY, HresultFromSystemError, E_FAIL for any other exception),
// traced as "Error: <step>: <message>".
template <class Step>
HRESULT CreationStep(const char* source, const char* step, Step&& run) noexcept {
    try {
        run();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error& e) {
        TraceBoundaryError(source, step, e.what());
        return HresultFromSystemError(e);
    } catch (const std::exception& e) {
        TraceBoundaryError(source, step, e.what());
        return E_FAIL;
    }
}

template <class OnFailure, class Body>
HRESULT AtBoundary(const char* source, const char* method, OnFailure&& onFailure,
                   Body&& body) noexcept {
    try {
        body();
        return S_OK;
    } catch (const std::exception& e) {
        TraceBoundaryError(source, method, e.what());
    }
    onFailure();
    return S_OK;
}

}  // namespace com
