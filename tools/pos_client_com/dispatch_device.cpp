/*
 * Drives an OPOS service object through late-bound IDispatch calls and records the events it fires
 * back. A device class and name are first turned into a ProgID through the registry; Create then
 * instantiates that object and Resolve looks up its method ids. Both must come before any method
 * that goes through Call, since Call takes the object from object_ and the id from ids_.
 * OpenService hands the object an IDispatch for its events, and EventSink is such a receiver,
 * appending what arrives to events_.
 */
#include "tools/pos_client_com/dispatch_device.h"

#include <cstdio>
#include <cwchar>

#include "config/registry_names.h"
#include "core/opos_numbers.h"

namespace posclient {
namespace {

// The first conversion only measures and the second fills the buffer. Because the length is passed
// explicitly, no terminator is counted and embedded nulls survive.
std::string Narrow(const wchar_t* text, std::size_t length) {
    const int size = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

// COM treats a null BSTR as an empty string, so both forms give the same result.
std::string Narrow(BSTR text) {
    return text == nullptr ? std::string() : Narrow(text, SysStringLen(text));
}

// The caller owns the returned BSTR. Empty input still allocates a zero-length string, so null
// means that the allocation failed.
BSTR AllocBstr(const std::string& bytes) {
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(size));
    if (text != nullptr) {
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text, size);
    }
    return text;
}

// A string value of HKEY_LOCAL_MACHINE ("" for the key's default value); ""
// when there is none.
std::string ReadString(const std::string& key, const std::string& name) {
    char data[512];
    DWORD size = sizeof data;
    // RegGetValueA guarantees a terminated string, which lets data be returned directly. A value
    // too long for the buffer fails the call and so reads as "".
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name.empty() ? nullptr : name.c_str(),
                     RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
        return {};
    }
    return data;
}

}  // namespace

std::string ProgIdOfDeviceEntry(const std::string& deviceClass, const std::string& deviceName) {
    const std::string classKey = std::string(RegistryKeys::DeviceEntryPrefix) + deviceClass;
    // A value named like the device under the class key makes it a logical
    // name; its data is the physical device name.
    std::string physical = ReadString(classKey, deviceName);
    if (physical.empty()) {
        physical = deviceName;
    }
    // With deviceName "Front" and a class value Front = "Scale1", this reads the default value of
    // the subkey Scale1; without that value it reads subkey Front. Only one level of logical name
    // is followed.
    return ReadString(classKey + "\\" + physical, "");
}

// ---- EventSink

HRESULT EventSink::QueryInterface(REFIID riid, void** out) {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    // The order matters: an id is the index plus kSOData, so SOError at index 2 becomes kSOData +
    // 2.
    static const wchar_t* const kNames[] = {L"SOData", L"SODirectIO", L"SOError",
                                            L"SOStatusUpdate"};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (int k = 0; k < 4; ++k) {
            if (_wcsicmp(names[i], kNames[k]) == 0) {
                ids[i] = k + kSOData;
            }
        }
        if (ids[i] == DISPID_UNKNOWN) {
            // The loop goes on after an unknown name, so the remaining entries of ids are still
            // filled in.
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                          UINT*) {
    if (id < kSOData || id > kSOStatusUpdate) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // Arguments arrive last first.
    auto number = [&](UINT fromFirst) -> long {
        if (fromFirst >= params->cArgs) {
            return 0;
        }
        // With four arguments, fromFirst 0 selects rgvarg[3] and fromFirst 2 selects rgvarg[1].
        const VARIANTARG& arg = params->rgvarg[params->cArgs - 1 - fromFirst];
        return arg.vt == (VT_BYREF | VT_I4) ? *arg.plVal : arg.lVal;
    };
    events_.push_back({static_cast<Method>(id), number(0), number(1), number(2)});
    // The last of the four SOError arguments sits at rgvarg[0]. It is passed by reference, so the
    // response written here reaches the code that fired the event.
    if (id == kSOError && params->cArgs == 4 && params->rgvarg[0].vt == (VT_BYREF | VT_I4)) {
        *params->rgvarg[0].plVal = OPOS_ER_CLEAR;
    }
    return S_OK;
}

// ---- DispatchDevice

bool DispatchDevice::Create(const std::string& progId, std::string& why) {
    // Widens character by character, which is enough for an ASCII ProgID.
    const std::wstring wide(progId.begin(), progId.end());
    CLSID clsid{};
    if (CLSIDFromProgID(wide.c_str(), &clsid) != S_OK) {
        why = progId + " is not registered (regsvr32 QuorvanSO.dll)";
        return false;
    }
    IUnknown* unknown = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
    char code[16];
    if (hr != S_OK) {
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
        why = std::string("CoCreateInstance failed: ") + code;
        return false;
    }
    IDispatch* dispatch = nullptr;
    hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    // A successful QueryInterface added its own reference, so this one can go whether or not the
    // query worked.
    unknown->Release();
    if (hr != S_OK) {
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
        why = std::string("no IDispatch: ") + code;
        return false;
    }
    // The reference held by dispatch is not released here; it passes to object_.
    object_.reset(dispatch);
    return true;
}

// Stops at the first name the object does not know and reports it in missing; ids found before
// that stay in ids_.
bool DispatchDevice::Resolve(const std::vector<const wchar_t*>& names, std::string& missing) {
    for (const wchar_t* name : names) {
        LPOLESTR lookup[] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        if (object_->GetIDsOfNames(IID_NULL, lookup, 1, LOCALE_SYSTEM_DEFAULT, &id) != S_OK) {
            missing = Narrow(name, std::wcslen(name));
            return false;
        }
        ids_[name] = id;
    }
    return true;
}

VARIANT DispatchDevice::Long(long value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

long DispatchDevice::Call(const wchar_t* name, std::vector<VARIANT> arguments, VARIANT* result) {
    // DISPPARAMS wants the last argument first: ReadWeight's {reference, timeout} becomes
    // {timeout, reference}. The variants are copied bitwise, so whatever they point to still
    // belongs to the caller.
    std::vector<VARIANTARG> block(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{block.empty() ? nullptr : block.data(), nullptr,
                      static_cast<UINT>(block.size()), 0};
    VARIANT own;
    VariantInit(&own);
    VARIANT* out = result != nullptr ? result : &own;
    const HRESULT hr = object_->Invoke(ids_[name], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                       &params, out, nullptr, nullptr);
    // A successful call gives its VT_I4 result, or 0 when it returned another type, such as the
    // string GetString asks for. A failed Invoke gives -1.
    const long value = hr == S_OK && out->vt == VT_I4 ? out->lVal : (hr == S_OK ? 0 : -1);
    // A result variant supplied by the caller is left for the caller to clear.
    if (result == nullptr) {
        VariantClear(&own);
    }
    return value;
}

long DispatchDevice::OpenService(const std::string& deviceClass, const std::string& deviceName,
                                 IDispatch* events) {
    VARIANT klass;
    VariantInit(&klass);
    klass.vt = VT_BSTR;
    klass.bstrVal = AllocBstr(deviceClass);
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = AllocBstr(deviceName);
    VARIANT sink;
    VariantInit(&sink);
    sink.vt = VT_DISPATCH;
    // The pointer is borrowed without AddRef, which is why sink is not cleared below: VariantClear
    // would release a reference never taken.
    sink.pdispVal = events;
    const long result = Call(L"OpenService", {klass, name, sink});
    VariantClear(&klass);
    VariantClear(&name);
    return result;
}

long DispatchDevice::ReadWeight(long& weight, long timeout) {
    // Starts from the caller's weight, so the value comes back unchanged if the object writes
    // nothing.
    LONG data = weight;
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &data;
    const long result = Call(L"ReadWeight", {reference, Long(timeout)});
    weight = data;
    return result;
}

long DispatchDevice::RetrieveStatistics(std::string& statistics) {
    // Passed by reference as input and output: the callee may free this string and store another,
    // so selector is read and freed only after the call.
    BSTR selector = AllocBstr("");
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_BSTR;
    reference.pbstrVal = &selector;
    const long result = Call(L"RetrieveStatistics", {reference});
    statistics = Narrow(selector);
    SysFreeString(selector);
    return result;
}

long DispatchDevice::SetNumber(long index, long value) {
    Call(L"SetPropertyNumber", {Long(index), Long(value)});
    // The result returned is the object's ResultCode property, read after the assignment, not the
    // return value of Call.
    return GetNumber(PIDX_ResultCode);
}

std::string DispatchDevice::GetString(long index) {
    VARIANT result;
    VariantInit(&result);
    Call(L"GetPropertyString", {Long(index)}, &result);
    // The text must be copied before VariantClear frees the BSTR. A result of any other type,
    // including the VT_EMPTY set by VariantInit, gives an empty string.
    std::string text = result.vt == VT_BSTR ? Narrow(result.bstrVal) : std::string();
    VariantClear(&result);
    return text;
}

}  // namespace posclient
