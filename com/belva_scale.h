// CBelvaScale: the scale service object as a COM object — the class
// BelvaScale ("Belvarin.OPOS.Scale") with the dual interface IBelvaScale,
// around one CScale. The methods every interface of the library has come
// from the shell (com/service_object_shell.h); the scale's own are here,
// with the same shape: check the out-pointers, convert, call, convert back,
// inside the boundary. CURRENCY values pass as their 64-bit integer (ten-
// thousandths of the currency unit), unchanged.
#pragma once

#include "com/QuorvanSO.h"
#include "com/service_object_shell.h"
#include "scale/scale.h"

class CBelvaScale final
    : public com::CServiceObjectShell<CBelvaScale, IBelvaScale, &IID_IBelvaScale, CScale> {
  public:
    static constexpr char kTraceSource[] = "CBelvaScale";
    using CServiceObjectShell::CServiceObjectShell;

    // ---- DISPIDs 14 to 19
    HRESULT STDMETHODCALLTYPE DisplayText(BSTR Data, LONG* pRC) override {
        return Returning("DisplayText", pRC,
                         [&] { return Object().DisplayText(com::StringFromBstr(Data)); });
    }
    HRESULT STDMETHODCALLTYPE ReadWeight(LONG* pData, LONG Timeout, LONG* pRC) override {
        if (pData == nullptr || pRC == nullptr) {
            return E_POINTER;
        }
        return Boundary("ReadWeight", Failed(pRC), [&] {
            int32_t weight = *pData;
            *pRC = Object().ReadWeight(weight, Timeout);
            *pData = weight;
        });
    }
    HRESULT STDMETHODCALLTYPE ZeroScale(LONG* pRC) override {
        return Returning("ZeroScale", pRC, [&] { return Object().ZeroScale(); });
    }
    HRESULT STDMETHODCALLTYPE GetSalesPrice(CY* pCY) override {
        if (pCY == nullptr) {
            return E_POINTER;
        }
        pCY->int64 = 0;
        return Boundary("GetSalesPrice", Failed(), [&] { pCY->int64 = Object().GetSalesPrice(); });
    }
    HRESULT STDMETHODCALLTYPE GetUnitPrice(CY* pCY) override {
        if (pCY == nullptr) {
            return E_POINTER;
        }
        pCY->int64 = 0;
        return Boundary("GetUnitPrice", Failed(), [&] { pCY->int64 = Object().GetUnitPrice(); });
    }
    HRESULT STDMETHODCALLTYPE SetUnitPrice(CY NewUnitPrice) override {
        return Boundary("SetUnitPrice", Failed(),
                        [&] { Object().SetUnitPrice(NewUnitPrice.int64); });
    }
};
