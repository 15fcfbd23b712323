// The Control Object's five event methods, as the service objects call them.
// Windows: the Control Object's IDispatch — methods looked up by name with
// GetIDsOfNames and called with Invoke. Linux: the IOposEventSink that the
// application passed to OpenService — direct virtual calls.
//
// Threads: only the thread the Control Object lives on (its apartment). The
// functions keep no state; the caller keeps the pointer and the method ids.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
struct IDispatch;
#else
class IOposEventSink;
#endif

namespace platform {

#if defined(_WIN32)
using ControlObject = IDispatch;
#else
using ControlObject = IOposEventSink;
#endif

// The event methods, in the order they are looked up.
enum class EventMethod { Data, DirectIO, Error, StatusUpdate, OutputComplete };
constexpr int kEventMethodCount = 5;

// The method's name on the Control Object.
inline const char* EventMethodName(EventMethod method) {
    constexpr const char* kNames[kEventMethodCount] = {"SOData", "SODirectIO", "SOError",
                                                       "SOStatusUpdate", "SOOutputComplete"};
    return kNames[static_cast<int>(method)];
}

// The method's id on this Control Object (a DISPID on Windows, asked with
// IID_NULL and the system default locale). Never fails: a name the Control
// Object does not know gives 0. On Linux every method is known (its id is
// its position plus 1).
int32_t LookUpEventMethod(ControlObject& controlObject, EventMethod method);

// Each call returns false when the Control Object reports a failure. On
// Windows the arguments travel as VT_I4 values and VT_BYREF|VT_I4 /
// VT_BYREF|VT_BSTR references (last argument first in the parameter block,
// user default locale, DISPATCH_METHOD); byte strings are converted with the
// system code page. By-reference values come back in the same variables.
bool CallData(ControlObject& controlObject, int32_t methodId, int32_t status);
bool CallDirectIO(ControlObject& controlObject, int32_t methodId, int32_t eventNumber,
                  int32_t& data, std::string& text);
bool CallError(ControlObject& controlObject, int32_t methodId, int32_t resultCode,
               int32_t resultCodeExtended, int32_t errorLocus, int32_t& errorResponse);
bool CallStatusUpdate(ControlObject& controlObject, int32_t methodId, int32_t data);
bool CallOutputComplete(ControlObject& controlObject, int32_t methodId, int32_t outputId);

}  // namespace platform
