// IBelvaScale: the scale service object as a C++ interface, the Linux
// counterpart of the dispatch interface of the same name. Same methods, in the
// same order (DISPIDs 1 to 22), with the same parameters, by the rules of
// api/belva_scanner.h:
//   - an [out, retval] parameter is the return value: the OPOS result code
//     (pRC) of most methods, the property value of GetPropertyNumber and
//     GetPropertyString, the price of GetSalesPrice and GetUnitPrice;
//   - [in, out] parameters are references (DirectIO's pData and pString,
//     ReadWeight's pData, RetrieveStatistics' pString);
//   - BSTRs are byte strings in the system code page; VARIANT_BOOL is bool;
//     CURRENCY is quorvanso::Currency, a 64-bit integer in ten-thousandths of
//     the currency unit (the OLE CURRENCY's own representation);
//   - OpenService takes the application's event sink where the dispatch
//     interface takes the Control Object's IDispatch.
// The OPOS result of every method is also left in the ResultCode property
// (GetPropertyNumber(PIDX_ResultCode)).
//
// Weights are in thousandths of the unit that WeightUnit (PIDXScal_WeightUnit)
// names. An asynchronous ReadWeight (AsyncMode set) returns at once; the
// weight arrives as SOData's Status, or the time-out as SOError (112, 0,
// OPOS_EL_INPUT), whose ErrorResponse the sink may set to OPOS_ER_RETRY (read
// again) or leave at OPOS_ER_CLEAR.
//
// Objects come from quorvanso::CreateScale (api/service_objects.h).
//
// Threads: as IBelvaScanner. An object belongs to the thread that created it;
// a synchronous ReadWeight blocks that thread for up to its Timeout.
#pragma once

#include <cstdint>
#include <string>

#include "api/opos_event_sink.h"

namespace quorvanso {
// An OLE CURRENCY value: ten-thousandths of the currency unit.
using Currency = int64_t;
}  // namespace quorvanso

class IBelvaScale {
  public:
    virtual ~IBelvaScale() = default;

    // 1 to 13: as IBelvaScanner (api/belva_scanner.h).
    virtual int32_t OpenService(const std::string& DeviceClass, const std::string& DeviceName,
                                IOposEventSink* pDispatch) = 0;
    virtual int32_t CheckHealth(int32_t Level) = 0;
    virtual int32_t ClaimDevice(int32_t Timeout) = 0;
    virtual int32_t ClearInput() = 0;
    virtual int32_t CloseService() = 0;
    virtual int32_t COFreezeEvents(bool Freeze) = 0;
    virtual int32_t DirectIO(int32_t Command, int32_t& pData, std::string& pString) = 0;
    virtual int32_t GetOpenResult() = 0;
    virtual int32_t ReleaseDevice() = 0;
    virtual int32_t GetPropertyNumber(int32_t PropIndex) = 0;
    virtual std::string GetPropertyString(int32_t PropIndex) = 0;
    virtual void SetPropertyNumber(int32_t PropIndex, int32_t Number) = 0;
    virtual void SetPropertyString(int32_t PropIndex, const std::string& String) = 0;
    // 14. The scale has no display: OPOS_E_ILLEGAL.
    virtual int32_t DisplayText(const std::string& Data) = 0;
    // 15. pData: out, the weight (synchronous); 0 in asynchronous mode. Timeout
    //     in milliseconds; -1 waits without limit; 0 is 3000 in a synchronous read.
    virtual int32_t ReadWeight(int32_t& pData, int32_t Timeout) = 0;
    // 16.
    virtual int32_t ZeroScale() = 0;
    // 17, 18. The scale calculates no prices: 0.
    virtual quorvanso::Currency GetSalesPrice() = 0;
    virtual quorvanso::Currency GetUnitPrice() = 0;
    // 19. Refused: the result is in ResultCode (OPOS_E_ILLEGAL).
    virtual void SetUnitPrice(quorvanso::Currency NewUnitPrice) = 0;
    // 20 to 22.
    virtual int32_t ResetStatistics(const std::string& statisticsBuffer) = 0;
    virtual int32_t RetrieveStatistics(std::string& pString) = 0;
    virtual int32_t UpdateStatistics(const std::string& statisticsBuffer) = 0;
};
