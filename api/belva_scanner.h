// IBelvaScanner: the scanner service object as a C++ interface, the Linux
// counterpart of the dispatch interface of the same name. Same methods, in the
// same order (DISPIDs 1 to 16), with the same parameters:
//   - an [out, retval] parameter is the return value: the OPOS result code
//     (pRC) of most methods, the property value of GetPropertyNumber and
//     GetPropertyString;
//   - [in, out] parameters are references (DirectIO's pData and pString,
//     RetrieveStatistics' pString);
//   - BSTRs are byte strings in the system code page; VARIANT_BOOL is bool;
//   - OpenService takes the application's event sink where the dispatch
//     interface takes the Control Object's IDispatch.
// The OPOS result of every method is also left in the ResultCode property
// (GetPropertyNumber(PIDX_ResultCode)).
//
// Objects come from quorvanso::CreateScanner (api/service_objects.h).
//
// Threads: an object belongs to the thread that created it (its apartment).
// Every method, and the destruction of the object, must run on that thread.
// Events reach the sink on that thread only, while it pumps the apartment
// (api/apartment.h); the sink may call any method of the object from inside
// an event (reading ScanData after SOData, setting DataEventEnabled again).
#pragma once

#include <cstdint>
#include <string>

#include "api/opos_event_sink.h"

class IBelvaScanner {
  public:
    virtual ~IBelvaScanner() = default;

    // 1. pDispatch receives the events; it must outlive the object's use of it
    //    (until CloseService, or the object's destruction).
    virtual int32_t OpenService(const std::string& DeviceClass, const std::string& DeviceName,
                                IOposEventSink* pDispatch) = 0;
    // 2.
    virtual int32_t CheckHealth(int32_t Level) = 0;
    // 3. Timeout in milliseconds: 0 does not wait, -1 waits without limit.
    virtual int32_t ClaimDevice(int32_t Timeout) = 0;
    // 4.
    virtual int32_t ClearInput() = 0;
    // 5.
    virtual int32_t CloseService() = 0;
    // 6.
    virtual int32_t COFreezeEvents(bool Freeze) = 0;
    // 7.
    virtual int32_t DirectIO(int32_t Command, int32_t& pData, std::string& pString) = 0;
    // 8.
    virtual int32_t GetOpenResult() = 0;
    // 9.
    virtual int32_t ReleaseDevice() = 0;
    // 10. The property's value; 0 where the service object writes none (an
    //     index it refuses, DeviceEnabled before ClaimDevice): the result is
    //     then in ResultCode.
    virtual int32_t GetPropertyNumber(int32_t PropIndex) = 0;
    // 11. The text, converted by BinaryConversion.
    virtual std::string GetPropertyString(int32_t PropIndex) = 0;
    // 12. The result is in ResultCode.
    virtual void SetPropertyNumber(int32_t PropIndex, int32_t Number) = 0;
    // 13. The result is in ResultCode.
    virtual void SetPropertyString(int32_t PropIndex, const std::string& String) = 0;
    // 14.
    virtual int32_t ResetStatistics(const std::string& statisticsBuffer) = 0;
    // 15. pString: in, the statistics wanted ("" all, "U_", "M_" or a list of
    //     names); out, the UnifiedPOS statistics document.
    virtual int32_t RetrieveStatistics(std::string& pString) = 0;
    // 16.
    virtual int32_t UpdateStatistics(const std::string& statisticsBuffer) = 0;
};
