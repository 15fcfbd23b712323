/*
 * Creates a service object from its ProgID and calls it by name through IDispatch. Create resolves
 * the class, checks its registered server file and only then asks COM for the object. Calls on the
 * object pack their arguments in call order and go through Impl::Invoke, which caches DISPIDs and
 * reverses the arguments. OpenService gives the object a sink that lives in Impl; events that
 * arrive while Pump dispatches messages raise its counter, which DataEvents reads.
 */
#include "com/dispatch_client.h"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "com/variant.h"

namespace com {

namespace {

std::string Narrow(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) {
        bytes += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return bytes;
}

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::string HresultText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The class's in-process server as registered (its default value), or "".
std::wstring InprocServer(const std::wstring& clsid) {
    const std::wstring path = L"CLSID\\" + clsid + L"\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return L"";
    }
    wchar_t data[MAX_PATH * 2] = {};
    // Registry strings need not be stored with a terminator. Holding back one wchar_t of the
    // zeroed buffer keeps the text terminated: 520 characters are 1040 bytes, of which 1038 are
    // offered.
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc =
        RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return L"";
    }
    std::wstring server(data);
    if (type == REG_EXPAND_SZ) {
        wchar_t expanded[MAX_PATH * 2];
        const DWORD n = ExpandEnvironmentStringsW(server.c_str(), expanded, MAX_PATH * 2);
        // The returned count includes the terminator and, when the buffer is too small, is the
        // size needed; 0 means failure. In both cases the unexpanded text stays in use.
        if (n > 0 && n <= MAX_PATH * 2) {
            server = expanded;
        }
    }
    // The registration may quote the path.
    if (server.size() >= 2 && server.front() == L'"' && server.back() == L'"') {
        server = server.substr(1, server.size() - 2);
    }
    return server;
}

// The application's side of the events, as a Control Object has it: counts
// SOData and answers SOError with "clear". Lives inside the client.
class EventSink final : public IDispatch {
  public:
    long dataEvents = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            // No AddRef before handing out the pointer: the count is fixed and does not control
            // the sink's lifetime.
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Owned by the client, which outlives the object's use of it (CloseService
    // and the object's release come first).
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        // The position sets the DISPID, index plus one, and Invoke tests these numbers directly:
        // SOData is 1 and SOError is 3. Reordering the names would send events to the wrong
        // branch.
        static const wchar_t* const kNames[] = {L"SOData", L"SODirectIO", L"SOError",
                                                L"SOStatusUpdate", L"SOOutputComplete"};
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (int k = 0; k < 5; ++k) {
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
        if (id == 1) {
            ++dataEvents;
        } else if (id == 3 && params != nullptr && params->cArgs > 0) {
            VARIANTARG& response = params->rgvarg[0];  // the last argument
            // Written only when the variant really holds a pointer to a LONG; with another type,
            // plVal would reinterpret a different union member.
            if (response.vt == (VT_BYREF | VT_I4)) {
                *response.plVal = 12;  // OPOS_ER_CLEAR
            }
        } else if (id < 1 || id > 5) {
            return DISP_E_MEMBERNOTFOUND;
        }
        return S_OK;
    }
};

}  // namespace

struct DispatchClient::Impl {
    ComPtr<IDispatch> object;
    EventSink sink;
    std::map<std::string, DISPID> ids;

    // Arguments in call order; the numeric result (-1 when Invoke failed).
    LONG Invoke(const char* method, std::vector<Variant> arguments, Variant* result = nullptr) {
        auto found = ids.find(method);
        if (found == ids.end()) {
            std::wstring name = Widen(method);
            LPOLESTR names[] = {name.data()};
            DISPID id = DISPID_UNKNOWN;
            // A name that cannot be resolved also gives -1 and is not cached, so a later call asks
            // the object again.
            if (object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id) != S_OK) {
                return -1;
            }
            found = ids.emplace(method, id).first;
        }
        // DISPPARAMS wants the last argument first: SetPropertyNumber(index, value) is sent with
        // the value in rgvarg[0] and the index in rgvarg[1]. The vector must stay alive and
        // unchanged until Invoke returns, because params points into it.
        std::vector<Variant> reversed;
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
            reversed.push_back(std::move(*it));
        }
        DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                          static_cast<UINT>(reversed.size()), 0};
        Variant own;
        Variant* out = result != nullptr ? result : &own;
        const HRESULT hr = object->Invoke(found->second, IID_NULL, LOCALE_USER_DEFAULT,
                                          DISPATCH_METHOD, &params, out, nullptr, nullptr);
        if (hr != S_OK) {
            return -1;
        }
        // A successful call with a result of another type, such as the BSTR GetString asks for,
        // returns 0; the caller then reads the variant itself.
        return out->vt == VT_I4 ? out->lVal : 0;
    }
};

// CoInitializeEx also succeeds, with S_FALSE, when the thread is already in such an apartment, and
// that call must be balanced too. In a multithreaded apartment it fails, and the destructor then
// leaves COM alone.
ComApartment::ComApartment()
    : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
    if (entered_) {
        CoUninitialize();
    }
}

DispatchClient::DispatchClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DispatchClient::~DispatchClient() {
    // CloseService has to go out while impl_ still holds the sink, because OpenService gave the
    // object a pointer to it.
    if (impl_->object) {
        impl_->Invoke("CloseService", {});
    }
}

std::unique_ptr<DispatchClient> DispatchClient::Create(const std::string& progId,
                                                       CreateOutcome& outcome) {
    CLSID clsid{};
    if (CLSIDFromProgID(Widen(progId).c_str(), &clsid) != S_OK) {
        outcome.kind = CreateOutcome::Kind::kNotRegistered;
        outcome.text = "the class " + progId + " is not registered";
        return nullptr;
    }
    const std::wstring clsidText = GuidText(clsid);
    outcome.clsid = Narrow(clsidText);
    const std::wstring server = InprocServer(clsidText);
    outcome.serverPath = Narrow(server);
    if (server.empty()) {
        outcome.kind = CreateOutcome::Kind::kNotRegistered;
        outcome.text = "the class " + progId + " (" + outcome.clsid + ") has no server registered";
        return nullptr;
    }
    // Checked before COM is asked, so that a missing file gets its own kind instead of a bare
    // HRESULT from CoCreateInstance.
    if (GetFileAttributesW(server.c_str()) == INVALID_FILE_ATTRIBUTES) {
        outcome.kind = CreateOutcome::Kind::kServerMissing;
        outcome.text = "the class " + progId + " is registered to " + outcome.serverPath +
                       ", which does not exist";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                        impl->object.PutVoid());
    if (hr != S_OK) {
        outcome.kind = CreateOutcome::Kind::kFailed;
        outcome.text = "creating " + progId + " from " + outcome.serverPath + " failed (" +
                       HresultText(hr) + ")";
        return nullptr;
    }
    outcome.kind = CreateOutcome::Kind::kCreated;
    outcome.text = progId + " from " + outcome.serverPath;
    return std::unique_ptr<DispatchClient>(new DispatchClient(std::move(impl)));
}

int32_t DispatchClient::OpenService(const std::string& deviceClass, const std::string& deviceName) {
    std::vector<Variant> arguments;
    arguments.push_back(Variant::String(deviceClass));
    arguments.push_back(Variant::String(deviceName));
    // The sink sits inside the heap-allocated Impl, so its address stays the same for as long as
    // the client lives.
    arguments.push_back(Variant::Dispatch(&impl_->sink));
    return impl_->Invoke("OpenService", std::move(arguments));
}

// The count, not the values, decides what is sent: GetNumber(7) passes 7, 0 and a count of 1, so
// only 7 goes out. DispInvoke refuses a call with too many arguments.
int32_t DispatchClient::Call(const char* method, int32_t first, int32_t second, int count) {
    std::vector<Variant> arguments;
    if (count > 0) {
        arguments.push_back(Variant::Long(first));
    }
    if (count > 1) {
        arguments.push_back(Variant::Long(second));
    }
    return impl_->Invoke(method, std::move(arguments));
}

int32_t DispatchClient::GetNumber(int32_t index) {
    return Call("GetPropertyNumber", index, 0, 1);
}

void DispatchClient::SetNumber(int32_t index, int32_t value) {
    Call("SetPropertyNumber", index, value, 2);
}

std::string DispatchClient::GetString(int32_t index) {
    std::vector<Variant> arguments;
    arguments.push_back(Variant::Long(index));
    Variant result;
    impl_->Invoke("GetPropertyString", std::move(arguments), &result);
    // The number Invoke returns says nothing about the text, so the variant's type decides; any
    // result that is not a BSTR gives an empty string.
    return result.vt == VT_BSTR ? StringFromBstr(result.bstrVal) : std::string();
}

int32_t DispatchClient::ReadWeight(int32_t& weight, int32_t timeoutMs) {
    // The object writes the weight through this local's address. The caller's variable is
    // overwritten whatever the result code, with 0 when nothing was written, so check the code
    // before using the weight.
    LONG value = 0;
    std::vector<Variant> arguments;
    arguments.push_back(Variant::LongRef(&value));
    arguments.push_back(Variant::Long(timeoutMs));
    const LONG rc = impl_->Invoke("ReadWeight", std::move(arguments));
    weight = value;
    return rc;
}

int32_t DispatchClient::RetrieveStatistics(std::string& document) {
    Bstr text = Bstr::FromString("");
    std::vector<Variant> arguments;
    arguments.push_back(Variant::BstrRef(text.Address()));
    const LONG rc = impl_->Invoke("RetrieveStatistics", std::move(arguments));
    document = text.ToString();
    return rc;
}

long DispatchClient::DataEvents() const {
    return impl_->sink.dataEvents;
}

void DispatchClient::Pump(std::chrono::milliseconds limit) {
    const DWORD start = GetTickCount();
    const DWORD total = static_cast<DWORD>(limit.count());
    for (;;) {
        MSG message;
        // The queue is emptied before the time is checked, so a limit of 0 still handles the
        // messages already waiting.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
        // 0x00000010 is 32 ms.
        const DWORD spent = GetTickCount() - start;
        if (spent >= total) {
            return;
        }
        // Sleeps until new input or the end of the limit: with 500 ms asked for and 120 spent, at
        // most 380. The check above keeps this difference above zero.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, total - spent, QS_ALLINPUT);
    }
}

}  // namespace com
