// Variant: a VARIANT that clears itself (frees its BSTR, releases its
// interface), so that no VariantClear is written by hand. Its layout is a
// VARIANT's, so an array of them is a parameter block for IDispatch::Invoke.
//
// Threads: any; a Variant belongs to one thread at a time.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>

#include "com/bstr.h"

namespace com {

class Variant : public VARIANT {
  public:
    Variant() noexcept { VariantInit(this); }
    ~Variant() { VariantClear(this); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    static Variant Long(LONG value) noexcept {
        Variant v;
        v.vt = VT_I4;
        v.lVal = value;
        return v;
    }
    static Variant Bool(bool value) noexcept {
        Variant v;
        v.vt = VT_BOOL;
        v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    }
    // Converted from the system code page.
    static Variant String(const std::string& text) {
        Variant v;
        v.bstrVal = AllocBstrFromString(text);
        v.vt = VT_BSTR;
        return v;
    }
    // Holds its own reference.
    static Variant Dispatch(IDispatch* dispatch) noexcept {
        Variant v;
        v.vt = VT_DISPATCH;
        v.pdispVal = dispatch;
        if (dispatch != nullptr) {
            dispatch->AddRef();
        }
        return v;
    }
    // By reference: the callee reads and writes the caller's variable.
    static Variant LongRef(LONG* value) noexcept {
        Variant v;
        v.vt = VT_BYREF | VT_I4;
        v.plVal = value;
        return v;
    }
    static Variant BstrRef(BSTR* value) noexcept {
        Variant v;
        v.vt = VT_BYREF | VT_BSTR;
        v.pbstrVal = value;
        return v;
    }

    // Moving hands the contents over (the factories above, containers).
    Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }

    void Clear() noexcept { VariantClear(this); }
};

static_assert(sizeof(Variant) == sizeof(VARIANT), "a Variant array is a VARIANT array");

}  // namespace com
