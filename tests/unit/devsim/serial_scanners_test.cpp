// The serial scanner simulators against the raw other end of their line: the
// test plays the driver with plain reads and writes on "COM n" (natively a
// pseudo-terminal, under Wine a COM port pair joined by socat).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/fixtures/simulated_line.h"
#include "tests/unit/devsim/driver_side.h"
#include "tools/devsim/single_cable_scanner.h"
#include "tools/devsim/stx_scanner.h"
#include "tools/devsim/wire_format.h"

namespace {

using namespace std::chrono_literals;
using devsim::Symbology;
namespace wire = devsim::wire;

using devsimtest::DriverSide;
using devsimtest::kPatience;

// Every symbology each serial kind has a form for arrives byte for byte, in
// order, with nothing added, also when the first scan follows the driver's
// open at once.
TEST(DevsimSerialScanners, ScansArriveByteForByte) {
    auto serialLine = fixtures::NewSimulatedLine();
    auto posUsbLine = fixtures::NewSimulatedLine();
    auto unitLine = fixtures::NewSimulatedLine();
    devsim::SerialScanner serial(serialLine);
    devsim::PosUsbScanner posUsb(posUsbLine);
    devsim::SingleCableScanner unit(unitLine);
    struct Kind {
        devsim::ScannerSim& scanner;
        devsim::SerialLine& line;
    };
    for (const Kind& kind :
         {Kind{serial, *serialLine}, Kind{posUsb, *posUsbLine}, Kind{unit, *unitLine}}) {
        const devsim::Connection connection = kind.scanner.GetConnection();
        SCOPED_TRACE(devsim::ConnectionName(connection));
        DriverSide driver(kind.line.DriverPath());
        ASSERT_TRUE(driver.Opened()) << driver.OpenError();
        std::string expected;
        std::size_t scans = 0;
        for (const auto& row : devsim::Symbologies()) {
            if (!devsim::Supports(connection, row.symbology)) {
                continue;
            }
            ASSERT_TRUE(kind.scanner.Scan(row.exampleLabel, row.symbology)) << row.name;
            ++scans;
            expected += connection == devsim::Connection::kSingleCable
                            ? wire::SingleCableFrame(row.exampleLabel, row.symbology)
                            : wire::StxFrame(row.exampleLabel, row.symbology);
        }
        EXPECT_EQ(wire::Hex(driver.Read(expected.size())), wire::Hex(expected));
        EXPECT_GT(scans, 10u);
        if (connection == devsim::Connection::kSerial) {
            EXPECT_EQ(serial.Frames().size(), scans);
        }
    }
}

TEST(DevsimSerialScanners, AcksAreCreditedToTheFramesInOrder) {
    auto line = fixtures::NewSimulatedLine();
    devsim::SerialScanner scanner(line);
    DriverSide driver(line->DriverPath());
    ASSERT_TRUE(driver.Opened());
    for (const char* label : {"A1", "B2", "C3"}) {
        ASSERT_TRUE(scanner.Scan(label, Symbology::kCode39));
    }
    driver.Write("\x06\x06\x06\x06\x06");  // the third frame gets only one ACK
    ASSERT_TRUE(scanner.WaitForCount(wire::kAck, 5, kPatience));
    auto missing = scanner.FramesMissingAcks();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].index, 2u);
    EXPECT_EQ(missing[0].acks, 1);
    EXPECT_EQ(missing[0].bytes, wire::StxFrame("C3", Symbology::kCode39));
    EXPECT_FALSE(scanner.WaitForAllAcks(0ms));

    driver.Write("\x06\x06");  // the third frame's second ACK, then one too many
    ASSERT_TRUE(scanner.WaitForCount(wire::kAck, 7, kPatience));
    EXPECT_TRUE(scanner.FramesMissingAcks().empty());
    EXPECT_TRUE(scanner.WaitForAllAcks(0ms));
    EXPECT_EQ(scanner.StrayAcks(), 1u);
}

// A scanner that waits for its ACKs sends the next frame only after the two
// ACKs of the last one: the driver never finds a second frame waiting.
TEST(DevsimSerialScanners, WaitingForAcksPacesABurst) {
    auto line = fixtures::NewSimulatedLine();
    devsim::StxScannerOptions options;
    options.waitForAcks = true;
    options.ackWait = kPatience;
    devsim::SerialScanner scanner(line, options);
    DriverSide driver(line->DriverPath());
    ASSERT_TRUE(driver.Opened());
    const auto labels = devsim::NumberedLabels(20, "L");

    std::string overlap;
    std::thread acknowledging([&] {
        for (const auto& label : labels) {
            const std::string frame = driver.ReadThrough(wire::kEtx);
            if (frame != wire::StxFrame(label, Symbology::kCode128) || !driver.Pending().empty()) {
                overlap += frame + driver.Pending() + "|";
            }
            driver.Write("\x06");
            driver.Write("\x06");
        }
    });
    EXPECT_EQ(scanner.Burst(labels, Symbology::kCode128), labels.size());
    acknowledging.join();
    EXPECT_EQ(overlap, "");
    EXPECT_TRUE(scanner.FramesMissingAcks().empty());
}

TEST(DevsimSerialScanners, AFrameWithoutAcksIsGivenUpAfterTheWait) {
    auto line = fixtures::NewSimulatedLine();
    devsim::StxScannerOptions options;
    options.waitForAcks = true;
    options.ackWait = 200ms;  // the driver below never acknowledges this frame
    devsim::SerialScanner scanner(line, options);
    DriverSide driver(line->DriverPath());
    ASSERT_TRUE(driver.Opened());

    ASSERT_TRUE(scanner.Scan("LOST", Symbology::kCode39));
    ASSERT_EQ(scanner.Frames().size(), 1u);
    EXPECT_TRUE(scanner.Frames()[0].gaveUp);
    EXPECT_EQ(driver.ReadThrough(wire::kEtx), wire::StxFrame("LOST", Symbology::kCode39));
    // Late ACKs are not credited to a frame that was given up.
    driver.Write("\x06\x06");
    ASSERT_TRUE(scanner.WaitForCount(wire::kAck, 2, kPatience));
    EXPECT_EQ(scanner.StrayAcks(), 2u);
    EXPECT_EQ(scanner.Frames()[0].acks, 0);
}

TEST(DevsimSerialScanners, StatisticsRequestIsAnsweredWithTheRecord) {
    auto serialLine = fixtures::NewSimulatedLine();
    auto posUsbLine = fixtures::NewSimulatedLine();
    devsim::SerialScanner serial(serialLine);
    devsim::PosUsbScanner posUsb(posUsbLine);
    for (devsim::StxScanner* scanner :
         {static_cast<devsim::StxScanner*>(&serial), static_cast<devsim::StxScanner*>(&posUsb)}) {
        SCOPED_TRACE(scanner->Describe());
        DriverSide driver(scanner->Line().DriverPath());
        ASSERT_TRUE(driver.Opened());
        driver.Write("U");
        const std::string answer = driver.ReadThrough(wire::kEtx);
        EXPECT_EQ(answer, wire::StatisticsAnswer(scanner->IdentificationRecord()));
        EXPECT_GE(answer.size(), 11u);

        scanner->SetIdentificationRecord("V1.8.0,Scanner,X,Y,AB0823CDEF,,r,12345,RS232,");
        driver.Write("U");
        EXPECT_EQ(driver.ReadThrough(wire::kEtx),
                  "\x01V1.8.0,Scanner,X,Y,AB0823CDEF,,r,12345,RS232,\x03");
        EXPECT_EQ(scanner->Count(wire::kStatisticsRequest), 2u);
    }
}

TEST(DevsimSerialScanners, DriverBytesAreCounted) {
    auto serialLine = fixtures::NewSimulatedLine();
    auto posUsbLine = fixtures::NewSimulatedLine();
    devsim::SerialScanner serial(serialLine);
    devsim::PosUsbScanner posUsb(posUsbLine);
    {
        DriverSide driver(serialLine->DriverPath());
        ASSERT_TRUE(driver.Opened());
        driver.Write("\x07\x07\x07zAB");  // DirectIO 1, 2 and 10 (bytes "AB")
        ASSERT_TRUE(serial.WaitForCount('B', 1, kPatience));
        EXPECT_EQ(serial.Count(wire::kBeep), 3u);
        EXPECT_EQ(serial.Count(wire::kZ), 1u);
        EXPECT_EQ(serial.Count('A'), 1u);
        EXPECT_EQ(serialLine->Received(), "\x07\x07\x07zAB");
    }
    {
        DriverSide driver(posUsbLine->DriverPath());
        ASSERT_TRUE(driver.Opened());
        driver.Write("\x80");  // at open
        ASSERT_TRUE(posUsb.Scan("A1", Symbology::kCode39));
        EXPECT_EQ(driver.ReadThrough(wire::kEtx), wire::StxFrame("A1", Symbology::kCode39));
        driver.Write("\xFF");  // RZ314 handling: FF, and 80 25 ms later
        driver.Write("\x80");
        ASSERT_TRUE(posUsb.WaitForCount(wire::kRz314Ready, 2, kPatience));
        EXPECT_EQ(posUsb.Count(wire::kRz314Acknowledge), 1u);
        EXPECT_EQ(posUsb.Count(wire::kAck), 0u);
    }
}

TEST(DevsimSerialScanners, SingleCableUnitFollowsItsCommands) {
    auto line = fixtures::NewSimulatedLine();
    devsim::SingleCableOptions options;
    options.scanOnlyWhileEnabled = true;
    devsim::SingleCableScanner unit(line, options);
    // The scale half of the unit shares the line; it sees every byte too.
    std::mutex scaleLock;
    std::string scaleSaw;
    const int scale = line->Attach([&](const std::string& bytes) {
        std::lock_guard<std::mutex> guard(scaleLock);
        scaleSaw += bytes;
    });
    DriverSide driver(line->DriverPath());
    ASSERT_TRUE(driver.Opened());

    EXPECT_FALSE(unit.Enabled());
    EXPECT_FALSE(unit.Scan("012345678905", Symbology::kUpcA)) << "disabled: no scan";
    driver.Write(wire::SingleCableCommand(0x11, 0x00));
    ASSERT_TRUE(unit.WaitForEnabled(true, kPatience));
    ASSERT_TRUE(unit.Scan("012345678905", Symbology::kUpcA));
    EXPECT_EQ(wire::Hex(driver.ReadThrough(wire::kSingleCableEnd)),
              wire::Hex(wire::SingleCableFrame("012345678905", Symbology::kUpcA)));

    // DirectIO commands are acknowledged with 'S' frames; the scale's F8
    // request in between is not the scanner's.
    driver.Write(wire::SingleCableCommand(0x14, 0x01) + "\xF8\x01\x00\x00\x00\x00\xF1" +
                 wire::SingleCableCommand(0x18, 0x00));
    EXPECT_EQ(wire::Hex(driver.Read(10)), "F3 53 14 01 F1 F3 53 18 00 F1");
    driver.Write(wire::SingleCableCommand(0x12, 0x00));
    ASSERT_TRUE(unit.WaitForEnabled(false, kPatience));
    EXPECT_FALSE(unit.Scan("012345678905", Symbology::kUpcA));
    // Enable and disable are not answered: the next bytes answer this beep.
    driver.Write(wire::SingleCableCommand(0x14, 0x02));
    EXPECT_EQ(wire::Hex(driver.Read(5)), "F3 53 14 02 F1");

    const auto commands = unit.Commands();
    ASSERT_EQ(commands.size(), 5u);
    const std::uint8_t expected[][2] = {{0x11, 0}, {0x14, 1}, {0x18, 0}, {0x12, 0}, {0x14, 2}};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].command, expected[i][0]);
        EXPECT_EQ(commands[i].argument, expected[i][1]);
    }
    {
        std::lock_guard<std::mutex> guard(scaleLock);
        EXPECT_NE(scaleSaw.find("\xF8\x01\x00\x00\x00\x00\xF1"), std::string::npos)
            << "the other half of the unit gets the line's bytes";
    }
    line->Detach(scale);

    // Management traffic is not gated by the enabled state.
    ASSERT_TRUE(unit.SendManagement("AL", "123"));
    EXPECT_EQ(driver.ReadThrough(wire::kEtx), "\x01TLVXAL123\x03");
}

TEST(DevsimSerialScanners, UnplugAndPlugBack) {
    auto line = fixtures::NewSimulatedLine();
    devsim::SerialScanner scanner(line);
    auto driver = std::make_unique<DriverSide>(line->DriverPath());
    ASSERT_TRUE(driver->Opened());
    ASSERT_TRUE(scanner.Scan("BEFORE", Symbology::kCode128));
    EXPECT_EQ(driver->ReadThrough(wire::kEtx), wire::StxFrame("BEFORE", Symbology::kCode128));

    scanner.Unplug();
    EXPECT_FALSE(scanner.Plugged());
    EXPECT_TRUE(driver->WaitForLoss()) << "the driver's reads fail when the device goes";
    EXPECT_FALSE(scanner.Scan("WHILE-UNPLUGGED", Symbology::kCode128));
    driver.reset();
    EXPECT_FALSE(DriverSide(line->DriverPath()).Opened()) << "no port while unplugged";

    std::string why;
    ASSERT_TRUE(line->Plug(&why)) << why;
    EXPECT_TRUE(scanner.Plugged());
    driver = std::make_unique<DriverSide>(line->DriverPath());
    ASSERT_TRUE(driver->Opened()) << driver->OpenError();
    ASSERT_TRUE(scanner.Scan("AFTER", Symbology::kCode128));
    EXPECT_EQ(driver->ReadThrough(wire::kEtx), wire::StxFrame("AFTER", Symbology::kCode128));
    driver->Write("\x06\x06\x06\x06");
    ASSERT_TRUE(scanner.WaitForCount(wire::kAck, 4, kPatience));
    EXPECT_TRUE(scanner.FramesMissingAcks().empty());
}

TEST(DevsimSerialScanners, PacingHandsFramesOverAtWireSpeed) {
    auto line = fixtures::NewSimulatedLine();
    devsim::SerialScanner scanner(line);
    DriverSide driver(line->DriverPath());
    ASSERT_TRUE(driver.Opened());
    line->SetWireBaud(9600);
    const auto labels = devsim::NumberedLabels(10, "", 12);  // 15-byte frames
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(scanner.Burst(labels, Symbology::kUpcA), labels.size());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, devsim::SerialLine::WireTime(150, 9600));  // 156.25 ms at the least
    EXPECT_EQ(driver.Read(150).size(), 150u);
}

#if !defined(_WIN32)
// Natively the line knows when the driver has its side open: bytes sent while
// it is closed are lost, and what it left unread is dropped when it closes
// the port, as on a real port.
TEST(DevsimSerialScanners, BytesWhileTheDriverHasThePortClosedAreLost) {
    auto line = fixtures::NewSimulatedLine();
    devsim::SerialScanner scanner(line);
    EXPECT_EQ(line->DriverOpen(), std::optional<bool>(false));
    EXPECT_FALSE(scanner.Scan("NOBODY", Symbology::kCode128));
    EXPECT_TRUE(scanner.Frames().empty());

    {
        platform::SerialPort unread;  // opened as the channel opens it, never read
        ASSERT_EQ(unread.Open(line->DriverPath()), 0u);
        ASSERT_TRUE(line->WaitForDriverOpen(true, kPatience));
        ASSERT_TRUE(scanner.Scan("UNREAD", Symbology::kCode128));
    }
    ASSERT_TRUE(line->WaitForDriverOpen(false, kPatience));
    EXPECT_FALSE(scanner.Scan("CLOSED", Symbology::kCode128));

    DriverSide driver(line->DriverPath());
    ASSERT_TRUE(driver.Opened()) << driver.OpenError();
    ASSERT_TRUE(line->WaitForDriverOpen(true, kPatience));
    ASSERT_TRUE(scanner.Scan("OPEN", Symbology::kCode128));
    EXPECT_EQ(driver.ReadThrough(wire::kEtx), wire::StxFrame("OPEN", Symbology::kCode128))
        << "nothing from before the port was opened again";
}
#endif

}  // namespace
