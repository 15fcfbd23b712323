// IOposEventSink: the Control Object's event methods, as the Linux library
// calls them. An application (or its OPOS control layer) implements it and
// passes it to OpenService where a Windows Control Object passes its dispatch
// interface. It is the service objects' event target itself
// (core/opos_event_target.h): the library calls these methods directly.
//
// Threads: the methods are called only on the thread that created the service
// object, while that thread pumps its apartment (quorvanso::PumpPending or its
// poll loop on quorvanso::ApartmentFd). They are never called on a background
// thread.
//
// Each method returns true when the event was taken, false when the
// application could not take it (the service object then traces "Error firing
// ... event." and the event is lost). An exception thrown out of a method is
// caught by the service object and traced at level 0 ("Error: ..."); the
// event is lost and the object goes on. By-reference arguments carry a
// proposal in and the application's answer out.
#pragma once

#include <cstdint>
#include <string>

#include "core/opos_event_target.h"

class IOposEventSink : public IOposEventTarget {
  public:
    bool SOData(int32_t Status) override = 0;
    bool SODirectIO(int32_t EventNumber, int32_t& pData, std::string& pString) override = 0;
    // pErrorResponse: in, the proposed response; out, the application's choice
    // (11 retry, 12 clear, 13 continue input).
    bool SOError(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                 int32_t& pErrorResponse) override = 0;
    bool SOStatusUpdate(int32_t Data) override = 0;
    bool SOOutputComplete(int32_t OutputID) override = 0;
};
