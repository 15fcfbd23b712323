// Creating service objects by ProgID, as an OPOS Control Object does with
// CoCreateInstance on Windows: the device entry's default value names the
// ProgID, the Control Object creates that class and drives it.
//
//   std::string why;
//   std::unique_ptr<IBelvaScanner> scanner = quorvanso::CreateScanner("Quorvan.Opos.Scanner",
//   &why); if (!scanner) { ... why ... } std::unique_ptr<IBelvaScale> scale =
//   quorvanso::CreateScale("Belvarin.OPOS.Scale", &why);
//
// Creation happens on the calling thread, which becomes the object's
// apartment: the object's hidden window (through which its background threads
// reach the application) is made there, its events are delivered there while
// the thread pumps (api/apartment.h), and the object must be called and
// destroyed there. Destroying the object stops its device use, its hidden
// window and its event delivery thread, in that order; no event is delivered
// afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/belva_scale.h"
#include "api/belva_scanner.h"
#include "api/export.h"

namespace quorvanso {

// One creatable class of the library.
struct ServiceObjectClass {
    const char* progId;           // version-independent: "Quorvan.Opos.Scanner"
    const char* versionedProgId;  // "Quorvan.Opos.Scanner.1"
    const char* description;      // "Quorvan OPOS Scanner Class"
    const char* interfaceName;    // "IBelvaScanner" (or "IBelvaScale")
};

// Every class the library offers.
QSO_API std::vector<ServiceObjectClass> ServiceObjectClasses();

// The class a ProgID names (either form; like the registry keys they are on
// Windows, ProgIDs compare without regard to ASCII case); null if none.
QSO_API const ServiceObjectClass* FindServiceObjectClass(const std::string& progId);

// Creates a scanner service object of the class `progId` names. Null, with the
// reason in *error (when given), if the ProgID names no class of this library,
// names a class that is not a scanner, or the object cannot be made (its
// hidden window refused by the system).
QSO_API std::unique_ptr<IBelvaScanner> CreateScanner(const std::string& progId,
                                                     std::string* error = nullptr);

// Creates a scale service object of the class `progId` names
// ("Belvarin.OPOS.Scale" or "Belvarin.OPOS.Scale.1"), by the same rules.
QSO_API std::unique_ptr<IBelvaScale> CreateScale(const std::string& progId,
                                                 std::string* error = nullptr);

}  // namespace quorvanso
