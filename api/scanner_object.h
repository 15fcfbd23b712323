// CScannerObject: IBelvaScanner on top of CScanner, the Linux counterpart of
// the COM shell's scanner class. Each method passes its arguments to the
// CScanner method of the same name and returns what the dispatch interface
// returns in its [out, retval] parameter.
//
// Construction builds the CScanner (whose event queue starts its delivery
// thread) and then its hidden window on the calling thread, as the COM shell's
// final construction does; a window the system refuses throws
// std::system_error and nothing is left behind. Destruction (on the same
// thread) destroys the hidden window first, then the CScanner.
//
// Threads: the creating thread only (see api/belva_scanner.h). Not part of the
// installed interface.
#pragma once

#include <memory>

#include "api/belva_scanner.h"

class CScanner;

class CScannerObject final : public IBelvaScanner {
  public:
    CScannerObject();
    ~CScannerObject() override;
    CScannerObject(const CScannerObject&) = delete;
    CScannerObject& operator=(const CScannerObject&) = delete;

    int32_t OpenService(const std::string& DeviceClass, const std::string& DeviceName,
                        IOposEventSink* pDispatch) override;
    int32_t CheckHealth(int32_t Level) override;
    int32_t ClaimDevice(int32_t Timeout) override;
    int32_t ClearInput() override;
    int32_t CloseService() override;
    int32_t COFreezeEvents(bool Freeze) override;
    int32_t DirectIO(int32_t Command, int32_t& pData, std::string& pString) override;
    int32_t GetOpenResult() override;
    int32_t ReleaseDevice() override;
    int32_t GetPropertyNumber(int32_t PropIndex) override;
    std::string GetPropertyString(int32_t PropIndex) override;
    void SetPropertyNumber(int32_t PropIndex, int32_t Number) override;
    void SetPropertyString(int32_t PropIndex, const std::string& String) override;
    int32_t ResetStatistics(const std::string& statisticsBuffer) override;
    int32_t RetrieveStatistics(std::string& pString) override;
    int32_t UpdateStatistics(const std::string& statisticsBuffer) override;

  private:
    std::unique_ptr<CScanner> m_Scanner;
};
