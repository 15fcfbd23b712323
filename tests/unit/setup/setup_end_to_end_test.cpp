// An entry written by quorvan-setup is opened by the scanner service object
// with the simulated scanner behind it, and a scan arrives (natively, through
// libquorvanso). The same road from the Qt window is in
// setup_window_qt_test.
#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/child_process.h"
#include "tests/unit/setup/end_to_end.h"

namespace {

TEST(SetupEndToEnd, AnEntryWrittenByQuorvanSetupIsOpenedAndAScanArrives) {
    apitest::SimulatedScanner device(0, "CliLane", false);
    fixtures::ChildProcess program(
        QSO_SETUP_CLI, {"add", device.deviceName, "--port", std::to_string(device.comNumber)},
        true);
    EXPECT_EQ(program.ReadLine(),
              "added scanner \"CliLane\" on COM" + std::to_string(device.comNumber));
    ASSERT_EQ(program.Wait(), 0);
    setuptest::ExpectAScanThroughTheEntry(device);
}

}  // namespace
