// CDispatchEventTarget: the Control Object's IDispatch as the service
// object's event target (core/opos_event_target.h).
//
// LookUpMethods (when OpenService has attached it) looks the five methods up
// by name, one name per GetIDsOfNames call, in the order SOData, SODirectIO, SOError,
// SOStatusUpdate, SOOutputComplete, with IID_NULL and the system default
// locale (2048). A name the Control Object does not know keeps DISPID 0
// (firing that kind then invokes DISPID 0). Each event is one Invoke with
// that DISPID, IID_NULL, the user default locale (1024), DISPATCH_METHOD,
// the arguments last first as VT_I4, VT_BYREF|VT_I4 and VT_BYREF|VT_BSTR
// (byte strings converted with the system code page), no named arguments, a
// result variable that is ignored, and no exception information. Only S_OK
// counts as the event taken.
//
// The IDispatch is kept without a reference: the Control Object holds the
// service object for as long as it uses it.
//
// Threads: the object's apartment thread only.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/opos_event_target.h"

namespace com {

class CDispatchEventTarget final : public IOposEventTarget {
  public:
    // The five event methods in the order they are looked up.
    enum Method { kData, kDirectIO, kError, kStatusUpdate, kOutputComplete, kMethodCount };
    static const wchar_t* MethodName(Method method);

    // Keeps the pointer (null: none); every DISPID 0 until LookUpMethods.
    explicit CDispatchEventTarget(IDispatch* controlObject) : m_ControlObject(controlObject) {}
    void LookUpMethods();

    IDispatch* ControlObject() const { return m_ControlObject; }
    DISPID MethodId(Method method) const { return m_Ids[method]; }

    bool SOData(int32_t Status) override;
    bool SODirectIO(int32_t EventNumber, int32_t& pData, std::string& pString) override;
    bool SOError(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                 int32_t& pErrorResponse) override;
    bool SOStatusUpdate(int32_t Data) override;
    bool SOOutputComplete(int32_t OutputID) override;

  private:
    // `args` holds the method's arguments last first, as Invoke expects them.
    bool Invoke(Method method, VARIANTARG* args, UINT count);

    IDispatch* m_ControlObject;
    std::array<DISPID, kMethodCount> m_Ids{};
};

}  // namespace com
