// Parses arbitrary text as a REGEDIT4 registry file (the Linux configuration
// store reads it from disk, where anyone with the rights may have edited it)
// and checks that what the parser makes of it survives a round trip: writing
// the document and parsing it again gives the same keys and values, and
// writing that again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace platform::regfile;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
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
    return 0;
}
