// Parses arbitrary text as a HID device's sysfs uevent (hidraw discovery reads
// it for every HID interface of the machine) and checks the answer against a
// plain reading of the kernel's format, "HID_ID=%04X:%08X:%08X": the first
// line that starts with "HID_ID=" must be three fields of 1 to 8 hexadecimal
// digits and nothing else, the vendor and product must fit 16 bits. An answer
// also survives a round trip through the kernel's own format.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/hid_id.h"

namespace {

// A field of 1 to 8 hexadecimal digits, as a number; -1 otherwise.
long long HexField(const std::string& text) {
    if (text.empty() || text.size() > 8) {
        return -1;
    }
    long long value = 0;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return -1;
        }
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return value;
}

bool Reference(const std::string& uevent, uint16_t& vendor, uint16_t& product) {
    std::size_t from = 0;
    while (from <= uevent.size()) {
        std::size_t end = uevent.find('\n', from);
        if (end == std::string::npos) {
            end = uevent.size();
        }
        const std::string line = uevent.substr(from, end - from);
        if (line.compare(0, 7, "HID_ID=") == 0) {
            const std::string fields = line.substr(7);
            const std::size_t a = fields.find(':');
            const std::size_t b = a == std::string::npos ? a : fields.find(':', a + 1);
            if (b == std::string::npos) {
                return false;
            }
            const long long bus = HexField(fields.substr(0, a));
            const long long v = HexField(fields.substr(a + 1, b - a - 1));
            const long long p = HexField(fields.substr(b + 1));
            if (bus < 0 || v < 0 || p < 0 || v > 0xFFFF || p > 0xFFFF) {
                return false;
            }
            vendor = static_cast<uint16_t>(v);
            product = static_cast<uint16_t>(p);
            return true;
        }
        from = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string uevent(reinterpret_cast<const char*>(data), size);
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t expectedVendor = 0;
    uint16_t expectedProduct = 0;
    const bool parsed = platform::posix::ParseHidId(uevent, vendor, product);
    const bool expected = Reference(uevent, expectedVendor, expectedProduct);
    if (parsed != expected ||
        (parsed && (vendor != expectedVendor || product != expectedProduct))) {
        std::abort();
    }
    if (parsed) {
        char line[64];
        std::snprintf(line, sizeof line, "HID_ID=0003:%08X:%08X\n", vendor, product);
        uint16_t again = 0;
        uint16_t againProduct = 0;
        if (!platform::posix::ParseHidId(line, again, againProduct) || again != vendor ||
            againProduct != product) {
            std::abort();
        }
    }
    return 0;
}
