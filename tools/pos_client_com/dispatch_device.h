// One OPOS device of the Windows sample client, reached the way an OPOS
// Control Object reaches its service object: the ProgID from the device entry
// (HKLM\SOFTWARE\OLEforRetail\ServiceOPOS\<class>\<name>, a logical name
// first resolved to its physical name), the object created by that ProgID,
// its methods found by name with GetIDsOfNames and called by DISPID with
// Invoke, and an IDispatch of the client's own passed to OpenService, on
// which the service object fires SOData, SOError, SODirectIO and
// SOStatusUpdate.
//
// Everything here runs on the client's one apartment thread: the events
// arrive inside the message loop (through the service object's hidden
// window) and are only recorded; the session reads them after the loop.
#pragma once

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace posclient {

// The ProgID a device entry names, or "" when there is no such entry.
std::string ProgIdOfDeviceEntry(const std::string& deviceClass, const std::string& deviceName);

// The application's event methods, as a Control Object has them. Each event
// is kept, in the order of arrival, until the session takes it.
class EventSink final : public IDispatch {
  public:
    enum Method : DISPID { kSOData = 1, kSODirectIO, kSOError, kSOStatusUpdate };
    struct Event {
        Method method;
        long first;   // Status, EventNumber, ResultCode or Data
        long second;  // SOError's ResultCodeExtended, SODirectIO's pData
        long third;   // SOError's ErrorLocus
    };

    std::vector<Event> Take() { return std::move(events_); }
    bool Pending() const { return !events_.empty(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    // Owned by the session, which outlives every object it is given to.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override;

  private:
    std::vector<Event> events_;
};

// The service object by DISPID.
class DispatchDevice {
  public:
    // Creates the object of `progId`; on failure false and `why`.
    bool Create(const std::string& progId, std::string& why);
    // Looks the names up in this order, as a Control Object does; on the first
    // that is missing, false and that name in `missing`.
    bool Resolve(const std::vector<const wchar_t*>& names, std::string& missing);

    long OpenService(const std::string& deviceClass, const std::string& deviceName,
                     IDispatch* events);
    long ClaimDevice(long timeout) { return Call(L"ClaimDevice", {Long(timeout)}); }
    long ReleaseDevice() { return Call(L"ReleaseDevice", {}); }
    long CloseService() { return Call(L"CloseService", {}); }
    // The scale's ReadWeight(pData [in, out], Timeout).
    long ReadWeight(long& weight, long timeout);
    // RetrieveStatistics("" : every statistic); the document in `statistics`.
    long RetrieveStatistics(std::string& statistics);

    long GetNumber(long index) { return Call(L"GetPropertyNumber", {Long(index)}); }
    // SetPropertyNumber has no result of its own: ResultCode afterwards.
    long SetNumber(long index, long value);
    std::string GetString(long index);

  private:
    struct Releaser {
        void operator()(IDispatch* object) const { object->Release(); }
    };
    static VARIANT Long(long value);
    // Arguments in call order; the result as a number (-1: Invoke failed).
    long Call(const wchar_t* name, std::vector<VARIANT> arguments, VARIANT* result = nullptr);

    std::unique_ptr<IDispatch, Releaser> object_;
    std::map<std::wstring, DISPID> ids_;
};

}  // namespace posclient
