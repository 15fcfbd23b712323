// CClassFactory: the class object DllGetClassObject hands out, one per
// request, creating objects of one class of the class table. It counts as a
// live object for DllCanUnloadNow while it exists; LockServer(TRUE) keeps
// the library loaded until the matching LockServer(FALSE).
//
// Threads: any (its state is its constant class entry and an atomic count).
#pragma once

#include <objbase.h>
#include <unknwn.h>

#include <atomic>

#include "com/class_table.h"

namespace com {

// The class object of `clsid` queried for `riid` (DllGetClassObject).
// CLASS_E_CLASSNOTAVAILABLE for a class the library does not have.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept;

class CClassFactory final : public IClassFactory {
  public:
    explicit CClassFactory(const ClassEntry& entry);
    virtual ~CClassFactory();
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  private:
    const ClassEntry& entry_;
    std::atomic<ULONG> references_{0};
};

}  // namespace com
