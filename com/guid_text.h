// A GUID as the registry writes it: "{52798D82-83A9-414C-BA2E-17734EAACB1A}".
#pragma once

#include <objbase.h>

#include <string>

namespace com {

inline std::wstring GuidText(REFGUID guid) {
    wchar_t text[40];
    const int length = StringFromGUID2(guid, text, 40);
    return std::wstring(text, length > 0 ? length - 1 : 0);
}

}  // namespace com
