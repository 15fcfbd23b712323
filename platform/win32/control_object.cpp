/*
 * Calls the event methods of a Control Object through late-bound IDispatch. LookUpEventMethod
 * turns a method into its dispatch ID, which the caller then hands to the matching Call function.
 * Each of those packs its arguments into a VARIANTARG array, last one first, and goes through
 * Invoke, which returns true for S_OK alone. In-out arguments travel by reference to locals and
 * are copied back to the caller afterwards.
 */
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <new>

#include "platform/control_object.h"

namespace platform {

namespace {

// A BSTR owned by this frame. The Control Object may replace it through a
// by-reference argument (freeing the old one); whatever is held at the end is
// freed here.
class OwnedBstr {
  public:
    // Converts with the system's ANSI code page, first measuring, then filling. Lengths are
    // explicit, so zero bytes inside the text survive; empty text gives an empty, non-null BSTR.
    explicit OwnedBstr(const std::string& text) {
        const int length =
            MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        value_ = SysAllocStringLen(nullptr, static_cast<UINT>(length));
        if (value_ == nullptr) {
            throw std::bad_alloc();
        }
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), value_, length);
    }
    ~OwnedBstr() { SysFreeString(value_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;

    BSTR* Address() { return &value_; }

    // Takes the length from the BSTR itself, since the callee may have swapped in a longer or null
    // one; null counts as length 0 and gives an empty string.
    std::string ToString() const {
        const int wide = static_cast<int>(SysStringLen(value_));
        const int length =
            WideCharToMultiByte(CP_ACP, 0, value_, wide, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(length), '\0');
        WideCharToMultiByte(CP_ACP, 0, value_, wide, text.data(), length, nullptr, nullptr);
        return text;
    }

  private:
    BSTR value_ = nullptr;
};

VARIANTARG Long(LONG value) {
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = value;
    return arg;
}

// Holds only the pointer: the LONG must outlive the Invoke call that uses it.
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

// `args` holds the method's arguments last first, as Invoke expects them.
bool Invoke(IDispatch& controlObject, int32_t methodId, VARIANTARG* args, UINT count) {
    DISPPARAMS params{args, nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = controlObject.Invoke(methodId, IID_NULL, LOCALE_USER_DEFAULT,
                                            DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    // The method may return a value that is not used here; clearing frees any string or object in
    // it. The arguments need no clearing, as they hold plain numbers or borrowed pointers.
    VariantClear(&result);
    return hr == S_OK;
}

}  // namespace

// Returns 0 when the object does not know the name. The table is indexed by the enum's value, so
// both must keep the same order.
int32_t LookUpEventMethod(ControlObject& controlObject, EventMethod method) {
    static const wchar_t* const kWideNames[kEventMethodCount] = {
        L"SOData", L"SODirectIO", L"SOError", L"SOStatusUpdate", L"SOOutputComplete"};
    LPOLESTR name = const_cast<LPOLESTR>(kWideNames[static_cast<int>(method)]);
    DISPID id = 0;
    if (FAILED(controlObject.GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id))) {
        return 0;
    }
    return id;
}

bool CallData(ControlObject& controlObject, int32_t methodId, int32_t status) {
    VARIANTARG args[] = {Long(status)};
    return Invoke(controlObject, methodId, args, 1);
}

bool CallDirectIO(ControlObject& controlObject, int32_t methodId, int32_t eventNumber,
                  int32_t& data, std::string& text) {
    LONG dataValue = data;
    OwnedBstr textValue(text);
    // Reversed: the method receives eventNumber, data, text.
    VARIANTARG args[] = {BstrRef(textValue.Address()), LongRef(&dataValue), Long(eventNumber)};
    const bool ok = Invoke(controlObject, methodId, args, 3);
    // Copied back even when the call failed, so the caller sees whatever the method had stored.
    data = dataValue;
    text = textValue.ToString();
    return ok;
}

bool CallError(ControlObject& controlObject, int32_t methodId, int32_t resultCode,
               int32_t resultCodeExtended, int32_t errorLocus, int32_t& errorResponse) {
    LONG response = errorResponse;
    VARIANTARG args[] = {LongRef(&response), Long(errorLocus), Long(resultCodeExtended),
                         Long(resultCode)};
    const bool ok = Invoke(controlObject, methodId, args, 4);
    errorResponse = response;
    return ok;
}

bool CallStatusUpdate(ControlObject& controlObject, int32_t methodId, int32_t data) {
    VARIANTARG args[] = {Long(data)};
    return Invoke(controlObject, methodId, args, 1);
}

bool CallOutputComplete(ControlObject& controlObject, int32_t methodId, int32_t outputId) {
    VARIANTARG args[] = {Long(outputId)};
    return Invoke(controlObject, methodId, args, 1);
}

}  // namespace platform
