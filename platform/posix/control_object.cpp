/*
 * Delivers events by calling the control object's SO methods directly and returning their bool
 * results. The method id that callers look up first is accepted by each call but has no influence
 * on which method runs.
 */
#include "platform/control_object.h"

#include "api/opos_event_sink.h"

namespace platform {

// The id comes from the enumerator alone, so value 0 gives 1.
int32_t LookUpEventMethod(ControlObject& /*controlObject*/, EventMethod method) {
    return static_cast<int32_t>(method) + 1;
}

bool CallData(ControlObject& controlObject, int32_t /*methodId*/, int32_t status) {
    return controlObject.SOData(status);
}

// Changes SODirectIO makes to data or text reach the caller.
bool CallDirectIO(ControlObject& controlObject, int32_t /*methodId*/, int32_t eventNumber,
                  int32_t& data, std::string& text) {
    return controlObject.SODirectIO(eventNumber, data, text);
}

bool CallError(ControlObject& controlObject, int32_t /*methodId*/, int32_t resultCode,
               int32_t resultCodeExtended, int32_t errorLocus, int32_t& errorResponse) {
    return controlObject.SOError(resultCode, resultCodeExtended, errorLocus, errorResponse);
}

bool CallStatusUpdate(ControlObject& controlObject, int32_t /*methodId*/, int32_t data) {
    return controlObject.SOStatusUpdate(data);
}

bool CallOutputComplete(ControlObject& controlObject, int32_t /*methodId*/, int32_t outputId) {
    return controlObject.SOOutputComplete(outputId);
}

}  // namespace platform
