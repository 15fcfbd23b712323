#include "core/opos_event_firer.h"

#include "diag/errors.h"

using platform::EventMethod;

namespace {
constexpr const char* kDataFailed = "Error firing Data event.";
constexpr const char* kDirectIOFailed = "Error firing DirectIO event.";
constexpr const char* kErrorFailed = "Error firing Error event.";
constexpr const char* kStatusUpdateFailed = "Error firing StatusUpdate event.";
constexpr const char* kOutputCompleteFailed = "Error firing OutputComplete event.";

void Check(bool called, const char* failureMessage) {
    if (!called) {
        throw OposEventError(failureMessage);
    }
}
}  // namespace

void COposEventFirer::Attach(platform::ControlObject* controlObject) {
    m_ControlObject = controlObject;
    for (int i = 0; i < platform::kEventMethodCount; ++i) {
        m_MethodIds[static_cast<std::size_t>(i)] = 0;
        if (controlObject != nullptr) {
            m_MethodIds[static_cast<std::size_t>(i)] =
                platform::LookUpEventMethod(*controlObject, static_cast<EventMethod>(i));
        }
    }
}

platform::ControlObject& COposEventFirer::Target(const char* failureMessage) const {
    if (m_ControlObject == nullptr) {
        throw OposEventError(failureMessage);
    }
    return *m_ControlObject;
}

void COposEventFirer::FireDataEvent(int32_t status) {
    Check(platform::CallData(Target(kDataFailed), MethodId(EventMethod::Data), status),
          kDataFailed);
}

void COposEventFirer::FireDirectIOEvent(int32_t eventNumber, int32_t& data, std::string& text) {
    Check(platform::CallDirectIO(Target(kDirectIOFailed), MethodId(EventMethod::DirectIO),
                                 eventNumber, data, text),
          kDirectIOFailed);
}

void COposEventFirer::FireErrorEvent(int32_t resultCode, int32_t resultCodeExtended,
                                     int32_t errorLocus, int32_t& errorResponse) {
    Check(platform::CallError(Target(kErrorFailed), MethodId(EventMethod::Error), resultCode,
                              resultCodeExtended, errorLocus, errorResponse),
          kErrorFailed);
}

void COposEventFirer::FireStatusUpdateEvent(int32_t data) {
    Check(platform::CallStatusUpdate(Target(kStatusUpdateFailed),
                                     MethodId(EventMethod::StatusUpdate), data),
          kStatusUpdateFailed);
}

void COposEventFirer::FireOutputCompleteEvent(int32_t outputId) {
    Check(platform::CallOutputComplete(Target(kOutputCompleteFailed),
                                       MethodId(EventMethod::OutputComplete), outputId),
          kOutputCompleteFailed);
}
