/*
 * Creates scanner and scale service objects from a ProgID by way of one constant table. The lookup
 * accepts either ProgID form and yields a table entry; the entry's kind is then checked against
 * the one the caller wants, and only after that is the object constructed, together with its
 * hidden window. An unknown ProgID, a wrong kind or a refused window gives null and an optional
 * reason. The listing and lookup functions read the same table, so they report just what can be
 * created.
 */
#include "api/service_objects.h"

#include <array>
#include <cctype>
#include <cstring>
#include <system_error>

#include "api/service_object_api.h"
#include "config/registry_names.h"
#include "scale/scale.h"
#include "scanner/scanner.h"

namespace quorvanso {

namespace {

enum class Kind { kScanner, kScale };

// Pairs the public class description with the kind, which stays internal to this file.
struct ClassEntry {
    ServiceObjectClass info;
    Kind kind;
};

// The class table: what each ProgID creates, and which interface it has.
const std::array<ClassEntry, 2> kClasses = {{
    {{ProgIds::Scanner, "Quorvan.Opos.Scanner.1", "Quorvan OPOS Scanner Class", "IBelvaScanner"},
     Kind::kScanner},
    {{ProgIds::Scale, "Belvarin.OPOS.Scale.1", "Belvarin OPOS Scale Class", "IBelvaScale"},
     Kind::kScale},
}};

// ProgIDs are registry key names, which compare without regard to case.
bool SameProgId(const std::string& given, const char* known) {
    const std::size_t length = std::strlen(known);
    if (given.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        // The casts are needed because tolower is undefined for negative values other than EOF,
        // and bytes above 0x7F are negative where char is signed.
        if (std::tolower(static_cast<unsigned char>(given[i])) !=
            std::tolower(static_cast<unsigned char>(known[i]))) {
            return false;
        }
    }
    return true;
}

// The result points into kClasses, which has static storage, so callers may keep it and must not
// free it.
const ClassEntry* FindEntry(const std::string& progId) {
    for (const ClassEntry& entry : kClasses) {
        if (SameProgId(progId, entry.info.progId) ||
            SameProgId(progId, entry.info.versionedProgId)) {
            return &entry;
        }
    }
    return nullptr;
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// The scale: the methods every interface has come from the shared adapter,
// the scale's own ones are here.
class CScaleObject final : public CServiceObjectApi<IBelvaScale, CScale> {
  public:
    int32_t DisplayText(const std::string& Data) override { return Object().DisplayText(Data); }
    int32_t ReadWeight(int32_t& pData, int32_t Timeout) override {
        return Object().ReadWeight(pData, Timeout);
    }
    int32_t ZeroScale() override { return Object().ZeroScale(); }
    Currency GetSalesPrice() override { return Object().GetSalesPrice(); }
    Currency GetUnitPrice() override { return Object().GetUnitPrice(); }
    void SetUnitPrice(Currency NewUnitPrice) override { Object().SetUnitPrice(NewUnitPrice); }
};

// Builds the object of `kind`, or null with the reason.
template <class Object, class Interface>
std::unique_ptr<Interface> Create(const std::string& progId, Kind kind, const char* what,
                                  std::string* error) {
    const ClassEntry* entry = FindEntry(progId);
    if (entry == nullptr) {
        SetError(error, "No service object class is registered as \"" + progId + "\".");
        return nullptr;
    }
    // CreateScanner with "Belvarin.OPOS.Scale.1" gets past the lookup but stops here, before any
    // object or window is made.
    if (entry->kind != kind) {
        SetError(error, "\"" + progId + "\" is a " + entry->info.interfaceName + " class, not a " +
                            what + ".");
        return nullptr;
    }
    try {
        // Only std::system_error becomes null; other exceptions, such as std::bad_alloc, reach the
        // caller.
        return std::make_unique<Object>();
    } catch (const std::system_error& failure) {
        SetError(error, "Cannot create the hidden window of \"" + progId + "\": " + failure.what() +
                            " (Code:" + std::to_string(failure.code().value()) + ").");
        return nullptr;
    }
}

}  // namespace

std::vector<ServiceObjectClass> ServiceObjectClasses() {
    std::vector<ServiceObjectClass> classes;
    for (const ClassEntry& entry : kClasses) {
        classes.push_back(entry.info);
    }
    return classes;
}

const ServiceObjectClass* FindServiceObjectClass(const std::string& progId) {
    const ClassEntry* entry = FindEntry(progId);
    return entry != nullptr ? &entry->info : nullptr;
}

std::unique_ptr<IBelvaScanner> CreateScanner(const std::string& progId, std::string* error) {
    // The shared adapter already covers the whole of IBelvaScanner, so the scanner needs no
    // derived class as the scale does.
    return Create<CServiceObjectApi<IBelvaScanner, CScanner>, IBelvaScanner>(progId, Kind::kScanner,
                                                                             "scanner", error);
}

std::unique_ptr<IBelvaScale> CreateScale(const std::string& progId, std::string* error) {
    return Create<CScaleObject, IBelvaScale>(progId, Kind::kScale, "scale", error);
}

}  // namespace quorvanso
