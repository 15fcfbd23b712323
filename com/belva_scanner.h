// CBelvaScanner: the scanner service object as a COM object — the class
// BelvaScanner ("Quorvan.Opos.Scanner") with the dual interface
// IBelvaScanner, around one CScanner.
//
// Creation (the class factory): construct the CScanner (its event queue's
// delivery thread starts), then in FinalConstruct create its hidden window on
// the calling thread; a window the system refuses fails the creation with
// HRESULT_FROM_WIN32 of the system's error, and the object is destroyed.
// Destruction (the last Release): the hidden window first, then the CScanner.
//
// Each method converts its arguments (BSTRs to byte strings in the system
// code page, VARIANT_BOOL to bool), calls the CScanner method, converts the
// results back and returns S_OK; an exception stops at the boundary (see
// com/method_boundary.h). Null out-pointers are E_POINTER.
//
// Threads: the apartment thread that created it; the CScanner's own threads
// reach that thread through the hidden window.
#pragma once

#include <memory>

#include "com/QuorvanSO.h"
#include "com/dual_object.h"

class CScanner;

class CBelvaScanner final
    : public com::CDualObject<CBelvaScanner, IBelvaScanner, &IID_IBelvaScanner> {
  public:
    static constexpr char kTraceSource[] = "CBelvaScanner";

    explicit CBelvaScanner(IUnknown* outer);
    ~CBelvaScanner() override;
    HRESULT FinalConstruct() noexcept;

    // IBelvaScanner
    HRESULT STDMETHODCALLTYPE OpenService(BSTR DeviceClass, BSTR DeviceName, IDispatch* pDispatch,
                                          LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE CheckHealth(LONG Level, LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE ClaimDevice(LONG Timeout, LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE ClearInput(LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE CloseService(LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE COFreezeEvents(VARIANT_BOOL Freeze, LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE DirectIO(LONG Command, LONG* pData, BSTR* pString,
                                       LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE GetOpenResult(LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE ReleaseDevice(LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE GetPropertyNumber(LONG PropIndex, LONG* pNumber) override;
    HRESULT STDMETHODCALLTYPE GetPropertyString(LONG PropIndex, BSTR* pString) override;
    HRESULT STDMETHODCALLTYPE SetPropertyNumber(LONG PropIndex, LONG Number) override;
    HRESULT STDMETHODCALLTYPE SetPropertyString(LONG PropIndex, BSTR String) override;
    HRESULT STDMETHODCALLTYPE ResetStatistics(BSTR statisticsBuffer, LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE RetrieveStatistics(BSTR* pString, LONG* pRC) override;
    HRESULT STDMETHODCALLTYPE UpdateStatistics(BSTR statisticsBuffer, LONG* pRC) override;

  private:
    // What a method reports when an exception reached its boundary:
    // OPOS_E_FAILURE in pRC (when it has one) and in the ResultCode property.
    auto Failed(LONG* pRC = nullptr) {
        return [this, pRC] {
            if (pRC != nullptr) {
                *pRC = com::kBoundaryFailure;
            }
            RecordFailure();
        };
    }
    void RecordFailure() noexcept;

    std::unique_ptr<CScanner> m_Scanner;
};
