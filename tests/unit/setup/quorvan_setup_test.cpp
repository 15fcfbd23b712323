// quorvan-setup as a script or an installer uses it: its commands, the exit
// codes and the messages, and what it leaves in the store (natively a
// registry file of the test's own, which the program finds through
// $QUORVAN_REGISTRY_FILE; under Wine the prefix's registry: the 32-bit view,
// and the 64-bit one too where our 64-bit server is registered).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/unit/setup/setup_store.h"

namespace {

using setuptest::ScannerKey;
using setuptest::ServiceInfoKey;

// The program's path as this system names it.
std::string ProgramPath() {
    // QSO_SETUP_CLI comes from the build as a string literal. It is copied because the Windows
    // branch rewrites it in place.
    std::string path = QSO_SETUP_CLI;
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') {  // a host path: drive Z: under Wine
        // "/build/quorvan-setup.exe" becomes "\build\quorvan-setup.exe" here and
        // "Z:\build\quorvan-setup.exe" below. A path that already begins with a drive letter is
        // left as it is.
        for (char& c : path) {
            c = c == '/' ? '\\' : c;
        }
        path = "Z:" + path;
    }
#endif
    return path;
}

// What one run left behind. The exit code starts at -1, which none of the tests expects, so a
// value that was never filled in cannot pass for success.
struct Outcome {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// Runs the program to its end and gathers what it printed. The output is drained before Wait: a
// child that fills its pipe stops until somebody reads, so waiting first could hang on long
// output.
Outcome RunSetup(const std::vector<std::string>& arguments) {
    fixtures::ChildProcess program(ProgramPath(), arguments, true);
    Outcome run;
    std::string line;
    while (program.ReadLine(line)) {
        // ReadLine hands a line over without its end, so the newline is put back; that is why the
        // expected texts below end in \n.
        run.output += line + "\n";
    }
    run.exitCode = program.Wait();
    return run;
}

// GoogleTest builds a new fixture for each test, so the store is set up anew before the body runs.
// The child process is handed no store: it has to find the same one by itself.
class QuorvanSetup : public ::testing::Test {
  protected:
    setuptest::SetupStore store;
};

// The steps share one store and build on each other, so their order matters. "Back" is added twice
// and must be listed once, "Front Lane" must be removed before the list is taken, and the first
// show of Weigh reads what the entry command before it wrote. A step put in between can change the
// output expected of a later one.
TEST_F(QuorvanSetup, CommandsExitCodesAndMessages) {
    // The scale entry written below: the fixture clears scanner entries only,
    // and one left by an earlier run would show a value more.
    const std::string weigh = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\Weigh";
    platform::registry::DeleteKey(weigh);
    const struct {
        std::vector<std::string> arguments;
        // In these tests 0 means done, 1 a store that cannot be changed, 2 a wrong command line, 3
        // a refused name, class or port, and 4 a name with no entry.
        int exitCode;
        std::string output;  // the whole output
    } steps[] = {
        {{"add", "Front Lane", "--port", "3"}, 0, "added scanner \"Front Lane\" on COM3\n"},
        {{"add", "Back", "--port", "COM12"}, 0, "added scanner \"Back\" on COM12\n"},
        {{"add", "Back", "--port", "12"}, 0, "added scanner \"Back\" on COM12\n"},
        {{"add", "Lane\\1", "--port", "3"},
         3,
         "quorvan-setup: The device name must not contain a backslash (\\).\n"},
        {{"add", "", "--port", "3"}, 3, "quorvan-setup: Please enter the device name!\n"},
        {{"add", "X", "--port", "0"},
         3,
         "quorvan-setup: the port must be a number from 1 to 127 (COM1 to COM127): 0\n"},
        {{"add", "X", "--port", "128"},
         3,
         "quorvan-setup: the port must be a number from 1 to 127 (COM1 to COM127): 128\n"},
        {{"add", "X", "--port", "three"},
         3,
         "quorvan-setup: the port must be a number from 1 to 127 (COM1 to COM127): three\n"},
        {{"remove", "Nobody"}, 4, "quorvan-setup: There is no scanner named \"Nobody\".\n"},
        {{"show", "Scanner", "Nobody"},
         4,
         "quorvan-setup: there is no Scanner entry named \"Nobody\"\n"},
        {{"remove", "Front Lane"}, 0, "removed scanner \"Front Lane\"\n"},
        {{"list"}, 0, "Back\n"},
        {{"entry", "Scale", "Weigh", "--progid", "Belvarin.OPOS.Scale", "Serial Port=4"}, 0, ""},
        {{"show", "Scale", "Weigh"},
         0,
         "[SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\Weigh\\]\n@=Belvarin.OPOS.Scale\n"
         "Serial Port=4\n"},
        {{"entry", "Scale", "A\\B", "Serial Port=4"},
         3,
         "quorvan-setup: The device name must not contain a backslash (\\).\n"},
        {{"service", "VGXEnabled=1"}, 0, ""},
        // A line break in a name would end up as a line of its own in the
        // store's file ("[-HKEY_LOCAL_MACHINE]" there deletes every key).
        {{"service", "A\n[-HKEY_LOCAL_MACHINE]\nB=1"},
         3,
         "quorvan-setup: a value name must not contain line breaks or other control "
         "characters\n"},
        {{"entry", "Scale", "Weigh", "Serial\rPort=4"},
         3,
         "quorvan-setup: a value name must not contain line breaks or other control "
         "characters\n"},
        {{"entry", "Sc\nale", "Weigh"},
         3,
         "quorvan-setup: the device class must be a name without backslashes, line breaks "
         "or other control characters\n"},
        {{"show", "", "Weigh"},
         3,
         "quorvan-setup: the device class must be a name without backslashes, line breaks "
         "or other control characters\n"},
        {{"entry", "Scale", "Weigh", "Display=two\nlines"}, 0, ""},
    };
    for (const auto& step : steps) {
        const Outcome run = RunSetup(step.arguments);
        // Names the step in a failure message by its first two arguments. The list step has just
        // one, hence the size test; reading a second would run past the end of the vector.
        const std::string command =
            step.arguments[0] + " " + (step.arguments.size() > 1 ? step.arguments[1] : "");
        // EXPECT, not ASSERT: a failed step must not keep the later ones, or the clean-up at the
        // end, from running.
        EXPECT_EQ(run.exitCode, step.exitCode) << command << "\n" << run.output;
        EXPECT_EQ(run.output, step.output) << command;
    }
    // "COM12" and "12" are both accepted as the port, and the bare number is what gets stored.
    EXPECT_EQ(store.Value(ScannerKey("Back"), "Serial Port"), "12");
    // The empty value name stands for the key's default value, which holds the ProgID.
    EXPECT_EQ(store.Value(ScannerKey("Back"), ""), "Quorvan.Opos.Scanner");
    EXPECT_FALSE(store.KeyExists(ScannerKey("Front Lane")));
    // A refused command must leave nothing behind. Had the backslash been let through, this name
    // would have become a key "1" below a key "Lane".
    EXPECT_FALSE(store.KeyExists(ScannerKey("Lane\\1")));
    EXPECT_FALSE(store.KeyExists(ScannerKey("X")));
    EXPECT_EQ(store.Value(ServiceInfoKey("quorvan"), "VGXEnabled"), "1");
    // No service step names this value: adding a scanner writes it along with the entry.
    EXPECT_EQ(store.Value(ServiceInfoKey("quorvan"), "VendorEnforcement"), "quorvan");
    // A line break is refused in a value's name but allowed in its data, and the data must come
    // back from the store whole.
    EXPECT_EQ(store.Value("SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\Weigh\\", "Display"),
              "two\nlines");
    // The library is not registered in this test, so the add without --registry-view must have
    // left the other view alone.
    if (setuptest::SetupStore::HasOtherView()) {
        EXPECT_FALSE(store.InOtherView(ScannerKey("Back")));
    }
    RunSetup({"remove", "Back"});
    // The fixture does not clear Scale entries, so this one has to be deleted by hand.
    platform::registry::DeleteKey(weigh);
}

// The rows are no command, an unknown one, a missing option, an option without its value, a port
// without its option, a missing name, an argument too many and a setting without "=".
TEST_F(QuorvanSetup, AWrongCommandLineShowsTheUsage) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"add", "X"},
                                               {"add", "X", "--port"},
                                               {"add", "X", "3"},
                                               {"remove"},
                                               {"list", "extra"},
                                               {"service", "novalue"}}) {
        const Outcome run = RunSetup(arguments);
        // The first row is empty, and arguments[0] on an empty vector would be undefined.
        EXPECT_EQ(run.exitCode, 2) << (arguments.empty() ? "" : arguments[0]);
        // rfind with position 0 can match only at the very start, so the usage has to be the first
        // thing printed.
        EXPECT_EQ(run.output.rfind("usage: quorvan-setup add NAME --port N\n", 0), 0u)
            << run.output;
        EXPECT_NE(run.output.find("exit codes: 0 done, 1 configuration store refused"),
                  std::string::npos);
    }
}

#if defined(_WIN32)
TEST_F(QuorvanSetup, TheOtherRegistryViewOnRequest) {
    if (!setuptest::SetupStore::HasOtherView()) {
        GTEST_SKIP() << "32-bit Windows: one registry view";
    }
    const Outcome run = RunSetup({"--registry-view", "64", "add", "Wide", "--port", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // KeyExists looks in the 32-bit view, which an add meant for the 64-bit view must not touch.
    EXPECT_FALSE(store.KeyExists(ScannerKey("Wide")));
    EXPECT_TRUE(store.InOtherView(ScannerKey("Wide")));
    // The removal names the view again, since with nothing registered the default is the 32-bit
    // view, where "Wide" does not exist.
    EXPECT_EQ(RunSetup({"--registry-view", "64", "remove", "Wide"}).exitCode, 0);
    EXPECT_FALSE(store.InOtherView(ScannerKey("Wide")));
    // An unknown view number counts as a wrong command line (2), not as a refused value (3).
    EXPECT_EQ(RunSetup({"--registry-view", "48", "list"}).exitCode, 2);
}

// Without --registry-view, add and remove act in both views where our 64-bit
// server is registered, and list shows what is in either; with only a 32-bit
// server (or none), the 32-bit view alone, as --registry-view 32 does.
TEST_F(QuorvanSetup, WithoutAViewItActsWhereTheServiceObjectsRead) {
    using Server = setuptest::SetupStore::RegisteredServer;
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "the library under test registered" : "nothing registered");
        // Empty in the first round. In the second it holds the registration until the round ends.
        std::optional<Server> server;
        if (registered) {
            ASSERT_TRUE(server.emplace().Registered());
        }
        // A 32-bit server on a 64-bit Windows gives false here, as that server does not read the
        // 64-bit view.
        const bool both = registered && setuptest::SetupStore::HasOtherView() &&
                          setuptest::SetupStore::ServerIs64Bit();
        Outcome run = RunSetup({"add", "Lane", "--port", "3"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(store.Value(ScannerKey("Lane"), "Serial Port"), "3");
        if (setuptest::SetupStore::HasOtherView()) {
            EXPECT_EQ(store.OtherViewValue(ScannerKey("Lane"), "Serial Port"),
                      both ? std::optional<std::string>("3") : std::nullopt);
        }
        // Held alike in two views, the device is still listed once and without a note.
        EXPECT_EQ(RunSetup({"list"}).output, "Lane\n");
        // Any entry and the service-wide settings go where the scanner entry went.
        const std::string setting = std::string(setuptest::SetupStore::kTestValue) + "=7";
        ASSERT_EQ(RunSetup({"service", setting}).exitCode, 0);
        ASSERT_EQ(RunSetup({"entry", "Scanner", "Probe", "Serial Port=5"}).exitCode, 0);
        EXPECT_EQ(store.Value(ServiceInfoKey("quorvan"), setuptest::SetupStore::kTestValue), "7");
        EXPECT_EQ(store.Value(ScannerKey("Probe"), "Serial Port"), "5");
        if (setuptest::SetupStore::HasOtherView()) {
            const auto inOther = both ? std::optional<std::string>("7") : std::nullopt;
            EXPECT_EQ(
                store.OtherViewValue(ServiceInfoKey("quorvan"), setuptest::SetupStore::kTestValue),
                inOther);
            EXPECT_EQ(store.InOtherView(ScannerKey("Probe")), both);
        }
        // Takes "Probe" away again so that the exact lists compared below hold just "Lane" and
        // "Wide".
        ASSERT_EQ(RunSetup({"remove", "Probe"}).exitCode, 0);
        if (both) {
            // Entries the views do not hold alike say so after a tab.
            store.SetInOtherView(ScannerKey("Wide"), "", "Quorvan.Opos.Scanner");
            store.SetInOtherView(ScannerKey("Lane"), "Serial Port", "4");
            // "Lane" now has port 3 in one view and 4 in the other, while "Wide" was written to
            // the 64-bit view alone.
            EXPECT_EQ(RunSetup({"list"}).output,
                      "Lane\t(differs between the 32-bit view and the 64-bit view)\n"
                      "Wide\t(64-bit view only)\n");
            // With a single view asked for there is nothing to compare, so the note goes and
            // "Wide" is not shown.
            EXPECT_EQ(RunSetup({"--registry-view", "32", "list"}).output, "Lane\n");
            // Being absent from the 32-bit view must not turn this into "no scanner named" (4):
            // one view holding the entry is enough.
            run = RunSetup({"remove", "Wide"});
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_FALSE(store.InOtherView(ScannerKey("Wide")));
        }
        run = RunSetup({"remove", "Lane"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(store.KeyExists(ScannerKey("Lane")));
        if (setuptest::SetupStore::HasOtherView()) {
            EXPECT_FALSE(store.InOtherView(ScannerKey("Lane")));
        }
        // Shows too that the round leaves no entry behind for the next one.
        EXPECT_EQ(RunSetup({"list"}).output, "");
    }
}
#else
TEST_F(QuorvanSetup, AStoreThatCannotBeChangedFailsWithItsReason) {
    // Read before the variable is changed, as it is needed to point the process back at the test's
    // own file.
    const std::string file = platform::registry::Location();
    ::setenv("QUORVAN_REGISTRY_FILE", "/nonexistent-quorvan-directory/registry.reg", 1);
    // The child inherits the environment, so it sees the changed path. The variable is put back
    // before the checks, whatever their result.
    const Outcome run = RunSetup({"add", "Lane", "--port", "3"});
    ::setenv("QUORVAN_REGISTRY_FILE", file.c_str(), 1);
    // Name and port are good here, so the code is 1 and not 3. A directory that does not exist
    // stops root as well, which a mere lack of permission would not.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output,
              "quorvan-setup: The device could not be added: Error creating "
              "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Lane\\.\n"
              "The configuration (/nonexistent-quorvan-directory/registry.reg) cannot be "
              "changed: No such file or directory.\n");
}
#endif

}  // namespace
