// Every firing operation of the event firer with the call a Control Object
// should see, and the error text a failed firing throws: shared by the tests
// of the firer with the portable event target and with the COM shell's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/opos_event_firer.h"
#include "diag/errors.h"

namespace firings {

// One firing operation with the call the Control Object should see.
struct Firing {
    const char* failureMessage;
    std::function<void(COposEventFirer&)> fire;
    std::string method;
    std::vector<int32_t> numbers;
};

inline std::vector<Firing> AllFirings() {
    return {
        {"Error firing Data event.", [](COposEventFirer& f) { f.FireDataEvent(3); }, "SOData", {3}},
        {"Error firing DirectIO event.",
         [](COposEventFirer& f) {
             int32_t data = 5;
             std::string text = "in";
             f.FireDirectIOEvent(40, data, text);
         },
         "SODirectIO",
         {40, 5}},
        {"Error firing Error event.",
         [](COposEventFirer& f) {
             int32_t response = 12;
             f.FireErrorEvent(111, 201, 2, response);
         },
         "SOError",
         {111, 201, 2, 12}},
        {"Error firing StatusUpdate event.",
         [](COposEventFirer& f) { f.FireStatusUpdateEvent(2001); },
         "SOStatusUpdate",
         {2001}},
        {"Error firing OutputComplete event.",
         [](COposEventFirer& f) { f.FireOutputCompleteEvent(17); },
         "SOOutputComplete",
         {17}},
    };
}

inline std::string EventErrorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const OposEventError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace firings
