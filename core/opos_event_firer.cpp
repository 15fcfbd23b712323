/*
 * Calls the attached event target and turns both ways of failing, no target and a false result,
 * into an exception. Each Fire operation gives the same message to Target, which throws before
 * anything is called, and to Check, which tests the result afterwards, so the text does not tell
 * the two cases apart.
 */
#include "core/opos_event_firer.h"

#include "diag/errors.h"

namespace {
constexpr const char* kDataFailed = "Error firing Data event.";
constexpr const char* kDirectIOFailed = "Error firing DirectIO event.";
constexpr const char* kErrorFailed = "Error firing Error event.";
constexpr const char* kStatusUpdateFailed = "Error firing StatusUpdate event.";
constexpr const char* kOutputCompleteFailed = "Error firing OutputComplete event.";

// Uses its arguments only and no member of the firer, because the handler may have destroyed the
// service object by now.
void Check(bool taken, const char* failureMessage) {
    if (!taken) {
        throw OposEventError(failureMessage);
    }
}
}  // namespace

IOposEventTarget& COposEventFirer::Target(const char* failureMessage) const {
    if (m_Target == nullptr) {
        throw OposEventError(failureMessage);
    }
    return *m_Target;
}

void COposEventFirer::FireDataEvent(int32_t status) {
    Check(Target(kDataFailed).SOData(status), kDataFailed);
}

void COposEventFirer::FireDirectIOEvent(int32_t eventNumber, int32_t& data, std::string& text) {
    // Both go on by reference, so what the target wrote stays with the caller even when Check then
    // throws.
    Check(Target(kDirectIOFailed).SODirectIO(eventNumber, data, text), kDirectIOFailed);
}

void COposEventFirer::FireErrorEvent(int32_t resultCode, int32_t resultCodeExtended,
                                     int32_t errorLocus, int32_t& errorResponse) {
    Check(Target(kErrorFailed).SOError(resultCode, resultCodeExtended, errorLocus, errorResponse),
          kErrorFailed);
}

void COposEventFirer::FireStatusUpdateEvent(int32_t data) {
    Check(Target(kStatusUpdateFailed).SOStatusUpdate(data), kStatusUpdateFailed);
}

void COposEventFirer::FireOutputCompleteEvent(int32_t outputId) {
    Check(Target(kOutputCompleteFailed).SOOutputComplete(outputId), kOutputCompleteFailed);
}
