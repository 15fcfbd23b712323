// Device entries written and read as a whole (config/device_entry.h), and the
// store's keys underneath them (created with their parents, removed with
// everything in them, listed): natively a REGEDIT4 file of the test's own,
// under Wine the registry of the prefix. What the tools write is what the
// service objects read through COposRegistry, defaults included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/device_entry.h"
#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "diag/errors.h"
#include "platform/registry_store.h"
#include "tests/fixtures/test_registry.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using platform::registry::Status;

using fixtures::ProcessTag;

// Runs the call and hands back the text of the OposRegistryError it throws, so one comparison
// proves both that it threw and with which path. An exception of another type passes through and
// fails the test.
template <typename Call>
std::string ErrorOf(Call call) {
    try {
        call();
    } catch (const OposRegistryError& error) {
        return error.what();
    }
    return "";
}

// A device class of this test's own, removed with everything in it at the end.
class DeviceEntries : public ::testing::Test {
  protected:
    // Runs before the members go, so the store and the class name are still usable here, and it
    // also runs when an ASSERT ends a test early. The status is ignored because a test may never
    // have created the class key.
    ~DeviceEntries() override { platform::registry::DeleteKey(ClassKey()); }
    // Has no backslash at its end; the tests add their own, as in ClassKey() + "\\South\\".
    std::string ClassKey() const { return RegistryKeys::DeviceEntryPrefix + deviceClass; }

    fixtures::TestRegistry store;  // natively: the registry file of the test
    const std::string deviceClass = "QsoTestClass" + ProcessTag();
};

// Six setters leave four values: the ProgId is not counted, and the port written as 7 under
// "serial port" is overwritten with 5 under the usual spelling.
TEST_F(DeviceEntries, SavedLoadedAndReadByTheServiceObjectsAccessor) {
    DeviceEntry entry(deviceClass, "Lane 1");
    entry.SetProgId(ProgIds::Scanner)
        .Set(RegistryValues::Model, "QS-2300")
        .SetNumber(RegistryValues::ScannerVersion, 3)
        .SetNumber("serial port", 7)  // names compare without regard to case
        .SetNumber(RegistryValues::SerialPort, 5)
        .Set("Note", "a \"quoted\" \\ text");
    EXPECT_EQ(entry.Values().size(), 4u) << "\"serial port\" was replaced";
    SaveDeviceEntry(entry);

    const DeviceEntry loaded = LoadDeviceEntry(deviceClass, "Lane 1");
    EXPECT_EQ(loaded.ProgId(), ProgIds::Scanner);
    EXPECT_EQ(loaded.Get("MODEL"), "QS-2300");
    EXPECT_EQ(loaded.Get(RegistryValues::SerialPort), "5");
    // Quotes and backslashes are escaped in a REGEDIT4 file, so this text comes back whole only if
    // writing and reading agree on the escapes.
    EXPECT_EQ(loaded.Get("Note"), "a \"quoted\" \\ text");
    // A missing value gives an empty optional, whereas a missing entry makes LoadDeviceEntry
    // throw.
    EXPECT_FALSE(loaded.Get("Display").has_value());

    const COposRegistry registry(deviceClass, "Lane 1");
    EXPECT_EQ(registry.GetDeviceString(RegistryValues::Model), "QS-2300");
    // The fallback 1 differs from the stored 3, so the check cannot pass on the fallback.
    EXPECT_EQ(registry.DeviceNumberOr(RegistryValues::ScannerVersion, 1), 3);
    EXPECT_EQ(registry.DeviceNumberOr(RegistryValues::FirstPosUsbUnit, 0), 0) << "absent";
    EXPECT_EQ(registry.DeviceNumberOr("Note", -4), -4) << "not a number";
    EXPECT_FALSE(registry.FindDeviceNumber("Note").has_value());
    EXPECT_EQ(registry.FindDeviceString("Note"), "a \"quoted\" \\ text");
}

// The second save carries Model alone. Saving merges into the stored entry, matching names without
// regard to case, so "MODEL" replaces "Model" and "Tuned" survives.
TEST_F(DeviceEntries, SavingAgainOverwritesItsValuesAndKeepsTheOthers) {
    SaveDeviceEntry(DeviceEntry(deviceClass, "Lane 2").Set("Model", "A").Set("Tuned", "by hand"));
    SaveDeviceEntry(DeviceEntry(deviceClass, "Lane 2").Set("MODEL", "B"));
    const DeviceEntry loaded = LoadDeviceEntry(deviceClass, "Lane 2");
    EXPECT_EQ(loaded.Get("Model"), "B");
    EXPECT_EQ(loaded.Get("Tuned"), "by hand");
    EXPECT_EQ(loaded.ProgId(), "") << "no default value was written";
}

TEST_F(DeviceEntries, ListedAndRemovedWithEverythingInThem) {
    EXPECT_TRUE(DeviceEntryNames(deviceClass).empty()) << "no class key yet";
    for (const char* name : {"North", "South", "East"}) {
        SaveDeviceEntry(DeviceEntry(deviceClass, name).Set("Model", name));
    }
    // A subkey inside an entry goes with it.
    ASSERT_EQ(platform::registry::CreateKey(ClassKey() + "\\South\\Extra\\"), Status::kOk);
    // The names are sorted before comparing, so the test does not depend on the order in which the
    // store lists them.
    std::vector<std::string> names = DeviceEntryNames(deviceClass);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"East", "North", "South"}));

    RemoveDeviceEntry(deviceClass, "South");
    names = DeviceEntryNames(deviceClass);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"East", "North"}));
    EXPECT_EQ(ErrorOf([&] { LoadDeviceEntry(deviceClass, "South"); }),
              "Error opening " + ClassKey() + "\\South\\");
    // The nested key was made inside South; that it can no longer be opened shows that the removal
    // went below the entry's own values.
    std::vector<std::string> subkeys;
    EXPECT_EQ(platform::registry::ListSubkeys(ClassKey() + "\\South\\Extra", subkeys),
              Status::kCannotOpenKey);
    // Removing an entry that is already gone is an error with the same message as loading it, not
    // a silent success.
    EXPECT_EQ(ErrorOf([&] { RemoveDeviceEntry(deviceClass, "South"); }),
              "Error opening " + ClassKey() + "\\South\\");
    EXPECT_EQ(LoadDeviceEntry(deviceClass, "North").Get("Model"), "North") << "the others stay";
}

// Works on the store directly, below DeviceEntry. The empty name stands for the key's default
// value and is listed like the named ones.
TEST_F(DeviceEntries, TheStoreListsValuesAndDeletesOne) {
    const std::string key = ClassKey() + "\\Values\\";
    ASSERT_EQ(platform::registry::CreateKey(key), Status::kOk);
    ASSERT_EQ(platform::registry::CreateKey(key), Status::kOk) << "an existing key is kept";
    ASSERT_EQ(platform::registry::WriteString(key, "", "default"), Status::kOk);
    ASSERT_EQ(platform::registry::WriteString(key, "One", "1"), Status::kOk);
    ASSERT_EQ(platform::registry::WriteString(key, "Two", "2"), Status::kOk);
    std::vector<std::string> values;
    ASSERT_EQ(platform::registry::ListValues(key, values), Status::kOk);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"", "One", "Two"}));

    // Deleting "one" takes away "One". The second attempt then reports an unreadable value, which
    // is a different status from the missing key further down.
    EXPECT_EQ(platform::registry::DeleteValue(key, "one"), Status::kOk);
    EXPECT_EQ(platform::registry::DeleteValue(key, "One"), Status::kCannotReadValue);
    // The vector still holds three names from the first listing; finding two afterwards shows that
    // ListValues replaces its contents.
    ASSERT_EQ(platform::registry::ListValues(key, values), Status::kOk);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"", "Two"}));
    EXPECT_EQ(platform::registry::ListValues(key + "Missing\\", values), Status::kCannotOpenKey);
    EXPECT_EQ(platform::registry::DeleteKey(key + "Missing\\"), Status::kCannotOpenKey);
}

// Empty class and device names are enough for service-wide settings, as their key does not depend
// on a device.
TEST_F(DeviceEntries, AServiceSettingIsWrittenWhereTheServiceObjectsReadIt) {
    const std::string name = "QsoTestSetting" + ProcessTag();
    SaveServiceSetting(name, "42");
    EXPECT_EQ(COposRegistry("", "").ServiceNumberOr(name, 0), 42);
    EXPECT_EQ(COposRegistry("", "").ServiceStringOr(name + "Missing", "fallback"), "fallback");
    // This value lies outside the test's class key, so the fixture's destructor would not remove
    // it. The checks above are EXPECTs, so a failed one still lets this line run.
    platform::registry::DeleteValue(
        std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey + "\\", name);
}

}  // namespace
