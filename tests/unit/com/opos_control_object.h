// The application half of a Control Object, as the standard OPOS Control
// Object drives a service object: the device entry read from
// HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\<class>, the object created from its
// ProgID (any context, IUnknown, then IDispatch), the methods resolved by name
// one at a time in the fixed order of the class — the scanner's or the
// scale's — (stopping at the first missing name), OpenService with the Control Object's own
// IDispatch, the ServiceObjectVersion check, and every later call by the DISPIDs found.
//
// The event half is comtest::DispatchControlObject; its IDispatch is what
// OpenService passes on.
//
// Threads: the test's main thread (a single-threaded apartment it pumps).
#pragma once

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/variant.h"
#include "core/opos_numbers.h"
#include "platform/win32/unique_hkey.h"

namespace comtest {

using com::Bstr;
using com::ComPtr;
using com::Variant;

// The scanner's method names in the order the Control Object resolves them,
// and how many a service object of each minor release must have.
inline const std::vector<std::wstring>& ScannerMethodOrder() {
    static const std::vector<std::wstring> kOrder = {
        L"COFreezeEvents",    L"GetPropertyNumber",
        L"SetPropertyNumber", L"GetPropertyString",
        L"SetPropertyString", L"OpenService",
        L"CheckHealth",       L"ClaimDevice",
        L"ClearInput",        L"CloseService",
        L"DirectIO",          L"ReleaseDevice",
        L"ResetStatistics",   L"RetrieveStatistics",
        L"UpdateStatistics",  L"CompareFirmwareVersion",
        L"UpdateFirmware",    L"ClearInputProperties"};
    return kOrder;
}

inline std::size_t ScannerMethodsRequired(long minor) {
    if (minor >= 10)
        return 18;
    if (minor == 9)
        return 17;
    if (minor == 8)
        return 15;
    return 12;
}

// The scale's method names in the order the Control Object resolves them (the
// releases after 1.9 are not needed here: it stops at the first name missing).
inline const std::vector<std::wstring>& ScaleMethodOrder() {
    static const std::vector<std::wstring> kOrder = {
        L"COFreezeEvents",    L"GetPropertyNumber",
        L"SetPropertyNumber", L"GetPropertyString",
        L"SetPropertyString", L"OpenService",
        L"CheckHealth",       L"ClaimDevice",
        L"CloseService",      L"DirectIO",
        L"ReleaseDevice",     L"ReadWeight",
        L"ClearInput",        L"GetSalesPrice",
        L"GetUnitPrice",      L"SetUnitPrice",
        L"DisplayText",       L"ZeroScale",
        L"ResetStatistics",   L"RetrieveStatistics",
        L"UpdateStatistics",  L"CompareFirmwareVersion",
        L"UpdateFirmware"};
    return kOrder;
}

inline std::size_t ScaleMethodsRequired(long minor) {
    if (minor >= 14)
        return 30;
    if (minor >= 9)
        return 23;
    if (minor == 8)
        return 21;
    if (minor >= 3)
        return 18;
    return 12;
}

class OposControlObject {
  public:
    // What Open did, step by step; `openResult` is the Control Object's
    // OpenResult (0 when the service object was opened).
    struct Opened {
        HRESULT hr = E_FAIL;  // the first COM failure, S_OK otherwise
        long openServiceResult = -1;
        long openResult = 0;
        long version = 0;
    };

    Opened Open(const std::wstring& deviceClass, const std::wstring& deviceName,
                IDispatch* events) {
        Opened opened;
        const std::wstring key =
            L"SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + deviceClass + L"\\" + deviceName;
        std::wstring progId;
        if (!ReadDefaultValue(key, progId)) {
            opened.hr = REGDB_E_KEYMISSING;
            return opened;
        }
        CLSID clsid{};
        if ((opened.hr = CLSIDFromProgID(progId.c_str(), &clsid)) != S_OK) {
            return opened;
        }
        ComPtr<IUnknown> unknown;
        if ((opened.hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                          unknown.PutVoid())) != S_OK) {
            return opened;
        }
        if ((opened.hr = unknown.As(IID_IDispatch, object_)) != S_OK) {
            return opened;
        }
        // The Control Object of each class knows its own order.
        const bool scale = deviceClass == L"Scale";
        for (const std::wstring& name : scale ? ScaleMethodOrder() : ScannerMethodOrder()) {
            LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
            DISPID id = DISPID_UNKNOWN;
            if (object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id) != S_OK) {
                break;
            }
            ids_[name] = id;
            resolvedInOrder_.push_back(name);
        }
        // GetOpenResult is looked up by name when it is needed.
        LPOLESTR openResultName[] = {const_cast<LPOLESTR>(L"GetOpenResult")};
        object_->GetIDsOfNames(IID_NULL, openResultName, 1, LOCALE_SYSTEM_DEFAULT,
                               &getOpenResultId_);

        Variant deviceClassArg = Variant::String(Narrow(deviceClass));
        Variant deviceNameArg = Variant::String(Narrow(deviceName));
        Variant eventsArg = Variant::Dispatch(events);
        opened.openServiceResult =
            Call(L"OpenService", {&deviceClassArg, &deviceNameArg, &eventsArg});
        if (opened.openServiceResult != OPOS_SUCCESS) {
            opened.openResult = CallById(getOpenResultId_, {});
            return opened;
        }
        opened.version = GetNumber(PIDX_ServiceObjectVersion);
        const long major = opened.version / 1000000;
        const long minor = (opened.version / 1000) % 1000;
        if (major != 1) {
            opened.openResult = 307;  // OPOS_ORS_BADVERSION
        } else if (ids_.size() <
                   (scale ? ScaleMethodsRequired(minor) : ScannerMethodsRequired(minor))) {
            opened.openResult = 305;  // OPOS_ORS_NOTSUPPORTED
        }
        return opened;
    }

    bool Resolved(const std::wstring& name) const { return ids_.count(name) != 0; }
    std::size_t ResolvedCount() const { return ids_.size(); }
    // The names found, in the order they were looked up.
    const std::vector<std::wstring>& ResolvedNames() const { return resolvedInOrder_; }

    // A method's result (the VARIANT it returned, read as a number), or -1
    // when Invoke failed (`lastHr` says how).
    long Call(const std::wstring& name, std::vector<VARIANT*> arguments) {
        const auto found = ids_.find(name);
        if (found == ids_.end()) {
            lastHr = DISP_E_UNKNOWNNAME;
            return -1;
        }
        return CallById(found->second, std::move(arguments));
    }

    long ClaimDevice(long timeout) {
        Variant t = Variant::Long(timeout);
        return Call(L"ClaimDevice", {&t});
    }
    long ReleaseDevice() { return Call(L"ReleaseDevice", {}); }
    long CloseService() { return Call(L"CloseService", {}); }
    long GetNumber(long index) {
        Variant i = Variant::Long(index);
        return Call(L"GetPropertyNumber", {&i});
    }
    // SetPropertyNumber returns nothing; the ResultCode property tells.
    long SetNumber(long index, long value) {
        Variant i = Variant::Long(index);
        Variant v = Variant::Long(value);
        Call(L"SetPropertyNumber", {&i, &v});
        return GetNumber(PIDX_ResultCode);
    }
    // The scale's ReadWeight(pData [in, out], Timeout).
    long ReadWeight(LONG& weight, long timeout) {
        Variant data = Variant::LongRef(&weight);
        Variant t = Variant::Long(timeout);
        return Call(L"ReadWeight", {&data, &t});
    }
    // RetrieveStatistics(pString [in, out]); the document in `statistics`.
    long RetrieveStatistics(std::string& statistics) {
        Bstr text = Bstr::FromString(statistics);
        Variant reference = Variant::BstrRef(text.Address());
        const long result = Call(L"RetrieveStatistics", {&reference});
        statistics = com::StringFromBstr(text.Get());
        return result;
    }

    std::string GetString(long index) {
        Variant i = Variant::Long(index);
        const auto found = ids_.find(L"GetPropertyString");
        if (found == ids_.end()) {
            return {};
        }
        Variant result;
        if (Invoke(found->second, {&i}, result) != S_OK || result.vt != VT_BSTR) {
            return {};
        }
        return com::StringFromBstr(result.bstrVal);
    }

    HRESULT lastHr = S_OK;

  private:
    long CallById(DISPID id, std::vector<VARIANT*> arguments) {
        Variant result;
        lastHr = Invoke(id, std::move(arguments), result);
        if (lastHr != S_OK) {
            return -1;
        }
        if (result.vt == VT_EMPTY) {
            return 0;
        }
        return result.vt == VT_I4 ? result.lVal : -1;
    }

    // Arguments in call order; the parameter block holds them last first.
    HRESULT Invoke(DISPID id, std::vector<VARIANT*> arguments, Variant& result) {
        std::vector<VARIANTARG> block;
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
            block.push_back(**it);  // shallow: the caller's Variants keep ownership
        }
        DISPPARAMS params{block.empty() ? nullptr : block.data(), nullptr,
                          static_cast<UINT>(block.size()), 0};
        UINT argumentError = 0;
        return object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                               nullptr, &argumentError);
    }

    static bool ReadDefaultValue(const std::wstring& key, std::wstring& value) {
        platform::win32::UniqueHkey handle;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, handle.Put()) !=
            ERROR_SUCCESS) {
            return false;
        }
        wchar_t data[256] = {};
        DWORD size = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(handle.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data),
                             &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return false;
        }
        value = data;
        return true;
    }

    static std::string Narrow(const std::wstring& text) {
        return std::string(text.begin(), text.end());
    }

    ComPtr<IDispatch> object_;
    std::map<std::wstring, DISPID> ids_;
    std::vector<std::wstring> resolvedInOrder_;
    DISPID getOpenResultId_ = DISPID_UNKNOWN;
};

}  // namespace comtest
