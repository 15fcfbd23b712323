// Two round trips of the Linux configuration store's file format.
// Reading: arbitrary text parsed as a REGEDIT4 registry file (the store reads
// it from disk, where anyone with the rights may have edited it) survives
// being written and parsed again: the same keys and values, and writing that
// again gives the same text.
// Writing: the same bytes taken as a series of writes (key name, value name,
// data; fields split at NUL bytes), made as the store makes them, with names
// it accepts: whatever it accepted reads back byte for byte, and no other key
// or value appears or goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/reg_file.h"

namespace {

using namespace platform::regfile;

void CheckReading(std::string_view text) {
    const Document first = Parse(text);
    const std::string written = Serialize(first);
    const Document second = Parse(written);
    if (!(second.keys == first.keys) || Serialize(second) != written) {
        std::abort();
    }
    // Lookups stay inside the document whatever the names.
    Document copy = second;
    for (const Key& key : second.keys) {
        if (!KeyExists(second, key.path) || FindKey(copy, key.path) == nullptr) {
            std::abort();
        }
    }
}

void CheckWriting(std::string_view bytes) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find('\0', start);
        fields.emplace_back(bytes.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    Document document;
    AddKey(document, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Fuzz");
    for (std::size_t i = 0; i + 2 < fields.size(); i += 3) {
        const std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Fuzz\\" + fields[i];
        if (!NameFitsFile(path) || !NameFitsFile(fields[i + 1])) {
            continue;  // the store refuses these names
        }
        Key& key = AddKey(document, path);
        const std::string data = fields[i + 2] + '\0';
        if (Value* value = FindValue(key, fields[i + 1])) {
            value->type = kTypeString;
            value->data = data;
        } else {
            key.values.push_back(Value{fields[i + 1], kTypeString, data});
        }
    }
    if (!(Parse(Serialize(document)).keys == document.keys)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckReading(bytes);
    CheckWriting(bytes);
    return 0;
}
