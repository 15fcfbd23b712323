/*
 * Carries calls on the scanner's COM interface over to the CScanner that each object owns. A
 * method first refuses null out-pointers with E_POINTER, then does its work in a lambda run by
 * AtBoundary, where BSTRs become std::string and results are written back. The HRESULT thus speaks
 * of the COM call, while the OPOS result travels separately in pRC. The hidden window is created
 * in FinalConstruct, after the constructor, and destroyed before the CScanner is.
 */
#include "com/belva_scanner.h"

#include <string>

#include "platform/win32/bstr.h"
#include "scanner/scanner.h"

using com::AtBoundary;
using platform::win32::Bstr;
using platform::win32::StringFromBstr;

CBelvaScanner::CBelvaScanner(IUnknown* outer)
    : CDualObject(outer), m_Scanner(std::make_unique<CScanner>()) {}

CBelvaScanner::~CBelvaScanner() {
    // The window goes while the CScanner is still whole; only then is the scanner itself deleted.
    m_Scanner->DestroyHiddenWindow();
    m_Scanner.reset();
}

// A separate step from the constructor, so that a failure to create the window can be returned as
// an HRESULT.
HRESULT CBelvaScanner::FinalConstruct() noexcept {
    return com::CreationStep(kTraceSource, "FinalConstruct",
                             [this] { m_Scanner->CreateHiddenWindow(); });
}

// Leaves the failure in ResultCode, where an application looks after a call that has no pRC, such
// as a property write.
void CBelvaScanner::RecordFailure() noexcept {
    m_Scanner->ResultCode = com::kBoundaryFailure;
}

HRESULT CBelvaScanner::OpenService(BSTR DeviceClass, BSTR DeviceName, IDispatch* pDispatch,
                                   LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "OpenService", Failed(pRC), [&] {
        *pRC = m_Scanner->OpenService(StringFromBstr(DeviceClass), StringFromBstr(DeviceName),
                                      pDispatch);
    });
}

HRESULT CBelvaScanner::CheckHealth(LONG Level, LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "CheckHealth", Failed(pRC),
                      [&] { *pRC = m_Scanner->CheckHealth(Level); });
}

HRESULT CBelvaScanner::ClaimDevice(LONG Timeout, LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "ClaimDevice", Failed(pRC),
                      [&] { *pRC = m_Scanner->ClaimDevice(Timeout); });
}

HRESULT CBelvaScanner::ClearInput(LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "ClearInput", Failed(pRC),
                      [&] { *pRC = m_Scanner->ClearInput(); });
}

HRESULT CBelvaScanner::CloseService(LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "CloseService", Failed(pRC),
                      [&] { *pRC = m_Scanner->CloseService(); });
}

HRESULT CBelvaScanner::COFreezeEvents(VARIANT_BOOL Freeze, LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    // VARIANT_TRUE is -1, not 1, so the flag is compared with VARIANT_FALSE; any other value
    // counts as true.
    return AtBoundary(kTraceSource, "COFreezeEvents", Failed(pRC),
                      [&] { *pRC = m_Scanner->COFreezeEvents(Freeze != VARIANT_FALSE); });
}

HRESULT CBelvaScanner::DirectIO(LONG Command, LONG* pData, BSTR* pString, LONG* pRC) {
    if (pData == nullptr || pString == nullptr || pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "DirectIO", Failed(pRC), [&] {
        // Works on copies, so the caller's number and string stay as they were if the call or a
        // conversion throws.
        int32_t data = *pData;
        std::string text = StringFromBstr(*pString);
        const int32_t result = m_Scanner->DirectIO(Command, data, text);
        // The answer is allocated before the caller's string is freed. In the other order, a
        // failed allocation would leave the caller holding a freed BSTR.
        Bstr answer = Bstr::FromString(text);
        *pData = data;
        // pString is an in/out parameter: the old string is freed here, and Detach passes
        // ownership of the new one to the caller.
        SysFreeString(*pString);
        *pString = answer.Detach();
        *pRC = result;
    });
}

HRESULT CBelvaScanner::GetOpenResult(LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "GetOpenResult", Failed(pRC),
                      [&] { *pRC = m_Scanner->GetOpenResult(); });
}

HRESULT CBelvaScanner::ReleaseDevice(LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "ReleaseDevice", Failed(pRC),
                      [&] { *pRC = m_Scanner->ReleaseDevice(); });
}

HRESULT CBelvaScanner::GetPropertyNumber(LONG PropIndex, LONG* pNumber) {
    if (pNumber == nullptr) {
        return E_POINTER;
    }
    *pNumber = 0;
    // The number was set to 0 beforehand, so a caller that ignores the HRESULT reads 0 after a
    // failure, not an undefined value.
    return AtBoundary(kTraceSource, "GetPropertyNumber", Failed(), [&] {
        int32_t number = 0;
        m_Scanner->GetPropertyNumber(PropIndex, number);
        *pNumber = number;
    });
}

// Here pString is for output only: what it held is overwritten without being freed, unlike in
// DirectIO and RetrieveStatistics. The caller must free the string it receives.
HRESULT CBelvaScanner::GetPropertyString(LONG PropIndex, BSTR* pString) {
    if (pString == nullptr) {
        return E_POINTER;
    }
    *pString = nullptr;
    return AtBoundary(kTraceSource, "GetPropertyString", Failed(), [&] {
        std::string text;
        m_Scanner->GetPropertyString(PropIndex, text);
        *pString = platform::win32::AllocBstrFromString(text);
    });
}

HRESULT CBelvaScanner::SetPropertyNumber(LONG PropIndex, LONG Number) {
    return AtBoundary(kTraceSource, "SetPropertyNumber", Failed(),
                      [&] { m_Scanner->SetPropertyNumber(PropIndex, Number); });
}

HRESULT CBelvaScanner::SetPropertyString(LONG PropIndex, BSTR String) {
    return AtBoundary(kTraceSource, "SetPropertyString", Failed(),
                      [&] { m_Scanner->SetPropertyString(PropIndex, StringFromBstr(String)); });
}

HRESULT CBelvaScanner::ResetStatistics(BSTR statisticsBuffer, LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "ResetStatistics", Failed(pRC),
                      [&] { *pRC = m_Scanner->ResetStatistics(StringFromBstr(statisticsBuffer)); });
}

HRESULT CBelvaScanner::RetrieveStatistics(BSTR* pString, LONG* pRC) {
    if (pString == nullptr || pRC == nullptr) {
        return E_POINTER;
    }
    // Follows the same order as DirectIO: convert the request, call, allocate the answer, and only
    // then free the caller's BSTR and replace it.
    return AtBoundary(kTraceSource, "RetrieveStatistics", Failed(pRC), [&] {
        std::string statistics = StringFromBstr(*pString);
        const int32_t result = m_Scanner->RetrieveStatistics(statistics);
        Bstr answer = Bstr::FromString(statistics);
        SysFreeString(*pString);
        *pString = answer.Detach();
        *pRC = result;
    });
}

HRESULT CBelvaScanner::UpdateStatistics(BSTR statisticsBuffer, LONG* pRC) {
    if (pRC == nullptr) {
        return E_POINTER;
    }
    return AtBoundary(kTraceSource, "UpdateStatistics", Failed(pRC), [&] {
        *pRC = m_Scanner->UpdateStatistics(StringFromBstr(statisticsBuffer));
    });
}
