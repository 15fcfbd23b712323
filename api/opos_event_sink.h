// IOposEventSink: the Control Object's event methods, as the Linux library
// calls them. An application (or its OPOS control layer) implements it and
// passes it to OpenService where a Windows Control Object passes its dispatch
// interface.
//
// Threads: the methods are called only on the thread that created the service
// object, while that thread pumps its apartment (platform::PumpPending or its
// poll loop on platform::ApartmentFd). They are never called on a background
// thread.
//
// Each method returns true when the event was taken, false when the
// application could not take it (the service object then traces "Error firing
// ... event." and the event is lost). By-reference arguments carry a proposal
// in and the application's answer out.
#pragma once

#include <cstdint>
#include <string>

class IOposEventSink {
  public:
    virtual ~IOposEventSink() = default;

    virtual bool SOData(int32_t Status) = 0;
    virtual bool SODirectIO(int32_t EventNumber, int32_t& pData, std::string& pString) = 0;
    // pErrorResponse: in, the proposed response; out, the application's choice
    // (11 retry, 12 clear, 13 continue input).
    virtual bool SOError(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                         int32_t& pErrorResponse) = 0;
    virtual bool SOStatusUpdate(int32_t Data) = 0;
    virtual bool SOOutputComplete(int32_t OutputID) = 0;
};
