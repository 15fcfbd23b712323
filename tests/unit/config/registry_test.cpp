// The configuration accessor against the real store: natively a REGEDIT4 file
// of the test's own, under Wine the registry of the prefix.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "diag/errors.h"
#include "tests/fixtures/test_registry.h"

#if defined(_WIN32)
#include <windows.h>

#include "tests/fixtures/start_process.h"
#else
#include <unistd.h>
#endif

namespace {

using fixtures::TestRegistry;

using fixtures::ProcessTag;

// A device entry and service-wide value names that no other test uses.
class Registry : public ::testing::Test {
  protected:
    const std::string device = "QsoTest-" + ProcessTag();
    // Ends in a backslash, as GetDeviceKey() returns it. The error messages put another one before
    // the value name, which is why the expected texts below contain two in a row.
    const std::string deviceKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\" + device + "\\";
    const std::string serviceKey = "SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan\\";
    // Service-wide values of every test share one key, so each name gets the tag of this process,
    // as "Number" becomes "Number-" plus the tag.
    std::string Name(const std::string& base) const { return base + "-" + ProcessTag(); }

    // The message of the OposRegistryError `call` throws ("" if none).
    template <typename Call>
    static std::string ErrorOf(Call call) {
        // An empty result means that nothing was thrown; exceptions of other types are not caught
        // and fail the test.
        try {
            call();
        } catch (const OposRegistryError& error) {
            return error.what();
        }
        return "";
    }

    // Lets the tests put values into the store without the accessor under test, including types
    // and raw bytes that the accessor itself does not write.
    TestRegistry store;
};

// The paths are put together from the names alone: "Lane 1" is not created here, and constructing
// the accessor does not fail for it. If either the class or the device name is empty, there is no
// device key.
TEST_F(Registry, KeyPaths) {
    const COposRegistry scanner(RegistryKeys::Scanner, "Lane 1");
    EXPECT_EQ(scanner.GetDeviceKey(), "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Lane 1\\");
    EXPECT_EQ(scanner.GetServiceKey(), serviceKey);
    EXPECT_EQ(COposRegistry("", "").GetDeviceKey(), "");
    EXPECT_EQ(COposRegistry("Scale", "").GetDeviceKey(), "");
    EXPECT_EQ(COposRegistry("", "Lane 1").GetDeviceKey(), "");
}

// Blanks and a sign before the digits are accepted, and reading stops at the first character that
// is no digit, so "12abc" gives 12. At least one digit is needed. 2147483647 is the largest
// int32_t; one more is refused, not wrapped or clamped.
TEST_F(Registry, NumbersAreReadFromTheirDecimalText) {
    struct Case {
        std::string stored;
        bool readable;
        int32_t expected;
    };
    const Case cases[] = {
        {"3", true, 3},
        {"-1", true, -1},
        {" 7", true, 7},
        {"7 ", true, 7},
        {"+12", true, 12},
        {"12abc", true, 12},
        {"2147483647", true, 2147483647},
        // Not a number: a failed read, the caller's default applies.
        {"quorvan", false, 0},
        {"", false, 0},
        {"yes", false, 0},
        {"-", false, 0},
        {"2147483648", false, 0},
        {"99999999999", false, 0},
    };
    const COposRegistry registry(RegistryKeys::Scanner, device);
    const std::string name = Name("Number");
    for (const Case& c : cases) {
        // The same text goes under both keys, since the service and device readers must follow the
        // same rules.
        store.SetString(serviceKey, name, c.stored);
        store.SetString(deviceKey, name, c.stored);
        // No case expects -77, so finding it afterwards shows that the failed read did not touch
        // the caller's variable.
        int32_t service = -77;
        int32_t fromDevice = -77;
        const std::string serviceError = ErrorOf([&] { registry.GetServiceNumber(name, service); });
        const std::string deviceError =
            ErrorOf([&] { registry.GetDeviceNumber(name, fromDevice); });
        // An error from the device read needs no check of its own in this branch: it would leave
        // fromDevice at -77, which differs from each expected number.
        if (c.readable) {
            EXPECT_EQ(serviceError, "") << '"' << c.stored << '"';
            EXPECT_EQ(service, c.expected) << '"' << c.stored << '"';
            EXPECT_EQ(fromDevice, c.expected) << '"' << c.stored << '"';
        } else {
            // Text that is not a number gives the same message as an absent value: the key opened,
            // but nothing usable was retrieved.
            EXPECT_EQ(serviceError, "Error retrieving " + serviceKey + "\\" + name)
                << '"' << c.stored << '"';
            EXPECT_EQ(deviceError, "Error retrieving " + deviceKey + "\\" + name);
            EXPECT_EQ(service, -77) << "the caller's default must stay";
            EXPECT_EQ(fromDevice, -77);
        }
    }
}

TEST_F(Registry, StringsAreReadAsStored) {
    const COposRegistry registry(RegistryKeys::Scanner, device);
    const std::string name = Name("Text");
    // The limit counts stored bytes with the terminating NUL, so the longest readable text is one
    // character shorter.
    const std::string longest(COposRegistry::kMaxValueBytes - 1, 'x');  // + NUL = 2048 bytes
    struct Case {
        std::string data;  // raw, as stored
        std::string expected;
    };
    const Case cases[] = {
        {std::string("127.0.0.1\0", 10), "127.0.0.1"},
        {std::string("\0", 1), ""},
        {std::string(" a \"quoted\" \\ path \0", 20), " a \"quoted\" \\ path "},
        {longest + '\0', longest},
        // A value stored without its terminating NUL keeps all its characters.
        {"10089", "10089"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // SetRawString stores exactly these bytes, which makes the cases without a terminator
        // possible.
        store.SetRawString(serviceKey, name, c.data);
        EXPECT_EQ(registry.GetServiceString(name), c.expected);
        store.SetRawString(deviceKey, name, c.data);
        EXPECT_EQ(registry.GetDeviceString(name), c.expected);
    }
    // One byte over the limit cannot be read.
    store.SetString(serviceKey, name, longest + "y");
    // The text now has 2048 characters, 2049 bytes with its NUL. The read throws; it does not
    // return a shortened text.
    EXPECT_EQ(ErrorOf([&] { registry.GetServiceString(name); }),
              "Error retrieving " + serviceKey + "\\" + name);
}

// Two messages tell the failures apart: "Error retrieving" when the key opens but the value is
// absent or of another type, and "Error opening" when the key itself is missing. Both end in the
// path and the value name.
TEST_F(Registry, MissingKeysAndValuesAndOtherTypesFailWithTheirPath) {
    const COposRegistry registry(RegistryKeys::Scanner, device);
    const std::string dword = Name("Dword");
    const std::string absent = Name("Absent");
    store.SetDword(serviceKey, dword, 7);
    store.SetDword(deviceKey, dword, 7);
    int32_t number = -5;

    // A DWORD is not converted, although 7 would fit the variable: numbers are expected as decimal
    // text.
    EXPECT_EQ(ErrorOf([&] { registry.GetServiceNumber(dword, number); }),
              "Error retrieving " + serviceKey + "\\" + dword);
    EXPECT_EQ(ErrorOf([&] { registry.GetDeviceNumber(dword, number); }),
              "Error retrieving " + deviceKey + "\\" + dword);
    EXPECT_EQ(ErrorOf([&] { registry.GetServiceString(dword); }),
              "Error retrieving " + serviceKey + "\\" + dword);
    EXPECT_EQ(ErrorOf([&] { registry.GetServiceNumber(absent, number); }),
              "Error retrieving " + serviceKey + "\\" + absent);
    // One variable went through all the failed number reads above and still has its first value.
    EXPECT_EQ(number, -5);

    // No test creates this entry, so its key cannot be opened, for reading or for writing.
    const COposRegistry unknown(RegistryKeys::Scale, Name("NoSuchDevice"));
    EXPECT_EQ(ErrorOf([&] { unknown.GetDeviceString(RegistryValues::Model); }),
              "Error opening " + unknown.GetDeviceKey() + "\\Model");
    EXPECT_EQ(ErrorOf([&] { unknown.SetDeviceNumber(RegistryValues::SerialPort, 3); }),
              "Error opening " + unknown.GetDeviceKey() + "\\Serial Port");
    EXPECT_FALSE(store.KeyExists(unknown.GetDeviceKey())) << "a write must not create the key";

    // Every failure is a BelvaError, which the callers' handlers take.
    EXPECT_THROW(registry.GetServiceNumber(absent, number), BelvaError);
}

TEST_F(Registry, ValueNamesIgnoreCase) {
    const COposRegistry registry(RegistryKeys::Scanner, device);
    store.SetString(serviceKey, Name("LOGVERBOSITY"), "4");
    store.SetString(deviceKey, "SERIAL PORT", "3");
    // Starts at a value that is not stored, so a read that did nothing would show.
    int32_t verbosity = -1;
    int32_t port = -1;
    registry.GetServiceNumber(Name("LogVerbosity"), verbosity);
    registry.GetDeviceNumber(RegistryValues::SerialPort, port);
    EXPECT_EQ(verbosity, 4);
    EXPECT_EQ(port, 3);

    // Writing under another spelling replaces the value rather than adding one.
    registry.SetDeviceNumber(RegistryValues::SerialPort, 5);
    // port still holds 3 from the read above; had the write added a second value, the old 3 could
    // come back here.
    registry.GetDeviceNumber("serial port", port);
    EXPECT_EQ(port, 5);
}

TEST_F(Registry, NumbersAreWrittenAsStrings) {
    const COposRegistry registry(RegistryKeys::Scanner, device);
    // SetDeviceNumber does not create a missing key, so the entry has to exist before the first
    // write.
    store.CreateKey(deviceKey);
    const std::string name = RegistryValues::FirstPosUsbUnit;
    for (int32_t n : {7, -1, 0, 2147483647}) {
        registry.SetDeviceNumber(name, n);
        const TestRegistry::Stored stored = store.Read(deviceKey, name);
        EXPECT_TRUE(stored.present);
        EXPECT_EQ(stored.type, 1u) << "REG_SZ";
        // The terminating NUL belongs to the stored data: 7 is written as two bytes, '7' and NUL.
        EXPECT_EQ(stored.data, std::to_string(n) + '\0');
        int32_t back = 0;
        registry.GetDeviceNumber(name, back);
        EXPECT_EQ(back, n);
    }
    // A DWORD of that name is replaced by the string.
    store.SetDword(deviceKey, name, 9);
    // The write changes the type along with the data. If the type stayed DWORD, GetDeviceNumber
    // would refuse the value.
    registry.SetDeviceNumber(name, 4);
    EXPECT_EQ(store.Read(deviceKey, name).type, 1u);
}

#if defined(_WIN32)

// A value written by Windows' own "reg add" is read by the accessor.
TEST_F(Registry, ReadsWhatRegAddWrote) {
    store.CreateKey(deviceKey);  // so that the fixture removes the key again
    // An ASSERT in this lambda ends the lambda, not the test; the test goes on to the next
    // command.
    const auto regAdd = [&](const std::string& arguments) {
        // The key's last backslash is cut off because it would stand before the closing quote and
        // escape it on a Windows command line. With /f, reg.exe overwrites without asking; a
        // question would leave it waiting for an answer.
        std::string command = "reg.exe add \"HKLM\\" + deviceKey.substr(0, deviceKey.size() - 1) +
                              "\" " + arguments + " /f";
        STARTUPINFOA startup{};
        // CreateProcess requires the size of the structure in cb.
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        const DWORD startError = fixtures::StartProcess([&] {
            return CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE,
                                  CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
        });
        ASSERT_EQ(startError, 0u) << command;
        // Waits at most a minute. If reg.exe is still running then, the exit code reads as
        // STILL_ACTIVE (259), which fails the check below like any other nonzero code.
        WaitForSingleObject(process.hProcess, 60000);
        // Starts as a failure, so a query that does not fill it in cannot pass for success.
        DWORD exitCode = 1;
        GetExitCodeProcess(process.hProcess, &exitCode);
        // Both handles are closed before the exit code is checked, since a failing ASSERT leaves
        // the lambda at once.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_EQ(exitCode, 0u) << command;
    };
    regAdd("/v \"Serial Port\" /t REG_SZ /d 12");
    regAdd("/v Model /t REG_SZ /d Talvex/7020");
    regAdd("/v \"Scanner Version\" /t REG_DWORD /d 3");

    const COposRegistry registry(RegistryKeys::Scanner, device);
    int32_t port = 0;
    registry.GetDeviceNumber(RegistryValues::SerialPort, port);
    EXPECT_EQ(port, 12);
    EXPECT_EQ(registry.GetDeviceString(RegistryValues::Model), "Talvex/7020");
    // Used as a caller would use it: the variable holds the default, the read of the DWORD throws,
    // and the default stays in force.
    int32_t version = RegistryDefaults::ScannerVersion;
    EXPECT_EQ(ErrorOf([&] { registry.GetDeviceNumber(RegistryValues::ScannerVersion, version); }),
              "Error retrieving " + deviceKey + "\\Scanner Version");
    EXPECT_EQ(version, RegistryDefaults::ScannerVersion);
}

#else

// Writers replace the file whole under a lock: readers running meanwhile
// always find a complete file with one of the written values.
TEST_F(Registry, ReadersNeverSeeAHalfWrittenFile) {
    store.CreateKey(deviceKey);
    for (int i = 0; i < 40; ++i) {  // a file of some size, so a torn write would show
        store.SetString(serviceKey, Name("Filler" + std::to_string(i)), std::string(100, 'f'));
    }
    const COposRegistry registry(RegistryKeys::Scanner, device);
    // Gives the readers a value to find before they start; without it an early read would fail for
    // a harmless reason.
    registry.SetDeviceNumber(RegistryValues::SerialPort, 0);

    // Shared by the writer and both readers without a lock, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                int32_t port = -1;
                // The exception must be caught here, because one that leaves a thread's function
                // ends the whole program. A failed read leaves port at -1 and so counts twice,
                // which does no harm as the test asks for zero.
                try {
                    registry.GetDeviceNumber(RegistryValues::SerialPort, port);
                } catch (const OposRegistryError&) {
                    ++failures;
                }
                // The writer stores 0 to 199; any other number did not come from a complete write.
                if (port < 0 || port >= 200) {
                    ++failures;
                }
            }
        });
    }
    for (int32_t n = 0; n < 200; ++n) {
        registry.SetDeviceNumber(RegistryValues::SerialPort, n);
    }
    // Set after the last write, so the readers run during all of them. They are joined before the
    // count is read and before the locals they refer to go away.
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Writes come from this thread alone and in order, so the last number, 199, must be the one
    // left.
    int32_t last = -1;
    registry.GetDeviceNumber(RegistryValues::SerialPort, last);
    EXPECT_EQ(last, 199);
}

#endif

}  // namespace
