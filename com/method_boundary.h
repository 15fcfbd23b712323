// The boundary between COM and the service objects: nothing thrown inside
// the library crosses into the caller.
//
// Every interface method has the same shape: check the out-pointers, then
//
//     return AtBoundary(kTraceSource, "ClaimDevice", Failed(pRC), [&] {
//         *pRC = Object().ClaimDevice(Timeout);    // convert, call, convert back
//     });
//
// The service object's methods stop every exception themselves (the base's
// boundary, core/exception_boundary.h); what arrives here is a failure of
// the shell around the call, such as no memory for a string. It is caught
// by the same boundary (RunGuarded: traced at level 0 as "Error: <method>:
// <message>", whatever its type); `onFailure` then records OPOS_E_FAILURE
// where the caller will look (pRC, the ResultCode property) and the method
// returns S_OK, as every OPOS failure travels. Out-parameters the body had
// not yet written keep the values they were given before the body ran.
//
// Threads: the object's apartment thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "core/exception_boundary.h"

namespace com {

// The HRESULT of a failed creation step: HRESULT_FROM_WIN32 of the system
// error it carries (a positive Win32 code of the system category), E_FAIL for
// any other error.
HRESULT HresultFromSystemError(const std::system_error& error) noexcept;

// The OPOS result reported for an exception caught at the boundary.
constexpr int32_t kBoundaryFailure = 111;  // OPOS_E_FAILURE

// Runs one step of creating an object: S_OK, or the failure as an HRESULT
// (E_OUTOFMEMORY, HresultFromSystemError, E_FAIL for any other exception of
// any type),
// traced as "Error: <step>: <message>".
template <class Step>
HRESULT CreationStep(const char* source, const char* step, Step&& run) noexcept {
    try {
        run();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error& e) {
        TraceEscapedError(source, step, e.what());
        return HresultFromSystemError(e);
    } catch (const std::exception& e) {
        TraceEscapedError(source, step, e.what());
        return E_FAIL;
    } catch (...) {
        TraceEscapedError(source, step, "an exception of unknown type");
        return E_FAIL;
    }
}

template <class OnFailure, class Body>
HRESULT AtBoundary(const char* source, const char* method, OnFailure&& onFailure,
                   Body&& body) noexcept {
    if (!RunGuarded(source, method, body)) {
        onFailure();
    }
    return S_OK;
}

}  // namespace com
