/*
 * Fires the service object's events at the Control Object. Each event method builds its arguments
 * last first and hands them to Invoke, which sends them under the DISPID that LookUpMethods stored
 * in m_Ids. Arguments passed by reference point at locals of the event method, which copies them
 * back to the caller's variables after the call. Without a Control Object nothing is sent and the
 * event counts as not taken.
 */
#include "com/dispatch_event_target.h"

#include <oleauto.h>

#include "com/bstr.h"

namespace com {

namespace {

VARIANTARG Long(LONG value) {
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = value;
    return arg;
}

VARIANTARG LongRef(LONG* value) {
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_BYREF | VT_I4;
    arg.plVal = value;
    return arg;
}

VARIANTARG BstrRef(BSTR* value) {
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_BYREF | VT_BSTR;
    arg.pbstrVal = value;
    return arg;
}

}  // namespace

const wchar_t* CDispatchEventTarget::MethodName(Method method) {
    // The order must match enum Method, which indexes both this table and m_Ids; kMethodCount
    // itself is not a valid argument.
    static const wchar_t* const kNames[kMethodCount] = {L"SOData", L"SODirectIO", L"SOError",
                                                        L"SOStatusUpdate", L"SOOutputComplete"};
    return kNames[method];
}

void CDispatchEventTarget::LookUpMethods() {
    for (int i = 0; i < kMethodCount; ++i) {
        // Cleared first, so that a repeated lookup cannot keep an earlier id for a name that now
        // fails.
        m_Ids[static_cast<std::size_t>(i)] = 0;
        if (m_ControlObject == nullptr) {
            continue;
        }
        LPOLESTR name = const_cast<LPOLESTR>(MethodName(static_cast<Method>(i)));
        DISPID id = 0;
        if (SUCCEEDED(
                m_ControlObject->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id))) {
            m_Ids[static_cast<std::size_t>(i)] = id;
        }
    }
}

bool CDispatchEventTarget::Invoke(Method method, VARIANTARG* args, UINT count) {
    if (m_ControlObject == nullptr) {
        return false;
    }
    DISPPARAMS params{args, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = m_ControlObject->Invoke(m_Ids[method], IID_NULL, LOCALE_USER_DEFAULT,
                                               DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    // Frees whatever the Control Object returned, such as a string or an interface pointer.
    VariantClear(&result);
    return hr == S_OK;
}

bool CDispatchEventTarget::SOData(int32_t Status) {
    VARIANTARG args[] = {Long(Status)};
    return Invoke(kData, args, 1);
}

bool CDispatchEventTarget::SODirectIO(int32_t EventNumber, int32_t& pData, std::string& pString) {
    LONG data = pData;
    // The Control Object may replace the BSTR (freeing the old one); whatever
    // is held at the end is freed with `text`.
    Bstr text = Bstr::FromString(pString);
    VARIANTARG args[] = {BstrRef(text.Address()), LongRef(&data), Long(EventNumber)};
    const bool taken = Invoke(kDirectIO, args, 3);
    // Both values are copied back even when the event was not taken, so the caller sees any change
    // made before a failure.
    pData = data;
    pString = text.ToString();
    return taken;
}

bool CDispatchEventTarget::SOError(int32_t ResultCode, int32_t ResultCodeExtended,
                                   int32_t ErrorLocus, int32_t& pErrorResponse) {
    // The by-reference argument needs a LONG, which on Windows is a different C++ type from
    // int32_t. It starts with the caller's value, which therefore stands when the Control Object
    // writes nothing.
    LONG response = pErrorResponse;
    VARIANTARG args[] = {LongRef(&response), Long(ErrorLocus), Long(ResultCodeExtended),
                         Long(ResultCode)};
    const bool taken = Invoke(kError, args, 4);
    pErrorResponse = response;
    return taken;
}

bool CDispatchEventTarget::SOStatusUpdate(int32_t Data) {
    VARIANTARG args[] = {Long(Data)};
    return Invoke(kStatusUpdate, args, 1);
}

bool CDispatchEventTarget::SOOutputComplete(int32_t OutputID) {
    VARIANTARG args[] = {Long(OutputID)};
    return Invoke(kOutputComplete, args, 1);
}

}  // namespace com
