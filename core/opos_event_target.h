// IOposEventTarget: the Control Object's five event methods, as a service
// object fires them. Linux: the application's IOposEventSink (api/) is one.
// Windows: the COM shell wraps the Control Object's IDispatch in one
// (com/dispatch_event_target.h), which looks the methods up by name and
// calls them through Invoke.
//
// Threads: called only on the service object's apartment thread (from its
// hidden window's handlers), never on a background thread.
//
// Each method returns true when the Control Object took the event, false
// when it reported a failure; the service object then traces "Error firing
// ... event." and the event is lost. By-reference arguments carry a proposal
// in and the application's answer out.
#pragma once

#include <cstdint>
#include <string>

class IOposEventTarget {
  public:
    virtual ~IOposEventTarget() = default;

    virtual bool SOData(int32_t Status) = 0;
    virtual bool SODirectIO(int32_t EventNumber, int32_t& pData, std::string& pString) = 0;
    // pErrorResponse: in, the proposed response; out, the application's choice
    // (11 retry, 12 clear, 13 continue input).
    virtual bool SOError(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                         int32_t& pErrorResponse) = 0;
    virtual bool SOStatusUpdate(int32_t Data) = 0;
    virtual bool SOOutputComplete(int32_t OutputID) = 0;
};
