// The Control Object's IDispatch for tests of the COM shell: it records every
// event method invoked on it, on which thread and with which values, checks
// how it is called (names looked up, DISPIDs, locale, flags, VARIANT types)
// and answers as a test asks. (The portable tests use the event target
// itself, tests/unit/core/test_control_object.h.)
//
// What it records and answers: tests/fixtures/event_recorder.h.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include "tests/fixtures/event_recorder.h"

namespace comtest {

// One event method call as the application sees it.
struct DispatchCall {
    std::string method;            // "SOData", ...; "DISPID <n>" for an unknown id
    std::vector<int32_t> numbers;  // the arguments in order; by-reference ones as received
    std::string text;              // SODirectIO's string as received
    std::thread::id thread;
    // How Invoke was called.
    DISPID dispid = 0;
    bool iidNull = false;
    LCID locale = 0;
    WORD flags = 0;
    UINT namedArgs = 0;
    bool namedIdsNull = false;
    std::vector<VARTYPE> types;  // in parameter-block order (last argument first)
    bool hasResult = false;
    bool hasExcepInfo = false;
    bool hasArgErr = false;
};

// One GetIDsOfNames call.
struct NameLookup {
    std::wstring name;
    UINT names = 0;
    bool iidNull = false;
    LCID locale = 0;
};

// COM interfaces have no virtual destructor; objects are never deleted through them.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class DispatchControlObject : public IDispatch, public fixtures::EventRecorder<DispatchCall> {
  public:
    IDispatch* Get() { return this; }

    // DISPIDs this object gives its methods (deliberately not in lookup order).
    static DISPID DispIdOf(const std::wstring& name) {
        if (name == L"SOData")
            return 7;
        if (name == L"SODirectIO")
            return 3;
        if (name == L"SOError")
            return 9;
        if (name == L"SOStatusUpdate")
            return 5;
        if (name == L"SOOutputComplete")
            return 2;
        return DISPID_UNKNOWN;
    }
    // Answer DISP_E_UNKNOWNNAME for this name (as the standard Control Object
    // does for "SOOutputComplete" on scanners and scales).
    void Forget(std::wstring name) {
        Locked([&] { forgotten_.push_back(std::move(name)); });
    }
    std::vector<NameLookup> Lookups() const {
        std::lock_guard<std::mutex> guard(lock_);
        return lookups_;
    }

    // IUnknown: a test object on the stack; references are not counted.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        std::lock_guard<std::mutex> guard(lock_);
        lookups_.push_back(NameLookup{names[0], count, riid == IID_NULL, locale});
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            const std::wstring name = names[i];
            ids[i] = DispIdOf(name);
            for (const auto& forgotten : forgotten_) {
                if (forgotten == name) {
                    ids[i] = DISPID_UNKNOWN;
                }
            }
            if (ids[i] == DISPID_UNKNOWN) {
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID locale, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                     UINT* argErr) override {
        DispatchCall event;
        event.thread = std::this_thread::get_id();
        event.dispid = dispid;
        event.iidNull = riid == IID_NULL;
        event.locale = locale;
        event.flags = flags;
        event.namedArgs = params->cNamedArgs;
        event.namedIdsNull = params->rgdispidNamedArgs == nullptr;
        event.hasResult = result != nullptr;
        event.hasExcepInfo = excepInfo != nullptr;
        event.hasArgErr = argErr != nullptr;
        event.method = MethodOf(dispid);
        // Arguments in call order are the block read backwards.
        for (UINT i = params->cArgs; i-- > 0;) {
            VARIANTARG& arg = params->rgvarg[i];
            event.types.insert(event.types.begin(), arg.vt);
            if (arg.vt == VT_I4) {
                event.numbers.push_back(arg.lVal);
            } else if (arg.vt == (VT_BYREF | VT_I4)) {
                event.numbers.push_back(*arg.plVal);
            } else if (arg.vt == (VT_BYREF | VT_BSTR)) {
                event.text = Narrow(*arg.pbstrVal);
            }
        }
        const bool fail = Record(event);
        if (fail) {
            return DISP_E_EXCEPTION;
        }
        // The application's answers, through the by-reference slots.
        std::lock_guard<std::mutex> guard(lock_);
        if (event.method == "SOError" && params->cArgs == 4 &&
            params->rgvarg[0].vt == (VT_BYREF | VT_I4)) {
            *params->rgvarg[0].plVal = errorResponse_;
        }
        if (event.method == "SODirectIO" && params->cArgs == 3 &&
            params->rgvarg[0].vt == (VT_BYREF | VT_BSTR) &&
            params->rgvarg[1].vt == (VT_BYREF | VT_I4)) {
            *params->rgvarg[1].plVal = directIOData_;
            SysFreeString(*params->rgvarg[0].pbstrVal);
            const std::wstring wide(directIOText_.begin(), directIOText_.end());
            *params->rgvarg[0].pbstrVal = SysAllocString(wide.c_str());
        }
        if (event.method.rfind("DISPID", 0) == 0) {
            return DISP_E_MEMBERNOTFOUND;
        }
        return S_OK;
    }

  private:
    static std::string MethodOf(DISPID dispid) {
        for (const wchar_t* name :
             {L"SOData", L"SODirectIO", L"SOError", L"SOStatusUpdate", L"SOOutputComplete"}) {
            if (DispIdOf(name) == dispid) {
                return std::string(name, name + wcslen(name));
            }
        }
        return "DISPID " + std::to_string(dispid);
    }
    static std::string Narrow(BSTR text) {
        return text == nullptr ? std::string() : std::string(text, text + SysStringLen(text));
    }
    std::vector<std::wstring> forgotten_;
    std::vector<NameLookup> lookups_;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace comtest
