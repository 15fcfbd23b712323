// OPOS result codes and scanner symbologies in words, for the check's output.
#pragma once

#include <cstdint>
#include <string>

namespace check {

// "OPOS_E_CLAIMED"; "" for a code without a name.
std::string ResultName(int32_t code);
// "102 OPOS_E_CLAIMED (claimed by another application)".
std::string ResultInWords(int32_t code);
// "UPC-A"; "type 999" for a type without a name.
std::string SymbologyName(int32_t type);

}  // namespace check
