/*
 * Holds the constant table of creatable classes; Classes() returns a view without data whose begin
 * and end point into kClasses, so FindClass can walk the entries in a range-for loop.
 */
#include "com/class_table.h"

#include <iterator>

#include "com/QuorvanSO.h"
#include "com/belva_scale.h"
#include "com/belva_scanner.h"

namespace com {

namespace {

const ClassEntry kClasses[] = {
    {&CLSID_BelvaScanner, L"Quorvan.Opos.Scanner.1", L"Quorvan.Opos.Scanner",
     L"Quorvan OPOS Scanner Class", &CBelvaScanner::CreateInstance},
    {&CLSID_BelvaScale, L"Belvarin.OPOS.Scale.1", L"Belvarin.OPOS.Scale",
     L"Belvarin OPOS Scale Class", &CBelvaScale::CreateInstance},
};

}  // namespace

const ClassEntry* ClassTable::begin() const {
    return std::begin(kClasses);
}

const ClassEntry* ClassTable::end() const {
    return std::end(kClasses);
}

ClassTable Classes() {
    return ClassTable{};
}

const ClassEntry* FindClass(REFCLSID clsid) {
    for (const ClassEntry& entry : Classes()) {
        if (IsEqualCLSID(*entry.clsid, clsid)) {
            // Points into the static table, so the caller must not free it.
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace com
