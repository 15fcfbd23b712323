// COposEventFirer: the link from a service object back to its Control Object.
// It keeps the event target given to OpenService and calls its methods.
//
// Threads: only the Control Object's apartment thread (the thread that created
// the service object): Attach from OpenService, the Fire operations from the
// hidden window's handlers. No lock.
//
// The target is kept without ownership: the Control Object (on Windows the
// COM shell's IDispatch wrapper) outlives the service object's use of it.
//
// A Fire operation changes nothing in the firer after the Control Object's
// method returns, so an application may destroy the service object from
// inside its event handler.
#pragma once

#include <cstdint>
#include <string>

#include "core/opos_event_target.h"

class COposEventFirer {
  public:
    // No Control Object.
    COposEventFirer() = default;

    // Keeps `target` (null: none).
    void Attach(IOposEventTarget* target) { m_Target = target; }
    IOposEventTarget* Target() const { return m_Target; }

    // Each throws OposEventError ("Error firing <Kind> event.") when the
    // Control Object reports a failure, and also when none is attached (the
    // event is then lost; nothing is called).
    void FireDataEvent(int32_t status);
    // data and text: in, the values to offer; out, what the application left.
    void FireDirectIOEvent(int32_t eventNumber, int32_t& data, std::string& text);
    // errorResponse: in, the proposed response; out, the application's choice.
    void FireErrorEvent(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus,
                        int32_t& errorResponse);
    void FireStatusUpdateEvent(int32_t data);
    void FireOutputCompleteEvent(int32_t outputId);

  private:
    IOposEventTarget& Target(const char* failureMessage) const;

    IOposEventTarget* m_Target = nullptr;
};
