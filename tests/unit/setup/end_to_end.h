// The whole road from an entry the setup tool wrote to a scan at the
// application (natively, through libquorvanso): the simulated scanner sits
// on COM n, the tool has written the entry for it, and the application
// opens, claims and enables the scanner by the entry's name, then a scan
// arrives with its label and type.
#pragma once

#include <gtest/gtest.h>

#include "tests/unit/api/scanner_rig.h"

namespace setuptest {

// Opens the entry `device.deviceName`, scans a UPC-A label and expects the
// data event; then releases and closes.
inline void ExpectAScanThroughTheEntry(apitest::SimulatedScanner& device) {
    apitest::Application application;
    ASSERT_TRUE(application.OpenClaimEnable(device));
    ASSERT_TRUE(device.device->Scan("012345678905", devsim::Symbology::kUpcA));
    ASSERT_TRUE(apitest::PumpUntil([&] { return application.sink.scans.size() == 1; }));
    EXPECT_EQ(application.sink.scans[0].label, "012345678905");
    EXPECT_EQ(application.sink.scans[0].type, SCAN_SDT_UPCA);
    EXPECT_TRUE(application.ReleaseClose());
}

}  // namespace setuptest
