// Scans end to end, from a simulated scanner through the channel, the
// scanner's handlers, the event queue and the hidden window to SOData: every
// symbology of each connection, acknowledgements, gating by DataEventEnabled,
// AutoDisable, DirectIO bytes, statistics, the POS-USB port search,
// reconnection, and an application that disables or destroys the object
// from inside its data event.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "comm/com_port.h"
#include "comm/comm_arbiter.h"
#include "comm/usb_device_info.h"
#include "core/ibm_usb_kinds.h"
#include "core/opos_event_queue.h"
#include "platform/hid.h"
#include "platform/late_threads.h"
#include "platform/process.h"
#include "platform/serial_port.h"
#include "tests/fixtures/own_usb_ports.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait.h"
#include "tests/unit/scanner/scanner_harness.h"
#include "tools/devsim/ibm_usb_scanner.h"
#include "tools/devsim/single_cable_scanner.h"
#include "tools/devsim/stx_scanner.h"
#include "tools/devsim/symbology.h"
#include "tools/hid_sim/simulated_hid.h"

namespace {

using namespace scannertest;

// Scans every symbology the connection has a form for, and checks what the
// application read in each data event.
void ScanEverySymbology(Harness& h, devsim::ScannerSim& device, devsim::Connection connection) {
    // The handler installed next captures this vector by reference, so it may run only while this
    // function is active.
    std::vector<Scan> scans;
    RecordScans(h, scans);
    std::vector<Scan> expected;
    // Symbologies the connection has no form for are skipped, so expected grows with the scans
    // really sent and its size doubles as the event number to wait for.
    for (const devsim::SymbologyInfo& info : devsim::Symbologies()) {
        if (!devsim::Supports(connection, info.symbology)) {
            continue;
        }
        const std::string label = info.exampleLabel;
        ASSERT_TRUE(device.Scan(label, info.symbology)) << info.name;
        // With decoding on, ScanData and ScanDataLabel both hold the bare label. The type is asked
        // of the simulator because it depends on the connection as well as the symbology.
        expected.push_back(
            {label, label, devsim::ExpectedScanDataType(connection, info.symbology, label)});
        // WaitForEvents takes the total since the harness was made, not the number of new events.
        // Callers must therefore come here before any event has fired, or this wait would be met
        // too early.
        ASSERT_TRUE(h.WaitForEvents(expected.size())) << info.name;
    }
    // Later events only re-enable (the record above goes with this function).
    h.controlObject.OnEvent([&h](const fixtures::FiredEvent&) {
        h.scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    });
    // Two empty vectors would compare equal, so the comparison means something only once at least
    // 11 symbologies were sent.
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(scans, expected);
}

TEST(ScannerInput, PlainSerialEverySymbologyWithTwoAcksPerFrame) {
    // Destruction runs in reverse order of declaration: the harness with its scanner goes first,
    // then the simulated device, then the line. Keep this order, so the scanner never outlives
    // what it is connected to.
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    // An ASSERT inside OpenClaimEnable returns from that helper alone. The macro turns such a
    // failure into the end of the test, which would otherwise go on with a scanner that is not
    // enabled.
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    ScanEverySymbology(h, device, devsim::Connection::kSerial);
    // The last acknowledgements may still be under way when the last event has fired, so they are
    // waited for before the frames are examined.
    EXPECT_TRUE(device.WaitForAllAcks(10s));
    EXPECT_TRUE(device.FramesMissingAcks().empty());
    EXPECT_EQ(device.StrayAcks(), 0u);
    // The checks above find missing and stray acknowledgements; this loop pins the number itself,
    // exactly two for a frame.
    for (const devsim::SentFrame& frame : device.Frames()) {
        EXPECT_EQ(frame.acks, 2);
    }
}

TEST(ScannerInput, SingleCableEverySymbologyAndItsCommands) {
    Line line;
    devsim::SingleCableScanner device(line.line);
    Harness h;
    h.Configure("Talvex/7020", 0, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    // Enabling sends a command to this type of scanner, and the symbologies follow once the
    // simulator has seen it.
    ASSERT_TRUE(device.WaitForEnabled(true, 10s)) << "the driver sends F3 11 00 F1";
    ScanEverySymbology(h, device, devsim::Connection::kSingleCable);

    // A command's answer (F3 'S' ...) is no scan; DirectIO 2 beeps once and
    // takes about a second.
    const std::size_t events = h.controlObject.FiredCount();
    // Drops the enable command and everything else written so far, so the comparison below sees
    // the four bytes of DirectIO alone.
    line.line->ClearReceived();
    int32_t data = 0;
    std::string text;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(h.scanner->DirectIO(2, data, text), OPOS_SUCCESS);
    // The bound lies a little under the nominal second to leave room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    EXPECT_EQ(line.line->Received(), std::string("\xF3\x14\x02\xF1", 4));
    // Whatever a late 'S' answer might do, it has had the second of DirectIO.
    fixtures::PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(h.controlObject.FiredCount(), events);

    // DisableOnClose is off: disabling sends nothing.
    line.line->ClearReceived();
    h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 0);
    EXPECT_EQ(line.line->Received(), "");
}

TEST(ScannerInput, DecodeDataOffLeavesTheBareLabelOnly) {
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    // False sets PIDXScan_DecodeData to 0 and leaves the other steps of opening as they are.
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable(false));
    std::vector<Scan> scans;
    RecordScans(h, scans);
    ASSERT_TRUE(device.Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(h.WaitForEvents(1));
    // The label still arrives in ScanData, but ScanDataLabel stays empty and ScanDataType is 0,
    // where the decoded UPC-A scan of the POS-USB test gives 101.
    EXPECT_EQ(scans, (std::vector<Scan>{{"012345678905", "", 0}}));
}

TEST(ScannerInput, ShortFramesAndTwoLeadingStxBytes) {
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    std::vector<Scan> scans;
    RecordScans(h, scans);
    // A tail counts what is logged after its creation, so it has to exist before the frames are
    // sent.
    fixtures::LogTail log;
    ASSERT_TRUE(device.SendRaw(std::string("\x02j\x03", 3)));  // three bytes: ignored
    // Seven bytes: 02 02 'j' 'A' 'B' 'C' 03. The second 02 must not be taken for the identifier;
    // 'j' is, which leaves "ABC" with type 110.
    ASSERT_TRUE(device.SendRaw(std::string("\x02\x02jABC\x03", 7)));
    ASSERT_TRUE(h.WaitForEvents(1));
    EXPECT_EQ(log.Count("    | Data.length() <= 3"), 1u);
    // The short frame went first, so had it fired an event, its scan would stand ahead of "ABC" in
    // this vector.
    EXPECT_EQ(scans, (std::vector<Scan>{{"ABC", "ABC", 110}}));
}

TEST(ScannerInput, DataEventsWaitForDataEventEnabledAndAreCounted) {
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    std::vector<Scan> scans;
    // Firing a data event switches DataEventEnabled off. Without the handler switching it on
    // again, the first scan gets through and the other two stay queued.
    RecordScans(h, scans, /*reenable=*/false);
    const auto labels = devsim::NumberedLabels(3, "L");
    for (const std::string& label : labels) {
        ASSERT_TRUE(device.ScanWithIdentifier(label, 'b'));
    }
    ASSERT_TRUE(h.WaitForEvents(1));
    // Three scans sent less one delivered leaves 2. The frames arrive while the test runs, so the
    // count is polled rather than read once.
    ASSERT_TRUE(fixtures::PumpUntil([&] { return h.Number(PIDX_DataCount) == 2; }));
    EXPECT_EQ(h.Number(PIDX_DataEventEnabled), 0);
    // The condition is never true, so this pumps messages for the full 200 ms and gives an event
    // that wrongly slipped through the time to show itself.
    fixtures::PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(h.controlObject.FiredCount(), 1u) << "held back until DataEventEnabled";
    // Setting the property once releases one queued scan, so the totals waited for are 2 and then
    // 3.
    for (std::size_t next = 2; next <= 3; ++next) {
        h.scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
        ASSERT_TRUE(h.WaitForEvents(next));
    }
    EXPECT_EQ(h.Number(PIDX_DataCount), 0);
    ASSERT_EQ(scans.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scans[i].data, labels[i]);
        // The identifier 'b' that ScanWithIdentifier put in front of the label is reported as type
        // 108, the value the IBM USB test gets for Code 39.
        EXPECT_EQ(scans[i].type, 108);
    }
}

TEST(ScannerInput, AFloodWhileDataEventsAreOffKeepsTheOldestAndFiresOneErrorEvent) {
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    // OpenClaimEnable left data events on; they go off before the first frame so that the whole
    // flood has to be queued.
    h.scanner->SetPropertyNumber(PIDX_DataEventEnabled, 0);
    constexpr std::size_t kBound = COposEventQueue::kMaxQueuedEvents;
    // Fifty more than the queue holds: labels 0 to kBound - 1 are kept and the last 50 find no
    // room.
    const auto labels = devsim::NumberedLabels(kBound + 50, "F");
    fixtures::LogTail log;
    for (const std::string& label : labels) {
        ASSERT_TRUE(device.ScanWithIdentifier(label, 'b'));
    }
    // Every frame handled (acknowledged before it is queued), so the last
    // ones found the queue full.
    ASSERT_TRUE(
        fixtures::PumpUntil([&] { return log.Count("<<< ProcessDataEvent") == labels.size(); }));
    // The input the queue could not take is not dropped silently.
    ASSERT_TRUE(h.WaitForEvents(1));
    // The first event of all is the error, and it fires although DataEventEnabled is 0: that
    // property holds back scans, not this report.
    const fixtures::FiredEvent report = h.controlObject.Fired()[0];
    EXPECT_EQ(report.method, "SOError");
    // Stops the test before the three elements are indexed, should the event carry fewer numbers.
    ASSERT_GE(report.numbers.size(), 3u);
    EXPECT_EQ(report.numbers[0], OPOS_E_FAILURE);
    EXPECT_EQ(report.numbers[1], COposEventQueue::kInputOverflow);
    EXPECT_EQ(report.numbers[2], OPOS_EL_INPUT_DATA);
    ASSERT_TRUE(fixtures::PumpUntil(
        [&] { return h.Number(PIDX_DataCount) == static_cast<int32_t>(kBound); }));
    // The oldest scans were kept, in order.
    std::vector<Scan> scans;
    // Installed after the error event has been seen. From here the handler re-enables data events
    // after each scan, so setting the property once drains the whole queue.
    RecordScans(h, scans);
    h.scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    // The error event already counts as one, so the total is one more than the scans kept. The
    // long limit allows for a full queue delivered event by event.
    ASSERT_TRUE(h.WaitForEvents(1 + kBound, 60s));
    ASSERT_EQ(scans.size(), kBound);
    for (std::size_t i = 0; i < kBound; ++i) {
        ASSERT_EQ(scans[i].data, labels[i]);
    }
    EXPECT_EQ(h.controlObject.FiredCount(), 1 + kBound) << "one error event, however much dropped";
}

TEST(ScannerInput, AutoDisableDisablesAfterTheFirstScan) {
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    h.scanner->SetPropertyNumber(PIDX_AutoDisable, 1);
    std::vector<Scan> scans;
    // The handler switches DataEventEnabled on again, so a missing second event is due to the
    // disabled device and not to held-back data events.
    RecordScans(h, scans);
    ASSERT_TRUE(device.ScanWithIdentifier("FIRST", 'b'));
    ASSERT_TRUE(h.WaitForEvents(1));
    ASSERT_TRUE(fixtures::PumpUntil([&] { return h.Number(PIDX_DeviceEnabled) == 0; }));
    // DeviceEnabled reading 0 is not enough: the second scan must find the port really closed.
    ASSERT_TRUE(line.line->WaitForDriverOpen(false, 10s));
    device.ScanWithIdentifier("SECOND", 'b');  // the port is closed now
    fixtures::PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(h.controlObject.FiredCount(), 1u);
    EXPECT_EQ(scans.at(0).data, "FIRST");
}

TEST(ScannerInput, DirectIOBytesOfAPlainSerialScanner) {
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    struct Case {
        int32_t command;
        std::string text;
        std::string bytes;
    };
    // Each case gives the command, the text passed in and the bytes expected on the line. Command
    // 10 sends its text as it is; the unknown command 99 still succeeds and sends nothing.
    const Case cases[] = {
        {3, "", "\x07"},
        {2, "", "z"},
        {10, "ABC", "ABC"},
        {99, "", ""},
    };
    for (const Case& c : cases) {
        line.line->ClearReceived();
        // An arbitrary value that lets the test see whether DirectIO writes to its in/out
        // arguments; these commands must leave both as they were.
        int32_t data = 42;
        std::string text = c.text;
        EXPECT_EQ(h.scanner->DirectIO(c.command, data, text), OPOS_SUCCESS);
        EXPECT_EQ(data, 42);
        EXPECT_EQ(text, c.text);
        // Waits for the length and compares the content afterwards, so wrong bytes are reported as
        // a difference and not merely as a timeout.
        EXPECT_TRUE(line.line->WaitForReceived(
            [&](const std::string& r) { return r.size() >= c.bytes.size(); }, 5s));
        EXPECT_EQ(line.line->Received(), c.bytes) << "command " << c.command;
    }
}

// ---------------------------------------------------------------- statistics

// A real XML parser accepts the document.
bool WellFormedXml(const std::string& document) {
    // Lives until the function returns, so the file is still there while the parser reads it.
    fixtures::TempDir dir;
    const std::string path = (dir.path() / "statistics.xml").string();
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before xmllint opens it.
    std::ofstream(path, std::ios::binary) << document;
    // With --noout the parser prints nothing but errors, and exit status 0 means well-formed. A
    // machine without xmllint gives a nonzero status too, so the check then fails rather than
    // being skipped.
    return platform::RunProgram({"/bin/sh", "-c", "xmllint --noout '" + path + "'"}) == 0;
}

TEST(ScannerStatistics, DocumentFromTheIdentificationRecord) {
    Line line;
    devsim::SerialScanner device(line.line);
    // A maker's name with XML special characters still gives a document that parses.
    device.SetIdentificationRecord("V1.8.0,Scanner,X&Y <Co>,Y,AB0823CDEF,,r,12345,RS232,");
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    std::string document;
    ASSERT_EQ(h.scanner->RetrieveStatistics(document), OPOS_SUCCESS);
    // The parts follow from the comma-separated record: "V1.8.0" loses its V, and '&', '<' and '>'
    // in the maker's name are escaped. The serial number AB0823CDEF also supplies the date, 08
    // becoming 2008 and 23 the week.
    for (const char* part :
         {"<UnifiedPOSVersion>1.8.0</UnifiedPOSVersion>", "<DeviceCategory UPOS=\"Scanner\" />",
          "<ManufacturerName>X&amp;Y &lt;Co&gt;</ManufacturerName>", "<ModelName>Y</ModelName>",
          "<SerialNumber>AB0823CDEF</SerialNumber>",
          "<ManufactureDate>2008-mm-dd (Week 23)</ManufactureDate>",
          "<MechanicalRevision>r</MechanicalRevision>",
          "<FirmwareRevision>12345</FirmwareRevision>", "<Interface>RS232</Interface>",
          "<Parameter><Name>HoursPoweredCount</Name><Value>0</Value></Parameter>"
          "<Parameter><Name>CommunicationErrorCount</Name><Value>0</Value></Parameter>"
          "<Parameter><Name>GoodScanCount</Name><Value>0</Value></Parameter>"
          "<ManufacturerSpecific></ManufacturerSpecific></Event>"}) {
        EXPECT_NE(document.find(part), std::string::npos) << part << "\n" << document;
    }
    // One request for the record is enough for the whole document.
    EXPECT_EQ(device.Count('U'), 1u);
    EXPECT_TRUE(WellFormedXml(document)) << document;

    // The string works both ways: it goes in as a list of names and comes back as the document.
    // The unknown Foo makes the result OPOS_E_ILLEGAL, yet the statistic that is known is still
    // returned.
    std::string some = "GoodScanCount,Foo";
    EXPECT_EQ(h.scanner->RetrieveStatistics(some), OPOS_E_ILLEGAL);
    EXPECT_NE(some.find("<Name>GoodScanCount</Name>"), std::string::npos);
    EXPECT_EQ(some.find("HoursPoweredCount"), std::string::npos);
    EXPECT_EQ(h.scanner->GetResultCode(), OPOS_E_ILLEGAL);
    EXPECT_TRUE(WellFormedXml(some)) << some;
}

TEST(ScannerStatistics, AShortAnswerTimesOutWith112) {
    Line line;
    devsim::SerialScanner device(line.line);
    // Eight characters plus the start and end bytes make 10, one short of the 11 the scanner
    // requires.
    device.SetIdentificationRecord("V1.8.0,S");  // frame of 10 bytes
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    fixtures::LogTail log;
    std::string buffer = "U_";
    EXPECT_EQ(h.scanner->RetrieveStatistics(buffer), OPOS_E_TIMEOUT);
    // On a timeout the caller's string keeps the request it was passed in with.
    EXPECT_EQ(buffer, "U_");
    EXPECT_EQ(log.Count("    | Incomplete data (less than 11 characters)"), 1u);
    EXPECT_EQ(log.Count("Warning: RetrieveStatistics: timeout on attempt to retrieve statistics "
                        "from scanner."),
              1u);
}

// ---------------------------------------------------------------- POS-USB

using OwnPorts = fixtures::OwnUsbPorts;

TEST(ScannerPosUsb, PortSearchWritesTheFoundPortAndRZ314Bytes) {
    Line line;
    devsim::PosUsbScanner device(line.line);
    // Declared before the harness, so it is in place when the port search runs during opening and
    // is still there when the scanner is destroyed.
    OwnPorts ports({line.com});
    Harness h;
    h.SetDevice("Model", "QS-2300");
    h.SetDevice("Scanner Version", "3");
    // The entry starts with 5 here and 2 in FirstPosUsbUnit. The search has to replace both with
    // the port of the test's line, which the registry checks below look for.
    h.SetDevice("Serial Port", "5");
    h.SetDevice("FirstPosUsbUnit", "2");
    h.SetService("RZ314Handling", "1");
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    EXPECT_EQ(h.scanner->GetPortNumber(), line.com);
    // A result of 0 from find means the stored value begins with the port number; what follows it
    // in the entry is not checked.
    EXPECT_EQ(h.registry.Read(h.DeviceKey(), "Serial Port")
                  .data.substr(0, 3)
                  .find(std::to_string(line.com)),
              0u);
    EXPECT_EQ(h.registry.Read(h.DeviceKey(), "FirstPosUsbUnit").data.find(std::to_string(line.com)),
              0u);
    std::vector<Scan> scans;
    RecordScans(h, scans);
    // (The channel itself greets a USB virtual port with 80 each time it opens
    // it: the search's probe, then enabling.)
    ASSERT_TRUE(line.line->WaitForReceived(
        [](const std::string& r) { return std::count(r.begin(), r.end(), '\x80') >= 2; }, 5s));
    // Both greetings have arrived by now, so the 80 found after the scan belongs to the scan and
    // not to opening the port.
    line.line->ClearReceived();
    ASSERT_TRUE(device.Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(h.WaitForEvents(1));
    EXPECT_EQ(scans.at(0), (Scan{"012345678905", "012345678905", 101}));
    EXPECT_TRUE(line.line->WaitForReceived([](const std::string& r) { return r.size() >= 2; }, 5s));
    EXPECT_EQ(devsim::wire::Hex(line.line->Received()), "FF 80");
    EXPECT_EQ(device.Count('\x06'), 0u) << "no ACKs on POS-USB";
}

TEST(ScannerPosUsb, UnplugReconnectsAndReleaseStopsIt) {
    Line line;
    devsim::PosUsbScanner device(line.line);
    OwnPorts ports({line.com});
    Harness h;
    h.SetDevice("Model", "QS-2300");
    h.SetDevice("Scanner Version", "3");
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    std::vector<Scan> scans;
    RecordScans(h, scans);
    ASSERT_TRUE(device.ScanWithIdentifier("BEFORE", 'b'));
    ASSERT_TRUE(h.WaitForEvents(1));

    // Created before the unplug, so the first reconnection messages cannot be missed.
    fixtures::LogTail log;
    device.Unplug();
    ASSERT_TRUE(h.WaitForTrace(log, "    | Re-setting timer to try again"));
    EXPECT_GE(log.Count("    | Unable to find device"), 1u);
    ASSERT_TRUE(device.Plug());
    ASSERT_TRUE(h.WaitForTrace(log, "    | Device is re-Enabled"));
    EXPECT_EQ(h.Number(PIDX_DeviceEnabled), 1);
    // A frame sent before the driver has the port open again would not reach it.
    ASSERT_TRUE(line.line->WaitForDriverOpen(true, 10s));
    ASSERT_TRUE(device.ScanWithIdentifier("AFTER", 'b'));
    // The test sets neither DeviceEnabled nor DataEventEnabled after the unplug, so this second
    // event shows that both outlast the reconnection.
    ASSERT_TRUE(h.WaitForEvents(2));
    EXPECT_EQ(scans.at(1).data, "AFTER");

    // Lost again, disabled by the application: the device stays off when it
    // comes back (the application's disable wins over the reconnection).
    fixtures::LogTail disabled;
    device.Unplug();
    ASSERT_TRUE(h.WaitForTrace(disabled, "    | Re-setting timer to try again"));
    h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 0);
    ASSERT_EQ(h.Number(PIDX_DeviceEnabled), 0);
    ASSERT_TRUE(device.Plug());
    // (A reconnection attempt every 51 ms plus 450 ms finds the device well
    // within this window; none may turn it back on.)
    EXPECT_FALSE(fixtures::PumpUntil([&] { return h.Number(PIDX_DeviceEnabled) == 1; }, 3s));
    // This needs the tail started for this phase, because the first one already holds the message
    // from the earlier reconnection.
    EXPECT_EQ(disabled.Count("    | Device is re-Enabled"), 0u);
    // The application can still enable the device itself, which also restores a working connection
    // for the next unplug.
    h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(h.Number(PIDX_DeviceEnabled), 1);

    // Lost again, then released: reconnection stops at once. No search
    // starts after the release; a search already under way ends without
    // effect (its tick finds the application's wish gone).
    fixtures::LogTail again;
    device.Unplug();
    ASSERT_TRUE(h.WaitForTrace(again, "    | Re-setting timer to try again"));
    EXPECT_EQ(h.scanner->ReleaseDevice(), OPOS_SUCCESS);
    // Counted right after the release, as the baseline for what may still happen once the device
    // is back.
    const std::size_t attempts = again.Count("    | wParam: ReconnectSerialTimeout");
    const std::size_t searches = again.Count("    | Searching for the device...");
    // The device is made available again so that a reconnection that was still alive would succeed
    // and be noticed.
    ASSERT_TRUE(device.Plug());
    // One attempt takes about 51 + 450 = 501 ms, so 700 ms leaves room for a whole one.
    fixtures::PumpUntil([] { return false; }, 700ms);
    // A tick already under way at the release may still be handled, hence one more is allowed, but
    // it must not lead to a search.
    EXPECT_LE(again.Count("    | wParam: ReconnectSerialTimeout"), attempts + 1);
    EXPECT_EQ(again.Count("    | Searching for the device..."), searches);
    EXPECT_EQ(again.Count("    | Device is re-Enabled"), 0u);
}

// ---------------------------------------------------------------- IBM USB

class ScannerIbmUsb : public testing::Test {
  protected:
    // Members are built in declaration order and destroyed in reverse: the simulated HID and its
    // backend are there before the device and the harness, and go after them.
    ScannerIbmUsb() : use_(hid_) {
        devsim::IbmUsbOptions options;
        options.vendorId = MakerVendorId;
        device_ = std::make_unique<devsim::IbmUsbScanner>(hid_, options);
        h_.SetDevice("Model", "QS-6000");
        h_.SetDevice("Scanner Version", "2");
        // The mutex of a USB scanner is named after PortNumber as it stands:
        // one of the test's own, not QuorvanOposScanner0.
        h_.scanner->SetPortNumber(1000 + static_cast<int32_t>(std::stoi(ProcessTag()) % 100000));
    }
    std::shared_ptr<sim::SimulatedHid> hid_ = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use_;
    std::unique_ptr<devsim::IbmUsbScanner> device_;
    Harness h_;
};

TEST_F(ScannerIbmUsb, EverySymbologyTwoReportLabelsAndManagementData) {
    ASSERT_NO_FATAL_FAILURE(h_.OpenClaimEnable());
    ASSERT_TRUE(device_->WaitForEnabled(true, 10s)) << "the driver sends 00 11 ...";
    ScanEverySymbology(h_, *device_, devsim::Connection::kIbmUsb);

    // A label longer than one report arrives as one event.
    const std::string longLabel(150, 'Q');
    ASSERT_TRUE(device_->Scan(longLabel, devsim::Symbology::kCode39));
    const std::size_t before = h_.controlObject.FiredCount();
    ASSERT_TRUE(h_.WaitForEvents(before + 1));
    // The handler left by ScanEverySymbology records nothing, so the scan is read from the
    // properties, which still hold the last one delivered.
    EXPECT_EQ(h_.Text(PIDXScan_ScanData), longLabel);
    EXPECT_EQ(h_.Number(PIDXScan_ScanDataType), 108);

    // "BLVR" data is management traffic, not a scan.
    fixtures::LogTail log;
    // The literal is split because B is a hexadecimal digit: written together, "\x01B" would be
    // read as a single escape and swallow the first letter of BLVR.
    ASSERT_TRUE(
        device_->SendManagement("\x01"
                                "BLVRAL123\x03"));
    ASSERT_TRUE(device_->Scan("AFTERMGMT", devsim::Symbology::kCode128));
    // One event for the long label and one for this scan. Had the management data fired an event,
    // the properties read next would not hold AFTERMGMT.
    ASSERT_TRUE(h_.WaitForEvents(before + 2));
    EXPECT_EQ(h_.Text(PIDXScan_ScanData), "AFTERMGMT");
    EXPECT_EQ(log.Count("    | Detected VGX event:   "), 1u);

    // Statistics are not asked of a USB scanner.
    std::string buffer;
    EXPECT_EQ(h_.scanner->RetrieveStatistics(buffer), OPOS_E_TIMEOUT);
}

TEST_F(ScannerIbmUsb, UnplugReconnectsAndDataFlowsAgain) {
    ASSERT_NO_FATAL_FAILURE(h_.OpenClaimEnable());
    ASSERT_TRUE(device_->WaitForEnabled(true, 10s));
    fixtures::LogTail log;
    device_->Unplug();
    ASSERT_TRUE(h_.WaitForTrace(log, "    | Re-setting timer to try again"));
    EXPECT_GE(log.Count("    | Unable to find device"), 1u);
    ASSERT_TRUE(device_->Plug());
    ASSERT_TRUE(h_.WaitForTrace(log, "    | Device is re-Enabled"));
    ASSERT_TRUE(device_->WaitForDriverOpen(10s));
    ASSERT_TRUE(device_->Scan("BACKAGAIN", devsim::Symbology::kCode128));
    // Nothing was scanned before the unplug, so this is the first event of the test, let through
    // by the DataEventEnabled that OpenClaimEnable set.
    ASSERT_TRUE(h_.WaitForEvents(1));
    EXPECT_EQ(h_.Text(PIDXScan_ScanData), "BACKAGAIN");
}

// A scanner that takes no output report (a hidraw write then waits in the
// kernel until the USB stack gives up): ReleaseDevice, which disables it on
// close, gives its report up after the write limit and returns while the
// device still holds the report.
TEST_F(ScannerIbmUsb, ReleaseDoesNotWaitForAScannerThatTakesNoReport) {
    h_.SetService(RegistryValues::DisableOnClose, "1");
    ASSERT_NO_FATAL_FAILURE(h_.OpenClaimEnable());
    ASSERT_TRUE(device_->WaitForEnabled(true, 10s));
    // The stall starts after the enable report has arrived; earlier it would hold up the opening
    // instead of the release.
    hid_->StallWrites(device_->Id(), true);
    // Shared with the watchdog thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {  // ends the stall if the release waits for the device
        fixtures::WaitUntil([&] { return done.load(); }, 30s);
        hid_->StallWrites(device_->Id(), false);
    });
    fixtures::LogTail log;
    const auto start = std::chrono::steady_clock::now();
    // From the start of the thread to its join the checks are EXPECT, not ASSERT: an early return
    // would destroy a joinable std::thread, which terminates the program.
    EXPECT_EQ(h_.scanner->ReleaseDevice(), OPOS_SUCCESS);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // One write still blocked proves that the release returned first. Had it waited, the watchdog
    // would have ended the stall after 30 s and the count would be 0, a failed check instead of a
    // hang.
    EXPECT_EQ(hid_->BlockedWrites(device_->Id()), 1) << "ReleaseDevice waited for the device";
    EXPECT_EQ(log.Count("Error: WriteUsbDataError writing data (Code:" +
                        std::to_string(platform::hid::kErrorTimedOut) + ")."),
              1u);
    // The duration is recorded for information; no limit is asserted on it.
    RecordProperty("release_ms", static_cast<int>(took.count()));
    // Must come after the blocked write was counted, because it lets the watchdog end the stall
    // and the write finish.
    done = true;
    watchdog.join();
    // The abandoned write ends once the stall is lifted. Waiting for it here keeps it from running
    // on while the fixture is torn down.
    EXPECT_TRUE(platform::late_threads::WaitForAll(20s));
}

TEST_F(ScannerIbmUsb, AReopenedDeviceStartsWithoutTheFirstHalfOfALabel) {
    ASSERT_NO_FATAL_FAILURE(h_.OpenClaimEnable());
    ASSERT_TRUE(device_->WaitForEnabled(true, 10s));
    // The first report of a two-report label, then the device is closed; after
    // it is opened again, the next label comes whole.
    const std::vector<std::string> halves = devsim::wire::IbmUsbReports(
        devsim::wire::IbmUsbLabel(std::string(100, 'H'), devsim::Symbology::kCode39));
    // A label of 100 characters has to fill exactly two reports; with one, there would be no half
    // label to leave behind.
    ASSERT_EQ(halves.size(), 2u);
    fixtures::LogTail log;
    ASSERT_TRUE(device_->SendRaw(halves[0]));
    // The half must have been taken in before the device is closed, otherwise there would be
    // nothing for the reopening to discard.
    ASSERT_TRUE(h_.WaitForTrace(log, "<<< ProcessUsbDataEvent"));
    h_.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 0);
    h_.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_TRUE(device_->WaitForDriverOpen(10s));
    ASSERT_TRUE(device_->Scan("WHOLE", devsim::Symbology::kCode128));
    ASSERT_TRUE(h_.WaitForEvents(1));
    EXPECT_EQ(h_.Text(PIDXScan_ScanData), "WHOLE")
        << "the label was joined to the first half of the one before the close";
}

// ---------------------------------------------------------------- the application in SOData

// The application disables the device from inside its data event while the
// reader delivers the next frames: no deadlock, and the scans that do arrive
// come in the order they were sent.
TEST(ScannerConcurrency, DisablingInsideTheDataEventWhileFramesArrive) {
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    std::vector<std::string> delivered;
    h.controlObject.OnEvent([&](const fixtures::FiredEvent&) {
        delivered.push_back(h.Text(PIDXScan_ScanData));
        // Runs inside the object's own event call while the reader may be delivering the next
        // frame, which is where a lock held across the event would deadlock.
        h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 0);
    });
    const auto labels = devsim::NumberedLabels(200 * 3, "S");
    std::size_t sent = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // The first round uses the state OpenClaimEnable left; later ones must undo the disabling
        // done in the handler.
        if (round > 0) {
            h.scanner->SetPropertyNumber(PIDX_DeviceEnabled, 1);
            ASSERT_EQ(h.scanner->GetResultCode(), OPOS_SUCCESS);
            h.scanner->SetPropertyNumber(PIDX_DataEventEnabled, 1);
            ASSERT_TRUE(line.line->WaitForDriverOpen(true, 10s));
        }
        const std::size_t before = h.controlObject.FiredCount();
        for (int i = 0; i < 3; ++i) {
            // The result is not checked, since the handler's disabling may close the port before
            // all three frames are out.
            device.ScanWithIdentifier(labels[sent++], 'b');
        }
        ASSERT_TRUE(h.WaitForEvents(before + 1));
        // The next round may start only from a closed port, or its wait for the reopened one could
        // be met by the old connection. An unknown state counts as closed.
        ASSERT_TRUE(fixtures::PumpUntil([&] { return !line.line->DriverOpen().value_or(false); }));
    }
    // Each of the 200 rounds waits for at least one event; how many more of its three scans get
    // through depends on timing.
    ASSERT_GE(delivered.size(), 200u);
    // The comparison is alphabetical, so it relies on NumberedLabels giving labels whose text
    // order is their numeric order.
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
    // Looking at neighbours is enough to find a repeated scan, because equal labels stand side by
    // side in a sorted list.
    EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end())
        << "no scan twice";
}

TEST(ScannerConcurrency, TheApplicationDestroysTheObjectInsideItsDataEvent) {
    Line line;
    devsim::SerialScanner device(line.line);
    Harness h;
    h.Configure("QS-2300", 1, line.com);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    bool destroyed = false;
    h.controlObject.OnEvent([&](const fixtures::FiredEvent&) {
        h.scanner->CloseService();
        // The reference names the harness's own pointer, so this destroys the object while its
        // event call is still on the stack; nothing it does after the handler returns may touch
        // its members.
        h.scanner.reset();
        destroyed = true;
    });
    for (const std::string& label : devsim::NumberedLabels(5, "D")) {
        device.ScanWithIdentifier(label, 'b');
    }
    // The flag is set last in the handler, so seeing it means that closing and destroying have
    // both finished.
    ASSERT_TRUE(fixtures::PumpUntil([&] { return destroyed; }));
    fixtures::PumpUntil([] { return false; }, 200ms);
    // Five scans were sent, but those still queued must vanish with the object instead of firing
    // later.
    EXPECT_EQ(h.controlObject.FiredCount(), 1u);
    // The arbiter is global and outlives the scanner, so a registration left there would refer to
    // an object that no longer exists.
    EXPECT_TRUE(g_CommArbiter.SerialRegistrations().empty());
}

}  // namespace
