// CServiceObjectShell: a service object as a COM object, written once for
// every device class. It implements the methods that every dispatch
// interface of the library has — DISPIDs 1 to 13 (OpenService ..
// SetPropertyString) and the three statistics methods — over the
// service-object base (core/service_object.h); a device class adds only its
// own methods.
//
//     class CBelvaScanner final : public com::CServiceObjectShell<
//                                     CBelvaScanner, IBelvaScanner, &IID_IBelvaScanner, CScanner> {
//       public:
//         static constexpr char kTraceSource[] = "CBelvaScanner";
//         using CServiceObjectShell::CServiceObjectShell;
//     };
//     // and one entry in the class table (com/class_table.cpp)
//
// Creation (the class factory): construct the service object (its event
// queue's delivery thread starts), then in FinalConstruct create its hidden
// window on the calling thread; a window the system refuses fails the
// creation with HRESULT_FROM_WIN32 of the system's error, and the object is
// destroyed. Destruction (the last Release): the hidden window first, then
// the service object.
//
// Each method converts its arguments (BSTRs to byte strings in the system
// code page, VARIANT_BOOL to bool), calls the service object's method,
// converts the results back and returns S_OK; an exception stops at the
// boundary (com/method_boundary.h). Null out-pointers are E_POINTER.
// OpenService wraps the Control Object's IDispatch in a CDispatchEventTarget,
// which the object keeps while the service object fires into it.
//
// Threads: the apartment thread that created it; the service object's own
// threads reach that thread through the hidden window.
#pragma once

#include <memory>
#include <string>

#include "com/bstr.h"
#include "com/dispatch_event_target.h"
#include "com/dual_object.h"
#include "com/method_boundary.h"

namespace com {

template <class Derived, class Interface, const IID* kInterfaceId, class ServiceObject>
class CServiceObjectShell : public CDualObject<Derived, Interface, kInterfaceId> {
  public:
    explicit CServiceObjectShell(IUnknown* outer)
        : CDualObject<Derived, Interface, kInterfaceId>(outer),
          m_Object(std::make_unique<ServiceObject>()) {}
    ~CServiceObjectShell() override {
        m_Object->DestroyHiddenWindow();
        m_Object.reset();
    }

    HRESULT FinalConstruct() noexcept {
        return CreationStep(Derived::kTraceSource, "FinalConstruct",
                            [this] { m_Object->CreateHiddenWindow(); });
    }

    // ---- DISPIDs 1 to 13
    HRESULT STDMETHODCALLTYPE OpenService(BSTR DeviceClass, BSTR DeviceName, IDispatch* pDispatch,
                                          LONG* pRC) override {
        if (pRC == nullptr) {
            return E_POINTER;
        }
        return Boundary("OpenService", Failed(pRC), [&] {
            auto target =
                pDispatch != nullptr ? std::make_unique<CDispatchEventTarget>(pDispatch) : nullptr;
            *pRC = m_Object->OpenService(StringFromBstr(DeviceClass), StringFromBstr(DeviceName),
                                         target.get());
            // Kept when the service object took it (a failed OpenService
            // leaves the one before in place); its methods are looked up
            // then, as the Control Object expects of an opened service object.
            if (m_Object->EventFirer().Target() != m_EventTarget.get()) {
                m_EventTarget = std::move(target);
                if (m_EventTarget) {
                    m_EventTarget->LookUpMethods();
                }
            }
        });
    }
    HRESULT STDMETHODCALLTYPE CheckHealth(LONG Level, LONG* pRC) override {
        return Returning("CheckHealth", pRC, [&] { return m_Object->CheckHealth(Level); });
    }
    HRESULT STDMETHODCALLTYPE ClaimDevice(LONG Timeout, LONG* pRC) override {
        return Returning("ClaimDevice", pRC, [&] { return m_Object->ClaimDevice(Timeout); });
    }
    HRESULT STDMETHODCALLTYPE ClearInput(LONG* pRC) override {
        return Returning("ClearInput", pRC, [&] { return m_Object->ClearInput(); });
    }
    HRESULT STDMETHODCALLTYPE CloseService(LONG* pRC) override {
        return Returning("CloseService", pRC, [&] { return m_Object->CloseService(); });
    }
    HRESULT STDMETHODCALLTYPE COFreezeEvents(VARIANT_BOOL Freeze, LONG* pRC) override {
        return Returning("COFreezeEvents", pRC,
                         [&] { return m_Object->COFreezeEvents(Freeze != VARIANT_FALSE); });
    }
    HRESULT STDMETHODCALLTYPE DirectIO(LONG Command, LONG* pData, BSTR* pString,
                                       LONG* pRC) override {
        if (pData == nullptr || pString == nullptr || pRC == nullptr) {
            return E_POINTER;
        }
        return Boundary("DirectIO", Failed(pRC), [&] {
            int32_t data = *pData;
            std::string text = StringFromBstr(*pString);
            const int32_t result = m_Object->DirectIO(Command, data, text);
            Bstr answer = Bstr::FromString(text);
            *pData = data;
            SysFreeString(*pString);
            *pString = answer.Detach();
            *pRC = result;
        });
    }
    HRESULT STDMETHODCALLTYPE GetOpenResult(LONG* pRC) override {
        return Returning("GetOpenResult", pRC, [&] { return m_Object->GetOpenResult(); });
    }
    HRESULT STDMETHODCALLTYPE ReleaseDevice(LONG* pRC) override {
        return Returning("ReleaseDevice", pRC, [&] { return m_Object->ReleaseDevice(); });
    }
    HRESULT STDMETHODCALLTYPE GetPropertyNumber(LONG PropIndex, LONG* pNumber) override {
        if (pNumber == nullptr) {
            return E_POINTER;
        }
        *pNumber = 0;
        return Boundary("GetPropertyNumber", Failed(), [&] {
            int32_t number = 0;
            m_Object->GetPropertyNumber(PropIndex, number);
            *pNumber = number;
        });
    }
    HRESULT STDMETHODCALLTYPE GetPropertyString(LONG PropIndex, BSTR* pString) override {
        if (pString == nullptr) {
            return E_POINTER;
        }
        *pString = nullptr;
        return Boundary("GetPropertyString", Failed(), [&] {
            std::string text;
            m_Object->GetPropertyString(PropIndex, text);
            *pString = AllocBstrFromString(text);
        });
    }
    HRESULT STDMETHODCALLTYPE SetPropertyNumber(LONG PropIndex, LONG Number) override {
        return Boundary("SetPropertyNumber", Failed(),
                        [&] { m_Object->SetPropertyNumber(PropIndex, Number); });
    }
    HRESULT STDMETHODCALLTYPE SetPropertyString(LONG PropIndex, BSTR String) override {
        return Boundary("SetPropertyString", Failed(),
                        [&] { m_Object->SetPropertyString(PropIndex, StringFromBstr(String)); });
    }

    // ---- the statistics methods (DISPIDs 14 to 16 of the scanner, 20 to 22 of the scale)
    HRESULT STDMETHODCALLTYPE ResetStatistics(BSTR statisticsBuffer, LONG* pRC) override {
        return Returning("ResetStatistics", pRC, [&] {
            return m_Object->ResetStatistics(StringFromBstr(statisticsBuffer));
        });
    }
    HRESULT STDMETHODCALLTYPE RetrieveStatistics(BSTR* pString, LONG* pRC) override {
        if (pString == nullptr || pRC == nullptr) {
            return E_POINTER;
        }
        return Boundary("RetrieveStatistics", Failed(pRC), [&] {
            std::string statistics = StringFromBstr(*pString);
            const int32_t result = m_Object->RetrieveStatistics(statistics);
            Bstr answer = Bstr::FromString(statistics);
            SysFreeString(*pString);
            *pString = answer.Detach();
            *pRC = result;
        });
    }
    HRESULT STDMETHODCALLTYPE UpdateStatistics(BSTR statisticsBuffer, LONG* pRC) override {
        return Returning("UpdateStatistics", pRC, [&] {
            return m_Object->UpdateStatistics(StringFromBstr(statisticsBuffer));
        });
    }

  protected:
    ServiceObject& Object() { return *m_Object; }

    // What a method reports when an exception reached its boundary:
    // OPOS_E_FAILURE in pRC (when it has one) and in the ResultCode property.
    auto Failed(LONG* pRC = nullptr) {
        return [this, pRC] {
            if (pRC != nullptr) {
                *pRC = kBoundaryFailure;
            }
            m_Object->RecordBoundaryFailure();
        };
    }
    template <class OnFailure, class Body>
    HRESULT Boundary(const char* method, OnFailure&& onFailure, Body&& body) noexcept {
        return AtBoundary(Derived::kTraceSource, method, onFailure, body);
    }
    // A method whose only out-parameter is its OPOS result.
    template <class Call>
    HRESULT Returning(const char* method, LONG* pRC, Call&& call) noexcept {
        if (pRC == nullptr) {
            return E_POINTER;
        }
        return Boundary(method, Failed(pRC), [&] { *pRC = call(); });
    }

  private:
    std::unique_ptr<ServiceObject> m_Object;
    std::unique_ptr<CDispatchEventTarget> m_EventTarget;
};

}  // namespace com
