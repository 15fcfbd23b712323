// The scale simulators against the raw other end: the single-cable scale's
// answers to requests as the driver writes them (also cut across blocks and
// beside the scanner half's commands), zeroing, settling, silence and late
// answers in order; the IBM USB scale's reports with three- and two-byte
// statuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/hid.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/unit/devsim/driver_side.h"
#include "tools/devsim/scale_sim.h"
#include "tools/devsim/single_cable_scanner.h"

namespace {

using devsim::wire::ScaleCommand;
using devsimtest::DriverSide;
using devsimtest::kPatience;
namespace wire = devsim::wire;

std::string Answer(const std::string& statusCharacters, const std::string& weight = "") {
    return "\xF8" + statusCharacters + weight + "\xF1";
}

TEST(DevsimScales, TheSingleCableScaleAnswersTheDriversRequests) {
    auto line = fixtures::NewSimulatedLine();
    devsim::SingleCableScanner scanner(line);  // the unit's other half, on the same line
    devsim::SingleCableScale scale(line);
    scale.SetWeight(1234);
    DriverSide driver(line->DriverPath());
    ASSERT_TRUE(driver.Opened()) << driver.OpenError();

    // A request cut in two, after the scanner half's enable command.
    const std::string weightRequest = wire::ScaleSerialRequest(ScaleCommand::kWeightPounds);
    driver.Write(wire::SingleCableCommand(wire::kCommandEnable, 0) + weightRequest.substr(0, 3));
    driver.Write(weightRequest.substr(3));
    EXPECT_EQ(driver.ReadThrough('\xF1'), Answer("000000", "01234"));
    EXPECT_TRUE(scanner.WaitForEnabled(true, kPatience)) << "the scanner half had its command";

    struct Step {
        const char* what;
        void (*change)(devsim::ScaleSim&);
        ScaleCommand request;
        std::string answer;
    };
    const Step steps[] = {
        {"status alone", [](devsim::ScaleSim&) {}, ScaleCommand::kStatus, Answer("000000")},
        {"kilograms", [](devsim::ScaleSim& s) { s.SetKilograms(true); },
         ScaleCommand::kWeightKilograms, Answer("000100", "01234")},
        {"motion", [](devsim::ScaleSim& s) { s.SetMotion(true); }, ScaleCommand::kWeightKilograms,
         Answer("000500", "01234")},
        {"over capacity: with the no-data bit",
         [](devsim::ScaleSim& s) {
             s.SetReading(wire::ScaleReading{});
             s.SetWeight(31000);
             s.SetOverCapacity(true);
         },
         ScaleCommand::kWeightPounds, Answer("000404", "31000")},
        {"centre of zero, four digits",
         [](devsim::ScaleSim& s) {
             s.SetReading(wire::ScaleReading{});
             s.SetCenterOfZero(true);
             s.SetDigits(4);
         },
         ScaleCommand::kWeightPounds, Answer("000008", "0000")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(scale);
        driver.Write(wire::ScaleSerialRequest(step.request));
        EXPECT_EQ(driver.ReadThrough('\xF1'), step.answer);
    }

    // Zero: no answer, the weight is 0 afterwards; settling reports motion first.
    scale.SetReading(wire::ScaleReading{});
    scale.SetWeight(500);
    scale.ClearRequests();
    driver.Write(wire::ScaleSerialRequest(ScaleCommand::kZero));
    ASSERT_TRUE(scale.WaitForRequests(1, kPatience));
    scale.SettleAfter(1);
    driver.Write(weightRequest);
    driver.Write(weightRequest);
    EXPECT_EQ(driver.ReadThrough('\xF1'), Answer("000400", "00000"));
    EXPECT_EQ(driver.ReadThrough('\xF1'), Answer("000000", "00000"));
    EXPECT_EQ(scale.CountOf(ScaleCommand::kZero), 1u);

    // Late answers keep their order; a silent scale answers nothing.
    scale.SetAnswerDelay(std::chrono::milliseconds(200));
    scale.SetWeight(1);
    driver.Write(weightRequest);
    // An answer shows the reading at the moment the request came.
    ASSERT_TRUE(scale.WaitForRequests(4, kPatience));  // zero, two requests, this one
    scale.SetWeight(2);
    driver.Write(weightRequest);
    EXPECT_EQ(driver.ReadThrough('\xF1'), Answer("000000", "00001"));
    EXPECT_EQ(driver.ReadThrough('\xF1'), Answer("000000", "00002"));
    scale.SetSilent(true);
    // Ten answers so far; the simulator counts one after it has sent it, so
    // the driver may have read the last one before it is counted.
    constexpr std::size_t kAnswered = 10;
    ASSERT_TRUE(scale.WaitForAnswers(kAnswered, kPatience));
    driver.Write(weightRequest);
    ASSERT_TRUE(scale.WaitForRequests(6, kPatience));
    EXPECT_FALSE(scale.WaitForAnswers(kAnswered + 1, std::chrono::milliseconds(400)));
    EXPECT_TRUE(driver.Pending().empty());

    ASSERT_TRUE(scale.SendStatistics("UNIT STATS"));
    EXPECT_EQ(driver.ReadThrough('\x03'), "\x18UNIT STATS\x03");
}

TEST(DevsimScales, TheIbmUsbScaleReportsThreeOrTwoStatusBytes) {
    auto hid = std::make_shared<sim::SimulatedHid>();
    devsim::IbmUsbScale scale(hid);
    scale.SetWeight(1234);
    scale.SetKilograms(true);
    auto opened = hid->Open(scale.Path());
    ASSERT_TRUE(opened.device);
    platform::hid::Device& device = *opened.device;

    ASSERT_EQ(device.Write(wire::ScaleUsbRequest(ScaleCommand::kWeightKilograms)), 0);
    auto read = device.Read();
    ASSERT_EQ(read.status, platform::hid::ReadStatus::kReport);
    EXPECT_EQ(read.report, std::string("\x00\x04\x01\x00\x00\x01\x02\x03\x04", 9));

    scale.SetTwoByteStatus(true);
    ASSERT_EQ(device.Write(wire::ScaleUsbRequest(ScaleCommand::kStatus)), 0);
    read = device.Read();
    ASSERT_EQ(read.status, platform::hid::ReadStatus::kReport);
    EXPECT_EQ(read.report, std::string("\x00\x00\x01\x00\x01\x02\x03\x04", 8));
    EXPECT_EQ(scale.CountOf(ScaleCommand::kStatus), 1u);
}

}  // namespace
