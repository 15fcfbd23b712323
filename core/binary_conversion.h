// BinaryConversion of the text properties both service objects hand out
// (ScanData, ScanDataLabel and the descriptions), by the CDevice::Flags bits:
//  - deviceflag::kBinaryConversionNone set: the text unchanged;
//  - else kBinaryConversionNibble set: each byte as two characters,
//    '0' + its high four bits then '0' + its low four bits (0x3A -> "3:");
//  - else (kBinaryConversionDecimal, or none of the three bits): each byte as
//    three decimal digits (0x3A -> "058").
// Other bits of `flags` do not matter. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

std::string ApplyBinaryConversion(const std::string& text, uint32_t flags);
