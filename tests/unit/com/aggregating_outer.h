// An aggregating object for the COM tests: its own identity and reference
// count (a test object on the stack; the count is only watched), every other
// interface from the inner object it holds.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include "com/com_ptr.h"

namespace comtest {

class Outer final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, object) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    com::ComPtr<IUnknown> inner;
    ULONG references = 1;
};

}  // namespace comtest
