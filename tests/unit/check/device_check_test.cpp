// The device check against the simulated devices: a healthy single-cable
// unit through `quorvan-setup check` (each scan and weight listed, exit 0),
// one case per diagnosis (its cause and its fix named), a device another
// process holds (reported, and the holder keeps it), and the JSON against
// its schema.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check/device_check.h"
#include "config/device_entry.h"
#include "config/registry_names.h"
#include "core/opos_numbers.h"
#include "platform/serial_port.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/test_registry.h"
#include "tests/unit/check/child_output.h"
#include "tools/devsim/scale_sim.h"
#include "tools/devsim/single_cable_scanner.h"

namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// A test's configuration and one serial line (COM n) with nothing on it yet;
// the service objects trace their steps.
struct Lane {
    Lane() {
        registry.CreateKey(std::string(RegistryKeys::ServiceInfoPrefix) + RegistryKeys::VendorKey);
        SaveServiceSetting(RegistryValues::LogVerbosity, "4");
    }
    fixtures::TestRegistry registry;
    devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
    std::shared_ptr<devsim::SerialLine> line = std::make_shared<devsim::SerialLine>(options);
    int com = options.comNumber;
    std::vector<std::shared_ptr<void>> devices;  // simulators a case puts on the line
};

using checktest::Joined;
using checktest::ReadAll;
using checktest::ReadUntil;

// Validates a JSON document against docs/device-check.schema.json; the
// validator's lines ("valid", then "<name> <ok> <last step> <scans> <weights>",
// or "invalid: <why>").
std::string Validated(const std::string& json) {
    fixtures::TempDir dir;
    const std::string file = dir.File("check.json");
    { std::ofstream(file, std::ios::binary) << json; }
    fixtures::ChildProcess validator("/usr/bin/python3",
                                     {QSO_CHECK_VALIDATOR, QSO_CHECK_SCHEMA, file}, true);
    std::vector<std::string> lines;
    const std::string out = ReadAll(validator, lines);
    validator.Wait();
    return out;
}

check::DeviceReport CheckInProcess(const std::string& name, int seconds = 0) {
    check::CheckOptions options;
    options.seconds = seconds;
    return check::CheckDevice(check::FindDevice(name), *check::SystemOpener(), options);
}

std::string Steps(const check::DeviceReport& report) {
    std::string text;
    for (const auto& step : report.steps) {
        text += step.step + (step.ok ? " ok: " : " FAILED: ") + step.detail + "\n";
    }
    return text + "cause: " + report.cause + "\nfix: " + report.fix + "\n";
}

// The healthy unit: both halves answer, a label is scanned during the
// scanner's live part, the scale is read every second; exit code 0.
TEST(DeviceCheck, AHealthySingleCableUnitShowsItsScansAndWeights) {
    Lane lane;
    devsim::SingleCableScanner scanner(lane.line);
    devsim::SingleCableScale scale(lane.line);
    scale.SetWeight(1500);
    lane.registry.SaveEntry(DeviceEntry::Scanner("UnitScanner", "QS-6000", 0, lane.com));
    lane.registry.SaveEntry(DeviceEntry::Scale("UnitScale", 0, lane.com));

    fixtures::ChildProcess cli(QSO_SETUP_CLI, {"check", "--seconds", "2"}, true);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(cli, "checkhealth", lines)) << Joined(lines);
    ASSERT_TRUE(scanner.Scan("012345678905", devsim::Symbology::kUpcA));
    const std::string output = ReadAll(cli, lines);
    EXPECT_EQ(cli.Wait(), 0) << output;
    EXPECT_THAT(output, HasSubstr("Scanner \"UnitScanner\" (COM" + std::to_string(lane.com) +
                                  ", single-cable), Quorvan.Opos.Scanner"));
    EXPECT_THAT(output, ContainsRegex("open +ok +0 OPOS_SUCCESS \\(success\\)"));
    EXPECT_THAT(
        output,
        ContainsRegex("checkhealth +ok +0 OPOS_SUCCESS \\(success\\); Internal HCheck: Complete"));
    EXPECT_THAT(output, ContainsRegex("scan +UPC-A +012345678905"));
    EXPECT_THAT(output, ContainsRegex("live +ok +1 scans in 2 s"));
    EXPECT_THAT(output, ContainsRegex("weight +1\\.500"));
    EXPECT_THAT(output, ContainsRegex("live +ok +[1-9] weights, 0 reads without a weight"));
    EXPECT_THAT(output, ContainsRegex("release +ok +0 OPOS_SUCCESS"));
    EXPECT_THAT(output, ContainsRegex("close +ok +0 OPOS_SUCCESS"));
    EXPECT_THAT(output, Not(HasSubstr("FAILED\n  cause")));
}

// The same unit without a live part, as JSON: valid against the schema,
// both devices ok, nothing counted.
TEST(DeviceCheck, JsonOfAHealthyUnitMatchesTheSchema) {
    Lane lane;
    devsim::SingleCableScanner scanner(lane.line);
    devsim::SingleCableScale scale(lane.line);
    lane.registry.SaveEntry(DeviceEntry::Scanner("JsonScanner", "QS-6000", 0, lane.com));
    lane.registry.SaveEntry(DeviceEntry::Scale("JsonScale", 0, lane.com));

    fixtures::ChildProcess cli(QSO_SETUP_CLI, {"check", "--all", "--seconds", "0", "--json"});
    std::vector<std::string> lines;
    const std::string json = ReadAll(cli, lines);
    EXPECT_EQ(cli.Wait(), 0) << json;
    EXPECT_EQ(Validated(json), "valid\nJsonScanner true close 0 0\nJsonScale true close 0 0\n");
}

// A failing device as JSON: exit code 5, valid, the failed step last, the
// cause and the fix in the document.
TEST(DeviceCheck, JsonOfAFailedDeviceMatchesTheSchemaAndExitsWith5) {
    Lane lane;
    fixtures::ChildProcess cli(QSO_SETUP_CLI, {"check", "Nowhere\"Lane", "--json"});
    std::vector<std::string> lines;
    const std::string json = ReadAll(cli, lines);
    EXPECT_EQ(cli.Wait(), 5) << json;
    EXPECT_EQ(Validated(json), "valid\nNowhere\"Lane false entry 0 0\n");
    EXPECT_THAT(
        json,
        HasSubstr("\"cause\": \"there is no scanner or scale entry named \\\"Nowhere\\\"Lane\\\""));
    // The schema holds the document to its layout: a failed device without
    // its cause, or a step with a name of its own, is refused.
    std::string noCause = json;
    noCause.replace(noCause.find("\"cause\": \""), 10, "\"cause\": null, \"x\": \"");
    EXPECT_THAT(Validated(noCause), HasSubstr("invalid"));
    std::string oddStep = json;
    oddStep.replace(oddStep.find("\"step\": \"entry\""), 15, "\"step\": \"other\"");
    EXPECT_THAT(Validated(oddStep), HasSubstr("invalid"));
}

// One case per diagnosis the configuration and the system can make.
struct Diagnosis {
    const char* what;
    // Prepares the lane and answers the device name to check.
    std::function<std::string(Lane&)> prepare;
    int seconds;
    const char* failedStep;
    std::vector<std::string> cause;  // each must be in the cause
    std::vector<std::string> fix;    // each must be in the fix
    bool traced = false;             // the service object traced why
};

std::string Com(int n) {
    return "COM" + std::to_string(n);
}

int g_UsbCom = 0;  // the port the probe below calls USB
bool UsbProbe(const std::string& path) {
    return path == "\\\\.\\COM" + std::to_string(g_UsbCom);
}

class DeviceDiagnosis : public ::testing::TestWithParam<Diagnosis> {};

TEST_P(DeviceDiagnosis, NamesTheCauseAndTheFix) {
    const Diagnosis& diagnosis = GetParam();
    Lane lane;
    const std::string name = diagnosis.prepare(lane);
    auto expand = [&](std::string text) {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"<com>", Com(lane.com)}, {"<name>", name}}) {
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
                text.replace(at, key.size(), value);
            }
        }
        return text;
    };
    const check::DeviceReport report = CheckInProcess(name, diagnosis.seconds);
    platform::SetUsbPortProbeForTests(nullptr);
    ASSERT_FALSE(report.steps.empty());
    EXPECT_FALSE(report.ok) << Steps(report);
    const auto failed = std::find_if(report.steps.begin(), report.steps.end(),
                                     [](const check::StepResult& step) { return !step.ok; });
    ASSERT_NE(failed, report.steps.end()) << Steps(report);
    EXPECT_EQ(failed->step, diagnosis.failedStep) << Steps(report);
    for (const std::string& text : diagnosis.cause) {
        EXPECT_THAT(report.cause, HasSubstr(expand(text))) << Steps(report);
    }
    for (const std::string& text : diagnosis.fix) {
        EXPECT_THAT(report.fix, HasSubstr(expand(text))) << Steps(report);
    }
    EXPECT_EQ(report.tracePath, std::getenv("QUORVAN_LOG_FILE"));
    if (diagnosis.traced) {
        EXPECT_FALSE(report.traceLines.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceDiagnosis,
    ::testing::Values(
        Diagnosis{
            "EntryMissing",
            [](Lane& lane) {
                lane.registry.SaveEntry(DeviceEntry::Scanner("OtherLane", "QS-2300", 1, lane.com));
                return std::string("NoSuchLane");
            },
            0,
            "entry",
            {"no scanner or scale entry named \"NoSuchLane\"", "Scanner \"OtherLane\""},
            {"quorvan-setup add NoSuchLane --port N", "quorvan-setup entry Scale NoSuchLane"}},
        Diagnosis{
            "ModelMissing",
            [](Lane& lane) {
                lane.registry.SaveEntry(
                    DeviceEntry::Scanner("NoModel", "x", 1, lane.com).Unset(RegistryValues::Model));
                return std::string("NoModel");
            },
            0,
            "entry",
            {"lacks \"Model\""},
            {"quorvan-setup entry Scanner NoModel \"Model=<model>\""}},
        Diagnosis{
            "ProgIdAndPortMissing",
            [](Lane& lane) {
                DeviceEntry entry(RegistryKeys::Scale, "Bare");
                entry.Set(RegistryValues::ScaleVersion, "0");
                lane.registry.SaveEntry(entry);
                return std::string("Bare");
            },
            0,
            "entry",
            {"lacks the ProgID (the entry's default value) and \"Serial Port\""},
            {"quorvan-setup entry Scale Bare --progid Belvarin.OPOS.Scale \"Serial Port=<n>\""}},
        Diagnosis{"PortMissing",
                  [](Lane& lane) {
                      g_UsbCom = lane.com;
                      platform::SetUsbPortProbeForTests(UsbProbe);
                      lane.registry.SaveEntry(DeviceEntry::Scanner(
                          "Unplugged", "QS-2300", 1, fixtures::ComNumberWithoutDevice()));
                      return std::string("Unplugged");
                  },
                  0,
                  "port",
                  {"does not exist on this machine", "<com> (USB)"},
                  {"quorvan-setup entry Scanner Unplugged \"Serial Port=<n>\"", "marked USB"}},
        Diagnosis{"NotAClass",
                  [](Lane& lane) {
                      lane.registry.SaveEntry(
                          DeviceEntry::Scanner("Stranger", "QS-2300", 1, lane.com)
                              .SetProgId("Other.Maker.Scanner"));
                      return std::string("Stranger");
                  },
                  0,
                  "create",
                  {"\"Other.Maker.Scanner\" could not be created"},
                  {"quorvan-setup entry Scanner Stranger --progid Quorvan.Opos.Scanner"}},
        Diagnosis{"ScaleSilent",
                  [](Lane& lane) {
                      devsim::ScaleOptions options;
                      options.silent = true;
                      lane.devices.push_back(
                          std::make_shared<devsim::SingleCableScale>(lane.line, options));
                      lane.registry.SaveEntry(DeviceEntry::Scale("Mute", 0, lane.com));
                      return std::string("Mute");
                  },
                  2,
                  "live",
                  {"silent: no weight was answered in 2 s", "<com>, single-cable"},
                  {"cable and the power", "Scale Version=0"},
                  true}),
    [](const ::testing::TestParamInfo<Diagnosis>& param) { return std::string(param.param.what); });

// Another application holds the scanner: the check names the holding
// process, does not wait for or take the device, and the holder still
// receives the next scan.
TEST(DeviceCheck, AClaimedDeviceNamesItsHolderAndIsLeftAlone) {
    Lane lane;
    devsim::SingleCableScanner scanner(lane.line);
    lane.registry.SaveEntry(DeviceEntry::Scanner("Held", "QS-6000", 0, lane.com));
    fixtures::ChildProcess holder(QSO_POS_CLIENT, {"--device", "Held", "--stdin", "--no-stats"});
    ASSERT_TRUE(lane.line->WaitForDriverOpen(true, 30s));

    const auto start = std::chrono::steady_clock::now();
    const check::DeviceReport report = CheckInProcess("Held", 5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // no live part, no forcing
    EXPECT_FALSE(report.ok);
    ASSERT_GE(report.steps.size(), 2u) << Steps(report);
    const auto& claim = report.steps[report.steps.size() - 2];
    EXPECT_EQ(claim.step, "claim");
    EXPECT_EQ(claim.resultCode, OPOS_E_CLAIMED);
    EXPECT_EQ(report.steps.back().step, "close");
    EXPECT_THAT(report.cause,
                AllOf(HasSubstr("claimed by another application"),
                      HasSubstr("process " + std::to_string(holder.Pid()) + " (quorvan-pos-cli")));
    EXPECT_THAT(report.fix, HasSubstr("released the device"));

    ASSERT_TRUE(scanner.Scan("4006381333931", devsim::Symbology::kEan13));
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadUntil(holder, "4006381333931", lines)) << Joined(lines);
    holder.WriteLine("release");
    EXPECT_EQ(holder.Wait(), 0);
}

// A port whose node belongs to a group the user is not in: the group, the
// user and the command that joins them. The check runs as another user
// (nobody) when the test runs as root, since root may open any node.
TEST(DeviceCheck, APortOfAnotherGroupNamesTheGroupAndTheCommandToJoinIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a node of another group and run the check as nobody";
    }
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    }
    Lane lane;
    fixtures::TempDir nodes;
    const std::string node = nodes.File("ttyLocked");
    { std::ofstream(node).put('\n'); }
    ASSERT_EQ(::chown(node.c_str(), 0, 20), 0);  // root:dialout
    ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
    ::chmod(nodes.path().c_str(), 0755);
    const int com = fixtures::ComNumberWithoutDevice();
    const std::string link =
        std::string(std::getenv("QUORVAN_PORT_DIR")) + "/COM" + std::to_string(com);
    ASSERT_EQ(::symlink(node.c_str(), link.c_str()), 0);
    lane.registry.SaveEntry(DeviceEntry::Scanner("Locked", "QS-2300", 1, com));
    // nobody must reach the registry file and the port directory.
    for (const char* variable : {"QUORVAN_REGISTRY_FILE", "QUORVAN_PORT_DIR"}) {
        std::string path = std::getenv(variable);
        ::chmod(path.c_str(), 0755);
        ::chmod(path.substr(0, path.rfind('/')).c_str(), 0755);
    }

    fixtures::ChildProcess cli("/usr/bin/setpriv",
                               {"--reuid=65534", "--regid=65534", "--clear-groups", QSO_SETUP_CLI,
                                "check", "Locked", "--seconds", "0"},
                               true);
    std::vector<std::string> lines;
    const std::string output = ReadAll(cli, lines);
    ::unlink(link.c_str());
    EXPECT_EQ(cli.Wait(), 5) << output;
    EXPECT_THAT(output, ContainsRegex("port +FAILED +no permission to open " + node));
    EXPECT_THAT(output,
                HasSubstr("cause: no permission: COM" + std::to_string(com) + " (" + node +
                          ") belongs to the group dialout; the user nobody is not in that group"));
    EXPECT_THAT(output, HasSubstr("fix:   sudo adduser nobody dialout, then log in again"));
}

}  // namespace
