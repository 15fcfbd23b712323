/*
 * Lists serial ports as "COM n" names by scanning directories, without opening a device. Entries
 * of the port directory come first; when own is still false after PortDirectory returns, the
 * /dev/ttyS nodes follow, renumbered. The result is neither sorted nor freed of duplicates.
 */
#include "platform/serial_ports.h"

#include <dirent.h>

#include <memory>

#include "platform/posix/port_directory.h"

namespace platform {

namespace {

// The entries of `directory` named <prefix><digits>: the digits of each.
std::vector<std::string> NumberedEntries(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> numbers;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        return numbers;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // One to three digits may follow the prefix, so std::stoul in SerialPortNames gets a
        // number it can convert without throwing.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.size() > prefix.size() + 3) {
            continue;
        }
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") == std::string::npos) {
            numbers.push_back(digits);
        }
    }
    return numbers;
}

}  // namespace

std::vector<std::string> SerialPortNames() {
    std::vector<std::string> names;
    bool own = false;
    for (const std::string& n : NumberedEntries(posix::PortDirectory(own), "COM")) {
        names.push_back("COM" + std::to_string(std::stoul(n)));
    }
    if (!own) {
        // "COM n" falls back to /dev/ttyS{n-1} (serial_port.h).
        for (const std::string& k : NumberedEntries("/dev", "ttyS")) {
            // ttyS counts from 0 and COM from 1: ttyS0 gives COM1.
            names.push_back("COM" + std::to_string(std::stoul(k) + 1));
        }
    }
    return names;
}

}  // namespace platform
