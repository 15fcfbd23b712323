// CServiceObjectApi<Interface, ServiceObject>: a service object behind one of
// the library's C++ interfaces (IBelvaScanner, ...), the Linux counterpart of
// the COM shell, written once for every device class. It implements the
// methods that every interface of the library has — OpenService ..
// SetPropertyString and the three statistics methods — by passing them to the
// service-object base (core/service_object.h), which keeps every exception
// inside; a device class with methods of its own derives from it and adds
// them. Each returns what the dispatch interface returns in its
// [out, retval] parameter.
//
//     using CScannerObject = CServiceObjectApi<IBelvaScanner, CScanner>;
//
// Construction builds the service object (whose event queue starts its
// delivery thread) and then its hidden window on the calling thread, as the
// COM shell's final construction does; a window the system refuses throws
// std::system_error and nothing is left behind. Destruction (on the same
// thread) destroys the hidden window first, then the service object.
//
// Threads: the creating thread only (see api/belva_scanner.h). Not part of
// the installed interface.
#pragma once

#include <memory>
#include <string>

#include "api/opos_event_sink.h"

template <class Interface, class ServiceObject>
class CServiceObjectApi : public Interface {
  public:
    CServiceObjectApi() : m_Object(std::make_unique<ServiceObject>()) {
        // Throws std::system_error; m_Object then goes with the half-made object.
        m_Object->CreateHiddenWindow();
    }
    ~CServiceObjectApi() override {
        m_Object->DestroyHiddenWindow();
        m_Object.reset();
    }
    CServiceObjectApi(const CServiceObjectApi&) = delete;
    CServiceObjectApi& operator=(const CServiceObjectApi&) = delete;

    int32_t OpenService(const std::string& DeviceClass, const std::string& DeviceName,
                        IOposEventSink* pDispatch) override {
        return m_Object->OpenService(DeviceClass, DeviceName, pDispatch);
    }
    int32_t CheckHealth(int32_t Level) override { return m_Object->CheckHealth(Level); }
    int32_t ClaimDevice(int32_t Timeout) override { return m_Object->ClaimDevice(Timeout); }
    int32_t ClearInput() override { return m_Object->ClearInput(); }
    int32_t CloseService() override { return m_Object->CloseService(); }
    int32_t COFreezeEvents(bool Freeze) override { return m_Object->COFreezeEvents(Freeze); }
    int32_t DirectIO(int32_t Command, int32_t& pData, std::string& pString) override {
        return m_Object->DirectIO(Command, pData, pString);
    }
    int32_t GetOpenResult() override { return m_Object->GetOpenResult(); }
    int32_t ReleaseDevice() override { return m_Object->ReleaseDevice(); }
    int32_t GetPropertyNumber(int32_t PropIndex) override {
        // The retval of a dispatch call starts out empty (0); the service
        // object leaves it so when it writes no value.
        int32_t number = 0;
        m_Object->GetPropertyNumber(PropIndex, number);
        return number;
    }
    std::string GetPropertyString(int32_t PropIndex) override {
        std::string text;
        m_Object->GetPropertyString(PropIndex, text);
        return text;
    }
    void SetPropertyNumber(int32_t PropIndex, int32_t Number) override {
        m_Object->SetPropertyNumber(PropIndex, Number);
    }
    void SetPropertyString(int32_t PropIndex, const std::string& String) override {
        m_Object->SetPropertyString(PropIndex, String);
    }
    int32_t ResetStatistics(const std::string& statisticsBuffer) override {
        return m_Object->ResetStatistics(statisticsBuffer);
    }
    int32_t RetrieveStatistics(std::string& pString) override {
        return m_Object->RetrieveStatistics(pString);
    }
    int32_t UpdateStatistics(const std::string& statisticsBuffer) override {
        return m_Object->UpdateStatistics(statisticsBuffer);
    }

  protected:
    ServiceObject& Object() { return *m_Object; }

  private:
    std::unique_ptr<ServiceObject> m_Object;
};
