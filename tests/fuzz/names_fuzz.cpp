// The builders of the names the library opens: COM port paths and the files
// of the named mutexes. Arbitrary names must never lead outside the places
// they belong to, and distinct names must never meet:
//  - CheckComPortPath refuses exactly the "\\.\COM<digits>" paths whose number
//    is above 127, and ComPortPath of every number it allows is a path it
//    allows, which names that number;
//  - a mutex file is always a file of the mutex directory, made only of
//    letters, digits and "_-.%", and two different names never give the same
//    file (the input is cut into two names at its first NUL byte).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/com_port.h"
#include "diag/errors.h"
#include "platform/posix/named_mutex_files.h"

namespace {

const std::string kPrefix = "\\\\.\\COM";

// The number of a "\\.\COM<digits>" path (saturating at 1000), or -1.
long ComNumber(const std::string& path) {
    if (path.size() <= kPrefix.size() || path.compare(0, kPrefix.size(), kPrefix) != 0) {
        return -1;
    }
    long n = 0;
    for (std::size_t i = kPrefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') {
            return -1;
        }
        n = n >= 1000 ? 1000 : n * 10 + (path[i] - '0');
    }
    return n;
}

bool Allowed(const std::string& path) {
    try {
        CheckComPortPath(path);
        return true;
    } catch (const SerialCommError&) {
        return false;
    }
}

void CheckMutexFile(const std::string& name, const std::string& directory) {
    const std::string file = platform::posix::NamedMutexFile(name);
    if (file.empty()) {
        return;  // too long to be one: refused
    }
    if (file.compare(0, directory.size() + 1, directory + "/") != 0) {
        std::abort();
    }
    for (std::size_t i = directory.size() + 1; i < file.size(); ++i) {
        const char c = file[i];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '%';
        if (!plain) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // COM port paths: the input as a path, and as a number after the prefix.
    for (const std::string& path : {input, kPrefix + input}) {
        const long n = ComNumber(path);
        if (Allowed(path) != (n < 0 || n <= 127)) {
            std::abort();
        }
    }
    if (size >= 4) {
        int32_t number = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            number = static_cast<int32_t>(static_cast<uint32_t>(number) << 8 | data[i]);
        }
        try {
            const std::string path = ComPortPath(number);
            if (number < 0 || number > 127 || ComNumber(path) != number || !Allowed(path)) {
                std::abort();
            }
        } catch (const SerialCommError&) {
            if (number >= 0 && number <= 127) {
                std::abort();
            }
        }
    }

    // Mutex files.
    const std::string directory = platform::posix::NamedMutexDirectory();
    const std::size_t cut = input.find('\0');
    const std::string a = input.substr(0, cut);
    const std::string b = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    CheckMutexFile(a, directory);
    CheckMutexFile(b, directory);
    const std::string fileA = platform::posix::NamedMutexFile(a);
    if (a != b && !fileA.empty() && fileA == platform::posix::NamedMutexFile(b)) {
        std::abort();
    }
    return 0;
}
