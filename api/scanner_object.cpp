/*
 * Adapts CScanner to the IBelvaScanner interface by delegation, with the result codes passed
 * through unchanged. The two property getters differ in turning CScanner's out parameters into
 * return values, and the two setters return nothing, so their outcome is read from the ResultCode
 * property. No method tests m_Scanner for null, because it is set from construction until the
 * destructor resets it.
 */
#include "api/scanner_object.h"

#include "scanner/scanner.h"

CScannerObject::CScannerObject() : m_Scanner(std::make_unique<CScanner>()) {
    // Throws std::system_error; m_Scanner then goes with the half-made object.
    m_Scanner->CreateHiddenWindow();
}

// Defined here and not in the header, which only forward-declares CScanner: the unique_ptr needs
// the complete type to delete it.
CScannerObject::~CScannerObject() {
    m_Scanner->DestroyHiddenWindow();
    m_Scanner.reset();
}

int32_t CScannerObject::OpenService(const std::string& DeviceClass, const std::string& DeviceName,
                                    IOposEventSink* pDispatch) {
    return m_Scanner->OpenService(DeviceClass, DeviceName, pDispatch);
}

int32_t CScannerObject::CheckHealth(int32_t Level) {
    return m_Scanner->CheckHealth(Level);
}

int32_t CScannerObject::ClaimDevice(int32_t Timeout) {
    return m_Scanner->ClaimDevice(Timeout);
}

int32_t CScannerObject::ClearInput() {
    return m_Scanner->ClearInput();
}

int32_t CScannerObject::CloseService() {
    return m_Scanner->CloseService();
}

int32_t CScannerObject::COFreezeEvents(bool Freeze) {
    return m_Scanner->COFreezeEvents(Freeze);
}

// Both references go straight through, so whatever the scanner writes lands in the caller's own
// variables.
int32_t CScannerObject::DirectIO(int32_t Command, int32_t& pData, std::string& pString) {
    return m_Scanner->DirectIO(Command, pData, pString);
}

int32_t CScannerObject::GetOpenResult() {
    return m_Scanner->GetOpenResult();
}

int32_t CScannerObject::ReleaseDevice() {
    return m_Scanner->ReleaseDevice();
}

int32_t CScannerObject::GetPropertyNumber(int32_t PropIndex) {
    // The retval of a dispatch call starts out empty (0); the service object
    // leaves it so when it writes no value.
    int32_t number = 0;
    m_Scanner->GetPropertyNumber(PropIndex, number);
    return number;
}

std::string CScannerObject::GetPropertyString(int32_t PropIndex) {
    std::string text;
    // The text stays empty if the scanner writes nothing; ResultCode tells that apart from a
    // property whose value is empty.
    m_Scanner->GetPropertyString(PropIndex, text);
    return text;
}

void CScannerObject::SetPropertyNumber(int32_t PropIndex, int32_t Number) {
    m_Scanner->SetPropertyNumber(PropIndex, Number);
}

void CScannerObject::SetPropertyString(int32_t PropIndex, const std::string& String) {
    m_Scanner->SetPropertyString(PropIndex, String);
}

int32_t CScannerObject::ResetStatistics(const std::string& statisticsBuffer) {
    return m_Scanner->ResetStatistics(statisticsBuffer);
}

int32_t CScannerObject::RetrieveStatistics(std::string& pString) {
    return m_Scanner->RetrieveStatistics(pString);
}

int32_t CScannerObject::UpdateStatistics(const std::string& statisticsBuffer) {
    return m_Scanner->UpdateStatistics(statisticsBuffer);
}
