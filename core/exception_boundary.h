// The exception boundary of the service objects: where the library's code is
// entered from outside (a method called by the Control Object or an
// application, an event delivered through the hidden window, a frame handed
// over by a reader thread, a command on the socket thread), nothing thrown
// inside may leave. RunGuarded runs a body, catches every exception,
// whatever its type, and traces it at level 0 as
// "Error: <operation>: <what>"; the caller then reports the failure in its
// own way (OPOS_E_FAILURE for a method, a lost event, an ignored frame) and
// the host goes on.
//
// COposServiceObject guards all its entry points with it; the COM shell's
// method boundary (com/method_boundary.h) uses it for what the shell itself
// does around a call (converting strings, allocating BSTRs).
//
// Threads: any.
#pragma once

#include <exception>
#include <string>

// Traces "Error: <operation>: <message>" at level 0 under `source`. Never
// throws: without memory even for the line, the line is lost.
void TraceEscapedError(const char* source, const char* operation, const char* message) noexcept;

// Runs `body`; true when it returned, false when it threw (the exception is
// traced and dropped).
template <class Body>
bool RunGuarded(const char* source, const char* operation, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        TraceEscapedError(source, operation, error.what());
    } catch (...) {
        // Not a fault hidden: it is traced and reported to the caller as a
        // failure, like any other exception that reaches the boundary.
        TraceEscapedError(source, operation, "an exception of unknown type");
    }
    return false;
}
