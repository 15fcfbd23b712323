// The creatable classes of the library: what the class factories create and
// what registration writes. Adding a class is one entry here and its object
// class (CBelvaScanner for the scanner).
//
// Threads: any; the table is constant.
#pragma once

#include <objbase.h>

#include <cstddef>

namespace com {

struct ClassEntry {
    const CLSID* clsid;
    const wchar_t* progId;             // versioned: "Quorvan.Opos.Scanner.1"
    const wchar_t* independentProgId;  // "Quorvan.Opos.Scanner"
    const wchar_t* description;        // "Quorvan OPOS Scanner Class"
    // IClassFactory::CreateInstance of the class.
    HRESULT (*createInstance)(IUnknown* outer, REFIID riid, void** object);
};

struct ClassTable {
    const ClassEntry* begin() const;
    const ClassEntry* end() const;
};

// Every class of the library.
ClassTable Classes();

// The entry of `clsid`, or null.
const ClassEntry* FindClass(REFCLSID clsid);

}  // namespace com
