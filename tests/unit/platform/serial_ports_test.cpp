// The serial ports the machine offers, as the setup tool lists them.
// Linux: the "COM<n>" entries of the port directory (others ignored), and no
// /dev/ttyS ports when $QUORVAN_PORT_DIR chose the directory. Windows (under
// Wine): the system's list, with one port the test adds to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/serial_ports.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <cstdlib>

#include "tests/fixtures/temp_dir.h"
#endif

namespace {

#if defined(_WIN32)
bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SerialPorts, TheSystemsList) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "\\Device\\QuorvanPortsTest", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>("COM77"), 6);
    const std::vector<std::string> names = platform::SerialPortNames();
    RegDeleteValueA(key, "\\Device\\QuorvanPortsTest");
    RegCloseKey(key);
    EXPECT_TRUE(Has(names, "COM77"));
}
#else
TEST(SerialPorts, ThePortDirectorysComEntries) {
    fixtures::TempDir dir;
    for (const char* name : {"COM3", "COM12", "COM007", "COMX", "COM", "ttyUSB0", "COM1234"}) {
        ASSERT_EQ(::symlink("/dev/null", dir.File(name).c_str()), 0);
    }
    ::setenv("QUORVAN_PORT_DIR", dir.path().c_str(), 1);
    std::vector<std::string> names = platform::SerialPortNames();
    ::unsetenv("QUORVAN_PORT_DIR");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"COM12", "COM3", "COM7"}));
}
#endif

}  // namespace
