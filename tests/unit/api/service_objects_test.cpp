// Creating service objects by ProgID through libquorvanso, and the events of
// an object reaching the application on the thread that created it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/unit/api/scanner_rig.h"

namespace apitest {
namespace {

TEST(ServiceObjectFactory, BothProgIdsNameTheScannerClass) {
    const quorvanso::ServiceObjectClass* independent =
        quorvanso::FindServiceObjectClass("Quorvan.Opos.Scanner");
    const quorvanso::ServiceObjectClass* versioned =
        quorvanso::FindServiceObjectClass("Quorvan.Opos.Scanner.1");
    ASSERT_NE(independent, nullptr);
    EXPECT_EQ(independent, versioned);
    EXPECT_STREQ(independent->progId, "Quorvan.Opos.Scanner");
    EXPECT_STREQ(independent->versionedProgId, "Quorvan.Opos.Scanner.1");
    EXPECT_STREQ(independent->description, "Quorvan OPOS Scanner Class");
    EXPECT_STREQ(independent->interfaceName, "IBelvaScanner");
    // A ProgID is a registry key name on Windows: case does not matter.
    EXPECT_EQ(quorvanso::FindServiceObjectClass("QUORVAN.OPOS.SCANNER"), independent);
    ASSERT_EQ(quorvanso::ServiceObjectClasses().size(), 2u);
}

TEST(ServiceObjectFactory, TheScaleClassAndItsInterface) {
    const quorvanso::ServiceObjectClass* scale =
        quorvanso::FindServiceObjectClass("Belvarin.OPOS.Scale");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(quorvanso::FindServiceObjectClass("Belvarin.OPOS.Scale.1"), scale);
    EXPECT_STREQ(scale->description, "Belvarin OPOS Scale Class");
    EXPECT_STREQ(scale->interfaceName, "IBelvaScale");

    // Each creation function makes its own interface only.
    std::string why;
    EXPECT_EQ(quorvanso::CreateScanner("Belvarin.OPOS.Scale", &why), nullptr);
    EXPECT_EQ(why, "\"Belvarin.OPOS.Scale\" is a IBelvaScale class, not a scanner.");
    EXPECT_EQ(quorvanso::CreateScale("Quorvan.Opos.Scanner.1", &why), nullptr);
    EXPECT_EQ(why, "\"Quorvan.Opos.Scanner.1\" is a IBelvaScanner class, not a scale.");
    EXPECT_EQ(quorvanso::CreateScale("Belvarin.OPOS.Scale.2", &why), nullptr);
    EXPECT_EQ(why, "No service object class is registered as \"Belvarin.OPOS.Scale.2\".");
    for (const char* progId : {"Belvarin.OPOS.Scale", "belvarin.opos.scale.1"}) {
        auto object = quorvanso::CreateScale(progId, &why);
        ASSERT_NE(object, nullptr) << why;
        EXPECT_EQ(object->GetPropertyNumber(PIDX_ServiceObjectVersion), 1008003);
    }
}

TEST(ServiceObjectFactory, EitherProgIdCreatesAWorkingScanner) {
    for (const char* progId : {"Quorvan.Opos.Scanner", "Quorvan.Opos.Scanner.1"}) {
        SCOPED_TRACE(progId);
        SimulatedScanner device;
        Application application(progId);
        ASSERT_NE(application.scanner, nullptr);
        EXPECT_EQ(application.scanner->GetPropertyNumber(PIDX_ServiceObjectVersion), 1008008);
        EXPECT_EQ(application.scanner->OpenService("Scanner", device.deviceName, &application.sink),
                  OPOS_SUCCESS);
        EXPECT_EQ(application.scanner->GetPropertyNumber(PIDX_State), OPOS_S_IDLE);
        EXPECT_EQ(application.scanner->GetPropertyString(PIDX_DeviceName), "Quorvan QS-2300");
        EXPECT_EQ(application.scanner->CloseService(), OPOS_SUCCESS);
        EXPECT_EQ(application.scanner->GetPropertyNumber(PIDX_State), OPOS_S_CLOSED);
    }
}

TEST(ServiceObjectFactory, UnknownProgIdsCreateNothingAndSayWhy) {
    for (const char* progId : {"Quorvan.Opos.Scanner.2", "Quorvan.Opos", "",
                               "Belvarin.OPOS.Scale.9", "Quorvan.Opos.Scanner "}) {
        SCOPED_TRACE(progId);
        std::string why;
        EXPECT_EQ(quorvanso::CreateScanner(progId, &why), nullptr);
        EXPECT_EQ(why, std::string("No service object class is registered as \"") + progId + "\".");
        EXPECT_EQ(quorvanso::FindServiceObjectClass(progId), nullptr);
        EXPECT_EQ(quorvanso::CreateScanner(progId), nullptr);  // no reason wanted
    }
}

// Every data event reaches the sink on the thread that created the object, and
// only while that thread pumps: a scan that arrives while the application is
// busy elsewhere waits for it.
TEST(ServiceObjectEvents, ArriveOnThePumpingThreadOnlyWhilePumping) {
    SimulatedScanner device;
    Application application;
    ASSERT_TRUE(application.OpenClaimEnable(device));

    // The device scans while the application does not pump: the frame is
    // acknowledged at once by the reader thread, but no event is delivered.
    ASSERT_TRUE(device.device->Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(device.device->WaitForAllAcks(20s));
    EXPECT_TRUE(application.sink.scans.empty());

    ASSERT_TRUE(PumpUntil([&] { return application.sink.scans.size() == 1; }));
    ASSERT_TRUE(device.device->Scan("ABC-123", devsim::Symbology::kCode39));
    ASSERT_TRUE(PumpUntil([&] { return application.sink.scans.size() == 2; }));

    for (const Scan& scan : application.sink.scans) {
        EXPECT_EQ(scan.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(application.sink.scans[0].data, "012345678905");
    EXPECT_EQ(application.sink.scans[0].label, "012345678905");
    EXPECT_EQ(application.sink.scans[0].type, SCAN_SDT_UPCA);
    EXPECT_EQ(application.sink.scans[1].label, "ABC-123");
    EXPECT_EQ(application.sink.scans[1].type, SCAN_SDT_Code39);
    EXPECT_TRUE(application.ReleaseClose());
}

// An application thread of its own: the object lives and dies there, and
// events come to that thread even though another thread (the test's) is the
// process's main thread.
TEST(ServiceObjectEvents, AnObjectBelongsToTheThreadThatCreatedIt) {
    SimulatedScanner device;
    std::thread::id applicationThread;
    std::vector<Scan> scans;
    std::atomic<bool> failed{false};
    std::thread worker([&] {
        applicationThread = std::this_thread::get_id();
        Application application;
        if (!application.OpenClaimEnable(device) ||
            !device.device->Scan("4006381333931", devsim::Symbology::kEan13) ||
            !PumpUntil([&] { return application.sink.scans.size() == 1; }) ||
            !application.ReleaseClose()) {
            failed = true;
        }
        scans = application.sink.scans;
    });
    worker.join();
    ASSERT_FALSE(failed);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].thread, applicationThread);
    EXPECT_EQ(scans[0].label, "4006381333931");
    EXPECT_EQ(scans[0].type, SCAN_SDT_EAN13);
}

// Whether the library's trace file holds `text` (the library writes it on a
// thread of its own, so a caller waits for it).
bool TraceHolds(const std::string& text) {
    const char* path = std::getenv("QUORVAN_LOG_FILE");
    std::ifstream file(path != nullptr ? path : "");
    std::stringstream content;
    content << file.rdbuf();
    return content.str().find(text) != std::string::npos;
}

// An application whose SOData throws: the exception stops at the library's
// boundary (traced at level 0, the event lost), the application's thread and
// the object go on, and the next scan arrives.
TEST(ServiceObjectEvents, AnSODataThatThrowsIsTracedAndTheNextScanArrives) {
    SimulatedScanner device;
    device.registry.SetString("SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan", "LogVerbosity", "0");
    Application application;
    application.sink.throwAtScan = 1;
    ASSERT_TRUE(application.OpenClaimEnable(device));
    ASSERT_TRUE(device.device->Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(PumpUntil([&] { return application.sink.scans.size() == 1; }));
    ASSERT_TRUE(device.device->Scan("ABC-123", devsim::Symbology::kCode39));
    ASSERT_TRUE(PumpUntil([&] { return application.sink.scans.size() == 2; }));
    EXPECT_EQ(application.sink.scans[1].label, "ABC-123");
    EXPECT_TRUE(PumpUntil(
        [] { return TraceHolds("Error: OnDataEvent: the application failed in SOData"); }));
    EXPECT_TRUE(application.ReleaseClose());
}

}  // namespace
}  // namespace apitest
