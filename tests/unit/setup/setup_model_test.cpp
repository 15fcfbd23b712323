// The setup tool's model on the real store: natively a registry file of the
// test's own, under Wine the prefix's registry in the 32-bit view (where the
// 32-bit service object reads, and not in the 64-bit one). What the window
// and quorvan-setup do is what these functions do.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/opos_registry.h"
#include "config/registry_names.h"
#include "setup/scanner_entry.h"
#include "setup/setup_model.h"
#include "setup/startup.h"
#include "setup/texts.h"
#include "tests/unit/setup/setup_store.h"

namespace {

using setup::Outcome;
using setup::ScannerSetupModel;
using setuptest::ScannerKey;
using setuptest::ServiceInfoKey;
using Mode = ScannerSetupModel::Mode;

// The table of the scanner entry, as the service object's readers and the
// Control Object find it.
const std::vector<std::pair<std::string, std::string>> kEntryValues = {
    {"", "Quorvan.Opos.Scanner"}, {"SCANNER VERSION", "1"},   {"MODEL", "7200"},
    {"MANUFACTURER", "Quorvan"},  {"DiableOnClose", "false"}, {"Serial Port", "3"},
};

// A port list that a test changes between refreshes.
struct FakePorts {
    // What the source reports the next time it is asked; a test assigns to it to plug ports in or
    // out.
    std::vector<std::string> now;
    ScannerSetupModel::PortSource Source() {
        // The closure keeps a pointer to this object and reads the list at each call, so a later
        // change is seen. The object must therefore outlive the model and stay where it is; the
        // tests declare it before the model for that.
        return [this] { return now; };
    }
};

// The functions under test are handed no store. They look up the configured one themselves, and
// this member reads that same one to check what they did.
class SetupModel : public ::testing::Test {
  protected:
    setuptest::SetupStore store;
};

TEST_F(SetupModel, AddWritesTheScannerEntryAndTheVendorSettings) {
    ASSERT_TRUE(setup::AddScanner("Front Lane", "COM3").Done());
    // Goes through the whole table, the default value (empty name) included, and names the value
    // that fails.
    for (const auto& [name, text] : kEntryValues) {
        EXPECT_EQ(store.Value(ScannerKey("Front Lane"), name), text) << "value \"" << name << '"';
    }
    EXPECT_EQ(store.Value(ServiceInfoKey("quorvan"), "LOGVERBOSITY"), "0");
    EXPECT_EQ(store.Value(ServiceInfoKey("quorvan"), "VendorEnforcement"), "quorvan");
    if (setuptest::SetupStore::HasOtherView()) {
        EXPECT_FALSE(store.InOtherView(ScannerKey("Front Lane")));
    }

    // What the service object reads from it (names compare without regard to case).
    COposRegistry registry(RegistryKeys::Scanner, "Front Lane");
    EXPECT_EQ(registry.GetDeviceString(RegistryValues::Model), "7200");
    // The fallback -9 differs from the number expected, so a value that is missing or unreadable
    // cannot pass as found.
    EXPECT_EQ(registry.DeviceNumberOr(RegistryValues::ScannerVersion, -9), 1);
    EXPECT_EQ(registry.DeviceNumberOr(RegistryValues::SerialPort, -9), 3);
    // "quorvan" is not a number: the service objects take their default.
    EXPECT_EQ(registry.ServiceNumberOr(RegistryValues::VendorEnforcement, 1), 1);
    // The stored "0" must win over the fallback -1, which shows that the zero was really read.
    EXPECT_EQ(registry.ServiceNumberOr(RegistryValues::LogVerbosity, -1), 0);
}

// Adding a name again is an update: the values the tool writes itself are set afresh, and others
// under the same keys are left alone.
TEST_F(SetupModel, AddingTwiceOverwritesTheValuesAndKeepsOnesAddedByHand) {
    ASSERT_TRUE(setup::AddScanner("Lane1", "COM3").Done());
    // MODEL is among the tool's own values, so this change is lost at the next add;
    // FirstPosUsbUnit below is not, and stays.
    store.SetByHand(ScannerKey("Lane1"), "MODEL", "changed by hand");
    store.SetByHand(ScannerKey("Lane1"), "FirstPosUsbUnit", "4");
    store.SetByHand(ServiceInfoKey("quorvan"), "VGXEnabled", "1");

    ASSERT_TRUE(setup::AddScanner("Lane1", "COM12").Done());
    EXPECT_EQ(store.Value(ScannerKey("Lane1"), "MODEL"), "7200");
    EXPECT_EQ(store.Value(ScannerKey("Lane1"), "Serial Port"), "12");
    EXPECT_EQ(store.Value(ScannerKey("Lane1"), "FirstPosUsbUnit"), "4");
    EXPECT_EQ(store.Value(ServiceInfoKey("quorvan"), "VGXEnabled"), "1");
    // The second add must not have made a second entry.
    EXPECT_EQ(setup::ScannerNames(), std::vector<std::string>{"Lane1"});
}

TEST_F(SetupModel, RemovingTheOnlyEntryEmptiesTheNameList) {
    FakePorts ports{{"COM3"}};
    ScannerSetupModel model(ports.Source());
    // In add mode Press takes the typed name and the chosen port.
    ASSERT_TRUE(model.Press("Only", "COM3").Done());
    model.SetMode(Mode::kRemove);
    ASSERT_EQ(model.DeviceNames(), std::vector<std::string>{"Only"});

    // In remove mode the second argument is the name chosen in the list, and the typed name plays
    // no part, so it is empty here.
    const setup::Result result = model.Press("", "Only");
    EXPECT_TRUE(result.Done());
    EXPECT_TRUE(result.message.empty());  // no success message
    // Press has read the names again by itself: the mode was not set anew in between.
    EXPECT_TRUE(model.DeviceNames().empty());
    EXPECT_FALSE(store.KeyExists(ScannerKey("Only")));
    // With nothing chosen (the list is empty) the button does nothing.
    EXPECT_TRUE(model.Press("", "").Done());
}

// Removing a device deletes its entry and also the ServiceInfo key that bears its name. The vendor
// key lies beside such keys, so it goes only when the device is itself called "quorvan".
TEST_F(SetupModel, TheVendorKeyStaysUnlessADeviceBearsItsName) {
    ASSERT_TRUE(setup::AddScanner("Till", "COM3").Done());
    // An add does not make this key, so it is put there by hand to show that the removal takes it
    // along.
    store.SetByHand(ServiceInfoKey("Till"), "Something", "of the device");
    ASSERT_TRUE(setup::RemoveScanner("Till").Done());
    EXPECT_FALSE(store.KeyExists(ScannerKey("Till")));
    EXPECT_FALSE(store.KeyExists(ServiceInfoKey("Till")));
    EXPECT_EQ(store.Value(ServiceInfoKey("quorvan"), "VendorEnforcement"), "quorvan");

    // Here the device's ServiceInfo key and the vendor key are one and the same, so the removal
    // below takes the vendor settings too.
    ASSERT_TRUE(setup::AddScanner("quorvan", "COM3").Done());
    ASSERT_TRUE(setup::RemoveScanner("quorvan").Done());
    EXPECT_FALSE(store.KeyExists(ScannerKey("quorvan")));
    EXPECT_FALSE(store.KeyExists(ServiceInfoKey("quorvan")));
}

TEST_F(SetupModel, RemovingAnUnknownDeviceSaysSoAndRemovesNothing) {
    ASSERT_TRUE(setup::AddScanner("Kept", "COM3").Done());
    // Comparing the whole store before and after also catches a change to a key that the test does
    // not think of.
    const std::string before = store.Snapshot();
    const setup::Result result = setup::RemoveScanner("Gone");
    // An unknown name has an outcome of its own, apart from a refused one, so that a caller can
    // tell the two apart.
    EXPECT_EQ(result.outcome, Outcome::kUnknownDevice);
    EXPECT_EQ(result.message, "There is no scanner named \"Gone\".");
    EXPECT_EQ(store.Snapshot(), before);
}

TEST_F(SetupModel, RefusedNamesWriteNothing) {
    // Gives the row "Present\Below" a parent that exists: the backslash alone must be enough to
    // refuse it.
    ASSERT_TRUE(setup::AddScanner("Present", "COM3").Done());
    const std::string before = store.Snapshot();
    const std::string backslash = "The device name must not contain a backslash (\\).";
    // The rows cover a name that is empty or just blanks, a path leading to another key, a line
    // break that would start a key line in the registry file, a tab, and 213 characters, one over
    // the limit of 212.
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"", setup::texts::EnterName},
        {"   ", setup::texts::EnterName},
        {"Lane\\1", backslash},
        {"..\\..\\ServiceInfo\\quorvan", backslash},
        {"Present\\Below", backslash},
        {"Lane\r\n[HKEY_LOCAL_MACHINE]", "The device name must not contain control characters."},
        {"Tab\tName", "The device name must not contain control characters."},
        {std::string(213, 'x'), "The device name must not be longer than 212 characters."},
    };
    for (const auto& c : cases) {
        const setup::Result added = setup::AddScanner(c.name, "COM3");
        EXPECT_EQ(added.outcome, Outcome::kRefused) << c.name;
        EXPECT_EQ(added.message, c.message) << c.name;
        const setup::Result removed = setup::RemoveScanner(c.name);
        // Refused, not unknown: the name is checked before any entry is looked up.
        EXPECT_EQ(removed.outcome, Outcome::kRefused) << c.name;
        // Taken after both calls, so it covers the add and the removal.
        EXPECT_EQ(store.Snapshot(), before) << c.name;
    }
    // The longest name is fine, and the service object finds its entry.
    const std::string longest(setup::kMaxDeviceNameLength, 'x');
    // 212 characters is the last length accepted, one less than in the refused row above.
    ASSERT_TRUE(setup::AddScanner(longest, "COM3").Done());
    EXPECT_TRUE(store.KeyExists(ScannerKey(longest)));
    EXPECT_EQ(COposRegistry(RegistryKeys::Scanner, longest).GetDeviceString("MODEL"), "7200");
}

TEST_F(SetupModel, AddModeGuardsTheNameAndThePortBeforeWriting) {
    FakePorts ports{{}};
    ScannerSetupModel model(ports.Source());
    const std::string before = store.Snapshot();
    // Name and port are both missing, and the name is asked for first.
    setup::Result result = model.Press("", "");
    EXPECT_EQ(result.outcome, Outcome::kRefused);
    EXPECT_EQ(result.message, "Please enter the device name!");
    // With a name given, the missing port is the next thing to stop it.
    result = model.Press("Lane", "");
    EXPECT_EQ(result.outcome, Outcome::kRefused);
    EXPECT_EQ(result.message, "Please select a device!");
    EXPECT_EQ(store.Snapshot(), before);
}

TEST_F(SetupModel, ModesShowWhatTheWindowShows) {
    FakePorts ports{{"COM3"}};
    ScannerSetupModel model(ports.Source());
    // A new model starts in add mode with the ports already read; no refresh is called for here.
    EXPECT_EQ(model.GetMode(), Mode::kAdd);
    EXPECT_STREQ(model.ActionText(), "Add Device");
    EXPECT_TRUE(model.NameFieldShown());
    EXPECT_FALSE(model.NameListShown());
    EXPECT_TRUE(model.PortListEnabled());
    EXPECT_EQ(model.Ports(), std::vector<std::string>{"COM3"});

    // These adds go past the model, which learns of them when it switches to remove mode and reads
    // the names.
    ASSERT_TRUE(setup::AddScanner("B", "COM3").Done());
    ASSERT_TRUE(setup::AddScanner("A", "COM3").Done());
    model.SetMode(Mode::kRemove);
    EXPECT_STREQ(model.ActionText(), "Remove Device");
    EXPECT_FALSE(model.NameFieldShown());
    EXPECT_TRUE(model.NameListShown());
    EXPECT_FALSE(model.PortListEnabled());
    // The order is compared with ScannerNames, not spelled out, so the test does not fix how "A"
    // and "B" are sorted.
    EXPECT_EQ(model.DeviceNames(), setup::ScannerNames());
    EXPECT_EQ(model.DeviceNames().size(), 2u);

    model.SetMode(Mode::kAdd);
    EXPECT_STREQ(model.ActionText(), "Add Device");
    EXPECT_TRUE(model.NameFieldShown());
}

#if defined(_WIN32)
// A 64-bit POS application creates our 64-bit server, which reads the 64-bit
// view: where that server is registered the window adds and removes in both
// views and lists what is in either; without it, the 32-bit view alone.
TEST_F(SetupModel, EntriesGoIntoBothViewsWhereOur64BitServerIsRegistered) {
    FakePorts ports{{"COM3"}};
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "the library under test registered" : "nothing registered");
        std::optional<setuptest::SetupStore::RegisteredServer> server;
        if (registered) {
            // Without the registration the checks below would expect two views for no reason, so
            // the test stops here.
            ASSERT_TRUE(server.emplace().Registered());
        }
        // Three things must come together: the library registered, a system with a second view,
        // and a 64-bit server. With one missing, the entry belongs in the 32-bit view alone.
        const bool both = registered && setuptest::SetupStore::HasOtherView() &&
                          setuptest::SetupStore::ServerIs64Bit();
        ScannerSetupModel model(ports.Source());
        ASSERT_TRUE(model.Press("Lane 9", "COM3").Done());
        EXPECT_TRUE(store.KeyExists(ScannerKey("Lane 9")));
        if (setuptest::SetupStore::HasOtherView()) {
            EXPECT_EQ(store.InOtherView(ScannerKey("Lane 9")), both);
        }
        if (both) {
            for (const auto& [name, text] : kEntryValues) {
                EXPECT_EQ(store.OtherViewValue(ScannerKey("Lane 9"), name), text) << name;
            }
            EXPECT_EQ(store.OtherViewValue(ServiceInfoKey("quorvan"), "VendorEnforcement"),
                      "quorvan");
            // An entry only in the 64-bit view (as an earlier installer wrote
            // it) is listed once and removed from there.
            store.SetInOtherView(ScannerKey("Wide"), "", "Quorvan.Opos.Scanner");
        }
        // Switching the mode reads the names, so it has to come after "Wide" was put into the
        // other view.
        model.SetMode(Mode::kRemove);
        const std::vector<std::string> listed =
            both ? std::vector<std::string>{"Lane 9", "Wide"} : std::vector<std::string>{"Lane 9"};
        EXPECT_EQ(model.DeviceNames(), listed);
        // Walks the expected list and not the model's, because Press changes the model's list
        // during the loop.
        for (const std::string& name : listed) {  // each removal fills the list again
            ASSERT_TRUE(model.Press("", name).Done()) << name;
            // "Wide" was never in this view; its removal must succeed all the same.
            EXPECT_FALSE(store.KeyExists(ScannerKey(name))) << name;
            if (setuptest::SetupStore::HasOtherView()) {
                EXPECT_FALSE(store.InOtherView(ScannerKey(name))) << name;
            }
        }
        EXPECT_TRUE(model.DeviceNames().empty());
        model.SetMode(Mode::kAdd);
    }
}
#endif

TEST(SetupPorts, TheSeenListOnlyGrowsAndShowsEachNameOnceSorted) {
    // "COM3" comes twice and the order is mixed. The result has it once and is sorted by number:
    // as plain text, "COM10" would come before "COM2".
    FakePorts ports{{"COM10", "COM3", "COM2", "COM3"}};
    ScannerSetupModel model(ports.Source());
    EXPECT_EQ(model.Ports(), (std::vector<std::string>{"COM2", "COM3", "COM10"}));

    ports.now = {"COM1", "COM3"};  // COM2 and COM10 unplugged, COM1 plugged in
    // Only a switch to add mode asks the source again, so the new "COM1" does not show yet.
    model.SetMode(Mode::kRemove);
    EXPECT_EQ(model.Ports(), (std::vector<std::string>{"COM2", "COM3", "COM10"}));  // not refreshed
    model.SetMode(Mode::kAdd);
    // The new list is merged into the one seen so far: "COM1" joins, and "COM2" and "COM10" stay
    // although the source no longer names them.
    EXPECT_EQ(model.Ports(), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM10"}));

    // Even a source that reports nothing takes no port away.
    ports.now = {};
    model.RefreshPorts();
    EXPECT_EQ(model.Ports(), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM10"}));
}

// The start-up against fake system facilities.
struct FakeSystem {
    // By default the user is no administrator, the store can be changed, and a copy would run and
    // end with 0. A test sets just what differs.
    bool elevated = false;
    bool canChange = true;
    platform::ElevatedCopy copy = platform::ElevatedCopy::kRan;
    int copyExit = 0;
    // Counts the attempts to start a copy, refused ones included.
    int copies = 0;

    // The functions point back to this object, so it must live as long as they are used.
    setup::StartFacilities Facilities() {
        return {[this] { return elevated; },
                [this](std::string& why) {
                    // Set even when the store can be changed, so an empty problem in the plan
                    // shows that the reason is dropped in that case.
                    why = "Permission denied";
                    return canChange;
                },
                [this](int& exitCode) {
                    ++copies;
                    // Filled in whatever the outcome, though it has a meaning only for a copy that
                    // ran.
                    exitCode = copyExit;
                    return copy;
                },
                [] { return std::string("/etc/quorvan/registry.reg"); }};
    }
};

TEST(SetupStart, WindowsStartsAnElevatedCopyAndEndsUnlessAnAdministrator) {
    FakeSystem admin;
    admin.elevated = true;
    EXPECT_TRUE(setup::PlanWindowsStart(admin.Facilities()).openWindow);
    EXPECT_EQ(admin.copies, 0);

    // However the attempt ends, this process opens no window and ends with 0. On Linux a refusal
    // leads to a window instead.
    for (const auto copy : {platform::ElevatedCopy::kRan, platform::ElevatedCopy::kRefused,
                            platform::ElevatedCopy::kUnavailable}) {
        FakeSystem user;
        user.copy = copy;
        const setup::StartPlan plan = setup::PlanWindowsStart(user.Facilities());
        EXPECT_FALSE(plan.openWindow);
        EXPECT_EQ(plan.exitCode, 0);
        // One attempt, with no second try after a refusal.
        EXPECT_EQ(user.copies, 1);
    }
}

TEST(SetupStart, LinuxAsksPkexecOnlyWhenTheStoreCannotBeChanged) {
    FakeSystem writable;
    // Not elevated, yet no copy is started: being able to change the store is what counts.
    EXPECT_TRUE(setup::PlanLinuxStart(writable.Facilities()).openWindow);
    EXPECT_TRUE(setup::PlanLinuxStart(writable.Facilities()).problem.empty());
    EXPECT_EQ(writable.copies, 0);

    FakeSystem ran;
    ran.canChange = false;
    // A code other than 0, to show that the copy's own result is handed on.
    ran.copyExit = 3;
    setup::StartPlan plan = setup::PlanLinuxStart(ran.Facilities());
    EXPECT_FALSE(plan.openWindow);
    EXPECT_EQ(plan.exitCode, 3);  // the elevated copy's

    FakeSystem refused;
    refused.canChange = false;
    refused.copy = platform::ElevatedCopy::kRefused;
    plan = setup::PlanLinuxStart(refused.Facilities());
    // Without the rights the window still opens, and the problem text tells the user why changes
    // will fail.
    EXPECT_TRUE(plan.openWindow);
    EXPECT_NE(plan.problem.find("Administrator rights were not given"), std::string::npos);
    // Looks for the parts that matter, the store's place here and the system's reason next, so the
    // wording around them may change.
    EXPECT_NE(plan.problem.find("/etc/quorvan/registry.reg"), std::string::npos);
    EXPECT_NE(plan.problem.find("Permission denied"), std::string::npos);

    FakeSystem noPkexec;
    noPkexec.canChange = false;
    noPkexec.copy = platform::ElevatedCopy::kUnavailable;
    plan = setup::PlanLinuxStart(noPkexec.Facilities());
    EXPECT_TRUE(plan.openWindow);
    EXPECT_NE(plan.problem.find("no pkexec"), std::string::npos);

    FakeSystem root;  // root and still not writable: no copy, the window says why
    root.canChange = false;
    root.elevated = true;
    plan = setup::PlanLinuxStart(root.Facilities());
    EXPECT_TRUE(plan.openWindow);
    // More rights are not to be had, so starting a copy would gain nothing.
    EXPECT_EQ(root.copies, 0);
    EXPECT_NE(plan.problem.find("cannot be changed (Permission denied)"), std::string::npos);
}

#if !defined(_WIN32)
// A store that cannot be written: the failure is reported, not passed over.
TEST(SetupStoreFailure, AFailedWriteOrRemovalIsReported) {
    setuptest::SetupStore store;
    // Written while the store still works: both removals below are tried on this entry.
    ASSERT_TRUE(setup::AddScanner("Lane", "COM3").Done());
    // Taken from the real store, before the variable leads elsewhere.
    const std::string before = store.Snapshot();
    const std::string file = platform::registry::Location();
    ::setenv("QUORVAN_REGISTRY_FILE", "/nonexistent-quorvan-directory/registry.reg", 1);
    // Store functions of this process follow the variable at each call. Both calls are made before
    // it is put back, and the checks come after, when Snapshot reads the real file again.
    const setup::Result added = setup::AddScanner("Other", "COM3");
    const setup::Result removed = setup::RemoveScanner("Lane");
    ::setenv("QUORVAN_REGISTRY_FILE", file.c_str(), 1);
    EXPECT_EQ(added.outcome, Outcome::kStoreFailed);
    EXPECT_NE(added.message.find("The device could not be added: Error creating "),
              std::string::npos)
        << added.message;
    // The message names the file in use, so the user can see which store was meant.
    EXPECT_NE(added.message.find("/nonexistent-quorvan-directory/registry.reg"), std::string::npos)
        << added.message;
    // The entry cannot even be looked up in a store that is not there.
    EXPECT_EQ(removed.outcome, Outcome::kUnknownDevice);
    EXPECT_EQ(store.Snapshot(), before);

    // A store that can be read but not changed (even by root: its writers'
    // lock file cannot be opened): the removal fails and says so.
    const std::string lock = file + ".lock";
    ::unlink(lock.c_str());
    // A directory now stands where the lock file belongs, and opening a directory for writing
    // fails for root too. If it could not be made, the removal would go through and the checks
    // below would mislead, so the test stops.
    ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0);
    // The entry can be read this time, so the removal gets past the lookup and fails at the change
    // itself. The directory is taken away before the checks, so it does not block later writers.
    const setup::Result notRemoved = setup::RemoveScanner("Lane");
    ::rmdir(lock.c_str());
    EXPECT_EQ(notRemoved.outcome, Outcome::kStoreFailed);
    EXPECT_NE(notRemoved.message.find("The device could not be removed: Error deleting "),
              std::string::npos)
        << notRemoved.message;
    // A failed removal must leave the entry whole, not half deleted.
    EXPECT_EQ(store.Snapshot(), before);
}
#endif

}  // namespace
