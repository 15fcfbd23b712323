// A Control Object for tests: it records every event method called on it, on
// which thread and with which values, and answers as a test asks. It is the
// service object's event target itself (core/opos_event_target.h), on both
// systems; the Control Object's IDispatch, as the COM shell wraps it, has its
// own test object (tests/unit/com/dispatch_control_object.h).
//
// What it records and answers: tests/fixtures/event_recorder.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/opos_event_target.h"
#include "tests/fixtures/event_recorder.h"

namespace fixtures {

// One event method call as the application sees it.
struct FiredEvent {
    std::string method;            // "SOData", ...; "DISPID <n>" for an unknown id
    std::vector<int32_t> numbers;  // the arguments in order; by-reference ones as received
    std::string text;              // SODirectIO's string as received
    std::thread::id thread;
};

class TestControlObject : public IOposEventTarget, public EventRecorder<FiredEvent> {
  public:
    IOposEventTarget* Get() { return this; }

    bool SOData(int32_t Status) override { return !Record(Make("SOData", {Status})); }
    bool SODirectIO(int32_t EventNumber, int32_t& pData, std::string& pString) override {
        FiredEvent event = Make("SODirectIO", {EventNumber, pData});
        event.text = pString;
        if (Record(event)) {
            return false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        pData = directIOData_;
        pString = directIOText_;
        return true;
    }
    bool SOError(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                 int32_t& pErrorResponse) override {
        if (Record(Make("SOError", {ResultCode, ResultCodeExtended, ErrorLocus, pErrorResponse}))) {
            return false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        pErrorResponse = errorResponse_;
        return true;
    }
    bool SOStatusUpdate(int32_t Data) override { return !Record(Make("SOStatusUpdate", {Data})); }
    bool SOOutputComplete(int32_t OutputID) override {
        return !Record(Make("SOOutputComplete", {OutputID}));
    }
};

}  // namespace fixtures
