// CDualObject: the COM side of a service object with one dual interface —
// reference counting with aggregation, QueryInterface for exactly IUnknown,
// IDispatch and the own interface, IDispatch from the registered type
// library, and creation with a final construction step.
//
//     class CBelvaScanner final
//         : public com::CDualObject<CBelvaScanner, IBelvaScanner, &IID_IBelvaScanner> {
//       public:
//         static constexpr char kTraceSource[] = "CBelvaScanner";
//         explicit CBelvaScanner(IUnknown* outer);   // may throw
//         HRESULT FinalConstruct() noexcept;         // after construction
//         // the interface's own methods ...
//     };
//     // class table: &CBelvaScanner::CreateInstance
//
// Identity. The object has two IUnknowns: the inner one (its own reference
// count, answers the three interfaces) and the dual interface's, which
// forwards to the controlling unknown — the aggregating object's, or the inner
// one when the object stands alone. IDispatch and the own interface are one
// and the same pointer.
//
// IDispatch. GetTypeInfoCount answers 1; GetTypeInfo, GetIDsOfNames and
// Invoke use the interface's type information from the registered type
// library, loaded at first use and kept while the object lives. Until it is
// loaded successfully every call that needs it fails with the loader's
// HRESULT (TYPE_E_LIBNOTREGISTERED when the library is not registered).
// Invoke goes through DispInvoke, which checks argument counts and types and
// coerces where the types allow it (DISP_E_BADPARAMCOUNT,
// DISP_E_TYPEMISMATCH with the argument's index, DISP_E_PARAMNOTOPTIONAL,
// ...); a parameter block that is not even well formed is E_INVALIDARG.
//
// Lifetime. CreateInstance constructs the object (E_OUTOFMEMORY when there is
// no memory; a std::system_error becomes its HRESULT, see
// HresultFromSystemError; any other failure E_FAIL, traced), runs
// FinalConstruct, then queries the requested interface; when either fails the
// object is destroyed and the failure returned. The last Release of the inner
// unknown destroys the object (the most derived destructor first). Objects
// count as live for DllCanUnloadNow from construction to the end of their
// destruction.
//
// Threads: the apartment thread that created the object ("Apartment"
// threading model). The reference count is an atomic all the same.
#pragma once

#include <windows.h>

#include <oaidl.h>
#include <oleauto.h>

#include <atomic>
#include <memory>

#include "com/com_ptr.h"
#include "com/method_boundary.h"
#include "com/module.h"
#include "com/type_library.h"

namespace com {

template <class Derived, class Interface, const IID* kInterfaceId>
class CDualObject : public Interface {
  public:
    // The class factory's CreateInstance for this class.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // An aggregated object hands out only its inner unknown.
        if (outer != nullptr && riid != IID_IUnknown) {
            return CLASS_E_NOAGGREGATION;
        }
        Derived* created = nullptr;
        const HRESULT constructed = CreationStep(Derived::kTraceSource, "CreateInstance", [&] {
            created = std::make_unique<Derived>(outer).release();
        });
        if (FAILED(constructed)) {
            return constructed;
        }
        // One reference while it is set up; releasing it destroys the object
        // when the final construction or the query failed.
        IUnknown& inner = created->inner_;
        inner.AddRef();
        HRESULT hr = created->FinalConstruct();
        if (SUCCEEDED(hr)) {
            hr = inner.QueryInterface(riid, object);
        }
        inner.Release();
        return hr;
    }

    // IUnknown of the dual interface: the controlling unknown's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return controlling_->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return controlling_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return controlling_->Release(); }

    // IDispatch.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) override {
        if (typeInfo == nullptr) {
            return E_POINTER;
        }
        *typeInfo = nullptr;
        if (index != 0) {
            return DISP_E_BADINDEX;
        }
        ITypeInfo* loaded = nullptr;
        const HRESULT hr = LoadedTypeInfo(&loaded);
        if (SUCCEEDED(hr)) {
            loaded->AddRef();
            *typeInfo = loaded;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (riid != IID_NULL) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        if (count != 0 && (names == nullptr || ids == nullptr)) {
            return E_INVALIDARG;
        }
        ITypeInfo* loaded = nullptr;
        const HRESULT hr = LoadedTypeInfo(&loaded);
        if (FAILED(hr)) {
            return hr;
        }
        return DispGetIDsOfNames(loaded, names, count, ids);
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError) override {
        if (riid != IID_NULL) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        if (params == nullptr || (params->cArgs != 0 && params->rgvarg == nullptr) ||
            params->cNamedArgs > params->cArgs ||
            (params->cNamedArgs != 0 && params->rgdispidNamedArgs == nullptr)) {
            return E_INVALIDARG;
        }
        ITypeInfo* loaded = nullptr;
        const HRESULT hr = LoadedTypeInfo(&loaded);
        if (FAILED(hr)) {
            return hr;
        }
        return DispInvoke(static_cast<Interface*>(this), loaded, member, flags, params, result,
                          exception, argumentError);
    }

    CDualObject(const CDualObject&) = delete;
    CDualObject& operator=(const CDualObject&) = delete;

  protected:
    explicit CDualObject(IUnknown* outer)
        : inner_(*this), controlling_(outer != nullptr ? outer : &inner_) {
        Module::ObjectCreated();
    }
    virtual ~CDualObject() { Module::ObjectDestroyed(); }

  private:
    // The non-delegating unknown: the object's own identity and count.
    class InnerUnknown final : public IUnknown {
      public:
        explicit InnerUnknown(CDualObject& owner) : owner_(owner) {}
        virtual ~InnerUnknown() = default;

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
            if (object == nullptr) {
                return E_POINTER;
            }
            if (riid == IID_IUnknown) {
                *object = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            if (riid == IID_IDispatch || riid == *kInterfaceId) {
                Interface* dual = &owner_;
                *object = dual;
                dual->AddRef();  // counts on the controlling unknown
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
        ULONG STDMETHODCALLTYPE Release() override {
            const ULONG left = --references_;
            if (left == 0) {
                // The reference count owns the object: the last reference
                // destroys it.
                delete &owner_;
            }
            return left;
        }

      private:
        CDualObject& owner_;
        std::atomic<ULONG> references_{0};
    };

    HRESULT LoadedTypeInfo(ITypeInfo** loaded) {
        if (!typeInfo_) {
            const HRESULT hr = typelib::LoadRegisteredTypeInfo(*kInterfaceId, typeInfo_.Put());
            if (FAILED(hr)) {
                return hr;
            }
        }
        *loaded = typeInfo_.Get();
        return S_OK;
    }

    InnerUnknown inner_;
    IUnknown* controlling_;
    com::ComPtr<ITypeInfo> typeInfo_;
};

}  // namespace com
