#include "api/service_objects.h"

#include <array>
#include <cctype>
#include <cstring>
#include <system_error>

#include "api/service_object_api.h"
#include "config/registry_names.h"
#include "scanner/scanner.h"

namespace quorvanso {

namespace {

enum class Kind { kScanner };

struct ClassEntry {
    ServiceObjectClass info;
    Kind kind;
};

// The class table. The scale ("Belvarin.OPOS.Scale", IBelvaScale) joins it
// with its own creation function.
const std::array<ClassEntry, 1> kClasses = {{
    {{ProgIds::Scanner, "Quorvan.Opos.Scanner.1", "Quorvan OPOS Scanner Class", "IBelvaScanner"},
     Kind::kScanner},
}};

// ProgIDs are registry key names, which compare without regard to case.
bool SameProgId(const std::string& given, const char* known) {
    const std::size_t length = std::strlen(known);
    if (given.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(given[i])) !=
            std::tolower(static_cast<unsigned char>(known[i]))) {
            return false;
        }
    }
    return true;
}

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
    const ClassEntry* entry = FindEntry(progId);
    if (entry == nullptr) {
        SetError(error, "No service object class is registered as \"" + progId + "\".");
        return nullptr;
    }
    if (entry->kind != Kind::kScanner) {
        SetError(error,
                 "\"" + progId + "\" is a " + entry->info.interfaceName + " class, not a scanner.");
        return nullptr;
    }
    try {
        return std::make_unique<CServiceObjectApi<IBelvaScanner, CScanner>>();
    } catch (const std::system_error& failure) {
        SetError(error, "Cannot create the hidden window of \"" + progId + "\": " + failure.what() +
                            " (Code:" + std::to_string(failure.code().value()) + ").");
        return nullptr;
    }
}

}  // namespace quorvanso
