// Work in progress: the interface compiles and links; the behaviour follows.
#include "scanner/scanner.h"

#include "core/opos_event.h"

CScanner::CScanner() {
    EventQueue.SetCallback(this, &CScanner::ProcessEventCallback);
}

CScanner::~CScanner() {
    StopRemoteMutexRequests();
    ForgetChannelUse(this);
    DestroyHiddenWindow();
    EventQueue.Stop();
}

int32_t CScanner::OpenService(const std::string&, const std::string&, platform::ControlObject*) {
    return OPOS_E_FAILURE;
}
int32_t CScanner::CheckHealth(int32_t) {
    return OPOS_E_FAILURE;
}
int32_t CScanner::ClaimDevice(int32_t) {
    return OPOS_E_FAILURE;
}
int32_t CScanner::ClearInput() {
    return OPOS_E_FAILURE;
}
int32_t CScanner::CloseService() {
    return OPOS_E_FAILURE;
}
int32_t CScanner::COFreezeEvents(bool) {
    return OPOS_E_FAILURE;
}
int32_t CScanner::DirectIO(int32_t, int32_t&, std::string&) {
    return OPOS_E_FAILURE;
}
int32_t CScanner::GetOpenResult() {
    return OPOS_E_FAILURE;
}
int32_t CScanner::ReleaseDevice() {
    return OPOS_E_FAILURE;
}
void CScanner::GetPropertyNumber(int32_t, int32_t&) {}
void CScanner::GetPropertyString(int32_t, std::string&) {}
void CScanner::SetPropertyNumber(int32_t, int32_t) {}
void CScanner::SetPropertyString(int32_t, const std::string&) {}
int32_t CScanner::ResetStatistics(const std::string&) {
    return OPOS_E_ILLEGAL;
}
int32_t CScanner::RetrieveStatistics(std::string&) {
    return OPOS_E_FAILURE;
}
int32_t CScanner::UpdateStatistics(const std::string&) {
    return OPOS_E_ILLEGAL;
}
void CScanner::OnClientData(const std::string&) {}
void CScanner::OnServerData(const std::string&) {}
intptr_t CScanner::OnWindowTimer(uintptr_t) {
    return 0;
}
intptr_t CScanner::OnDataEventMessage(uintptr_t, intptr_t) {
    return 0;
}
void CScanner::ProcessEventCallback(void*, COposEvent*) {}
void CScanner::StopRemoteMutexRequests() {}
