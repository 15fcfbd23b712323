// COposEventFirer: the link from a service object back to its Control Object.
// It keeps the Control Object given to OpenService and the ids of its five
// event methods, and calls them.
//
// Threads: only the Control Object's apartment thread (the thread that created
// the service object): Attach from OpenService, the Fire operations from the
// hidden window's handlers. No lock.
//
// The Control Object is kept without a reference and never released: the
// Control Object holds the service object for as long as it uses it.
//
// A Fire operation changes nothing in the firer after the Control Object's
// method returns, so an application may destroy the service object from
// inside its event handler.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/control_object.h"

class COposEventFirer {
  public:
    // No Control Object; all five ids 0.
    COposEventFirer() = default;

    // Keeps `controlObject` and looks up the five methods in the order
    // SOData, SODirectIO, SOError, SOStatusUpdate, SOOutputComplete. A name
    // the Control Object does not know leaves its id 0 (firing that kind then
    // calls id 0). Null sets every id to 0 and calls nothing.
    void Attach(platform::ControlObject* controlObject);

    platform::ControlObject* ControlObject() const { return m_ControlObject; }
    int32_t MethodId(platform::EventMethod method) const {
        return m_MethodIds[static_cast<std::size_t>(method)];
    }

    // Each throws OposEventError ("Error firing <Kind> event.") when the
    // Control Object reports a failure, and also when no Control Object is
    // attached (the event is then lost; nothing is called).
    void FireDataEvent(int32_t status);
    // data and text: in, the values to offer; out, what the application left.
    void FireDirectIOEvent(int32_t eventNumber, int32_t& data, std::string& text);
    // errorResponse: in, the proposed response; out, the application's choice.
    void FireErrorEvent(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                        int32_t& errorResponse);
    void FireStatusUpdateEvent(int32_t data);
    void FireOutputCompleteEvent(int32_t outputId);

  private:
    platform::ControlObject& Target(const char* failureMessage) const;

    platform::ControlObject* m_ControlObject = nullptr;
    std::array<int32_t, platform::kEventMethodCount> m_MethodIds{};
};
