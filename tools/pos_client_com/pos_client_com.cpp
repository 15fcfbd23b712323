// quorvan-pos-client-com: a small Windows point-of-sale application that uses
// the scanner through COM only, the way an OPOS Control Object does: it
// creates "Quorvan.Opos.Scanner" (or the ProgID given) from the registered
// QuorvanSO.dll, finds the methods by name with GetIDsOfNames, calls them by
// DISPID with Invoke, and passes its own IDispatch to OpenService, on which
// the service object fires SOData, SOError, SODirectIO and SOStatusUpdate.
//
//   quorvan-pos-client-com [--device NAME] [--scans N] [--prog-id ID]
//                          [--claim-timeout MS] [--idle-timeout MS]
//                          [--hold-until FILE]
//
// Session: OpenService, ClaimDevice, DecodeData = DeviceEnabled =
// DataEventEnabled = 1; at each data event it prints ScanDataLabel,
// ScanData and ScanDataType and sets DataEventEnabled again; after N scans
// (or when no scan came for --idle-timeout) it prints the statistics, then
// ReleaseDevice and CloseService. Events arrive through this thread's message
// loop (the service object's hidden window), so it pumps messages while it
// waits. With --hold-until it runs on after CloseService, the object alive
// and messages pumped, until FILE exists: a till still running while its
// software is upgraded (the service object's DLL stays loaded in a process
// that opened a device). Exit code 0 when every step succeeded.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/opos_numbers.h"

namespace {

std::string Narrow(BSTR text) {
    if (text == nullptr) {
        return {};
    }
    const int length = static_cast<int>(SysStringLen(text));
    const int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

BSTR AllocBstr(const std::string& bytes) {
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(size));
    if (text != nullptr) {
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text, size);
    }
    return text;
}

const char* ResultName(long code) {
    switch (code) {
        case OPOS_SUCCESS:
            return "OPOS_SUCCESS";
        case OPOS_E_CLOSED:
            return "OPOS_E_CLOSED";
        case OPOS_E_CLAIMED:
            return "OPOS_E_CLAIMED";
        case OPOS_E_NOTCLAIMED:
            return "OPOS_E_NOTCLAIMED";
        case OPOS_E_NOSERVICE:
            return "OPOS_E_NOSERVICE";
        case OPOS_E_DISABLED:
            return "OPOS_E_DISABLED";
        case OPOS_E_ILLEGAL:
            return "OPOS_E_ILLEGAL";
        case OPOS_E_NOHARDWARE:
            return "OPOS_E_NOHARDWARE";
        case OPOS_E_OFFLINE:
            return "OPOS_E_OFFLINE";
        case OPOS_E_NOEXIST:
            return "OPOS_E_NOEXIST";
        case OPOS_E_EXISTS:
            return "OPOS_E_EXISTS";
        case OPOS_E_FAILURE:
            return "OPOS_E_FAILURE";
        case OPOS_E_TIMEOUT:
            return "OPOS_E_TIMEOUT";
        case OPOS_E_BUSY:
            return "OPOS_E_BUSY";
        case OPOS_E_EXTENDED:
            return "OPOS_E_EXTENDED";
        default:
            return "";
    }
}

// The application's event methods, as a Control Object has them.
class EventSink final : public IDispatch {
  public:
    long dataEvents = 0;
    std::vector<std::string> notes;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on main()'s stack for the whole session.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        static const wchar_t* const kNames[] = {L"SOData", L"SODirectIO", L"SOError",
                                                L"SOStatusUpdate"};
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (int k = 0; k < 4; ++k) {
                if (_wcsicmp(names[i], kNames[k]) == 0) {
                    ids[i] = k + 1;
                }
            }
            if (ids[i] == DISPID_UNKNOWN) {
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        // Arguments arrive last first.
        auto number = [&](UINT fromFirst) -> long {
            const VARIANTARG& arg = params->rgvarg[params->cArgs - 1 - fromFirst];
            return arg.vt == (VT_BYREF | VT_I4) ? *arg.plVal : arg.lVal;
        };
        switch (id) {
            case 1:
                ++dataEvents;
                return S_OK;
            case 2:
                notes.push_back("SODirectIO " + std::to_string(number(0)));
                return S_OK;
            case 3: {
                notes.push_back("SOError " + std::to_string(number(0)) + " extended " +
                                std::to_string(number(1)));
                VARIANTARG& response = params->rgvarg[0];
                if (response.vt == (VT_BYREF | VT_I4)) {
                    *response.plVal = 12;  // OPOS_ER_CLEAR
                }
                return S_OK;
            }
            case 4:
                notes.push_back("SOStatusUpdate " + std::to_string(number(0)));
                return S_OK;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }
};

// The service object by DISPID.
class ServiceObject {
  public:
    explicit ServiceObject(IDispatch* object) : object_(object) {}

    bool Resolve(const wchar_t* name) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        if (object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id) != S_OK) {
            return false;
        }
        ids_[name] = id;
        return true;
    }

    // Arguments in call order; the result as a number (-1: Invoke failed).
    long Call(const wchar_t* name, std::vector<VARIANT> arguments, VARIANT* result = nullptr) {
        std::vector<VARIANTARG> block(arguments.rbegin(), arguments.rend());
        DISPPARAMS params{block.empty() ? nullptr : block.data(), nullptr,
                          static_cast<UINT>(block.size()), 0};
        VARIANT own;
        VariantInit(&own);
        VARIANT* out = result != nullptr ? result : &own;
        const HRESULT hr = object_->Invoke(ids_[name], IID_NULL, LOCALE_USER_DEFAULT,
                                           DISPATCH_METHOD, &params, out, nullptr, nullptr);
        const long value = hr == S_OK && out->vt == VT_I4 ? out->lVal : (hr == S_OK ? 0 : -1);
        if (result == nullptr) {
            VariantClear(&own);
        }
        return value;
    }

    static VARIANT Long(long value) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        return v;
    }

    long GetNumber(long index) { return Call(L"GetPropertyNumber", {Long(index)}); }
    long SetNumber(long index, long value) {
        Call(L"SetPropertyNumber", {Long(index), Long(value)});
        return GetNumber(PIDX_ResultCode);
    }
    std::string GetString(long index) {
        VARIANT result;
        VariantInit(&result);
        Call(L"GetPropertyString", {Long(index)}, &result);
        std::string text = result.vt == VT_BSTR ? Narrow(result.bstrVal) : std::string();
        VariantClear(&result);
        return text;
    }

  private:
    IDispatch* object_;
    std::map<std::wstring, DISPID> ids_;
};

void PumpFor(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const DWORD spent = GetTickCount() - start;
        if (spent >= milliseconds) {
            return;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - spent, QS_ALLINPUT);
    }
}

void Report(const char* step, long rc) {
    std::printf("%-28s %ld %s\n", step, rc, ResultName(rc));
    std::fflush(stdout);
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

int Run(int argc, char** argv) {
    std::string progId = "Quorvan.Opos.Scanner";
    std::string device = "QuorvanScanner";
    long scans = 3;
    long claimTimeout = 1000;
    DWORD idleTimeout = 60000;
    std::string holdUntil;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--device") {
            device = value;
        } else if (option == "--scans") {
            scans = std::strtol(value, nullptr, 10);
        } else if (option == "--prog-id") {
            progId = value;
        } else if (option == "--claim-timeout") {
            claimTimeout = std::strtol(value, nullptr, 10);
        } else if (option == "--idle-timeout") {
            idleTimeout = static_cast<DWORD>(std::strtoul(value, nullptr, 10));
        } else if (option == "--hold-until") {
            holdUntil = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }

    CLSID clsid{};
    if (CLSIDFromProgID(Wide(progId).c_str(), &clsid) != S_OK) {
        std::printf("%s is not registered (regsvr32 QuorvanSO.dll)\n", progId.c_str());
        return 1;
    }
    IUnknown* unknown = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
    if (hr != S_OK) {
        std::printf("CoCreateInstance failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    IDispatch* dispatch = nullptr;
    hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    unknown->Release();
    if (hr != S_OK) {
        std::printf("no IDispatch: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    std::printf("created %s\n", progId.c_str());

    int failures = 0;
    {
        ServiceObject so(dispatch);
        for (const wchar_t* name :
             {L"COFreezeEvents", L"GetPropertyNumber", L"SetPropertyNumber", L"GetPropertyString",
              L"SetPropertyString", L"OpenService", L"CheckHealth", L"ClaimDevice", L"ClearInput",
              L"CloseService", L"DirectIO", L"ReleaseDevice", L"ResetStatistics",
              L"RetrieveStatistics", L"UpdateStatistics"}) {
            if (!so.Resolve(name)) {
                std::printf("the service object has no method %ls\n", name);
                dispatch->Release();
                return 1;
            }
        }
        EventSink sink;
        VARIANT deviceClass;
        VariantInit(&deviceClass);
        deviceClass.vt = VT_BSTR;
        deviceClass.bstrVal = AllocBstr("Scanner");
        VARIANT deviceName;
        VariantInit(&deviceName);
        deviceName.vt = VT_BSTR;
        deviceName.bstrVal = AllocBstr(device);
        VARIANT events;
        VariantInit(&events);
        events.vt = VT_DISPATCH;
        events.pdispVal = &sink;
        const long open = so.Call(L"OpenService", {deviceClass, deviceName, events});
        VariantClear(&deviceClass);
        VariantClear(&deviceName);
        Report("OpenService", open);
        if (open != OPOS_SUCCESS) {
            dispatch->Release();
            return 1;
        }
        std::printf("device: %s\n", so.GetString(PIDX_DeviceDescription).c_str());
        std::printf("service object: %s, version %ld\n",
                    so.GetString(PIDX_ServiceObjectDescription).c_str(),
                    so.GetNumber(PIDX_ServiceObjectVersion));

        const long claim = so.Call(L"ClaimDevice", {ServiceObject::Long(claimTimeout)});
        Report(("ClaimDevice(" + std::to_string(claimTimeout) + ")").c_str(), claim);
        if (claim == OPOS_SUCCESS) {
            so.SetNumber(PIDXScan_DecodeData, 1);
            const long enable = so.SetNumber(PIDX_DeviceEnabled, 1);
            Report("DeviceEnabled = 1", enable);
            failures += enable != OPOS_SUCCESS;
            Report("DataEventEnabled = 1", so.SetNumber(PIDX_DataEventEnabled, 1));
            std::printf("waiting for %ld scans\n", scans);
            std::fflush(stdout);

            long seen = 0;
            DWORD idleSince = GetTickCount();
            while (seen < scans && enable == OPOS_SUCCESS) {
                PumpFor(50);
                for (const std::string& note : sink.notes) {
                    std::printf("event %s\n", note.c_str());
                }
                sink.notes.clear();
                if (sink.dataEvents > seen) {
                    seen = sink.dataEvents;
                    idleSince = GetTickCount();
                    std::printf("scan %ld  type %ld  label \"%s\"  data \"%s\"\n", seen,
                                so.GetNumber(PIDXScan_ScanDataType),
                                so.GetString(PIDXScan_ScanDataLabel).c_str(),
                                so.GetString(PIDXScan_ScanData).c_str());
                    std::fflush(stdout);
                    so.SetNumber(PIDX_DataEventEnabled, 1);
                } else if (GetTickCount() - idleSince > idleTimeout) {
                    std::printf("no scan for %lu ms\n", static_cast<unsigned long>(idleTimeout));
                    ++failures;
                    break;
                }
            }
            std::printf("%ld scans received\n", seen);

            VARIANT statistics;
            VariantInit(&statistics);
            BSTR selector = AllocBstr("");
            statistics.vt = VT_BYREF | VT_BSTR;
            statistics.pbstrVal = &selector;
            const long retrieve = so.Call(L"RetrieveStatistics", {statistics});
            Report("RetrieveStatistics", retrieve);
            if (retrieve == OPOS_SUCCESS) {
                std::printf("%s\n", Narrow(selector).c_str());
            }
            SysFreeString(selector);

            const long release = so.Call(L"ReleaseDevice", {});
            Report("ReleaseDevice", release);
            failures += release != OPOS_SUCCESS;
        } else {
            ++failures;
        }
        const long close = so.Call(L"CloseService", {});
        Report("CloseService", close);
        failures += close != OPOS_SUCCESS;
        if (!holdUntil.empty()) {
            std::printf("running on until %s exists\n", holdUntil.c_str());
            std::fflush(stdout);
            while (GetFileAttributesA(holdUntil.c_str()) == INVALID_FILE_ATTRIBUTES) {
                PumpFor(100);
            }
        }
    }
    dispatch->Release();
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::printf("CoInitializeEx failed\n");
        return 1;
    }
    const int rc = Run(argc, argv);
    CoUninitialize();
    return rc;
}
