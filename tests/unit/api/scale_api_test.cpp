// The scale through libquorvanso as an application uses it: created by
// ProgID, weights read synchronously and asynchronously from the simulated
// single-cable scale, the asynchronous weight and the time-out arriving at
// the sink on the creating thread while it pumps, the sink's retry, and the
// price methods.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "api/quorvanso.h"
#include "config/device_entry.h"
#include "tests/fixtures/simulated_line.h"
#include "tests/fixtures/test_registry.h"
#include "tools/devsim/scale_sim.h"

namespace {

using namespace std::chrono_literals;

// Drives one scale object against a simulated device, with the test thread acting as the
// application. Rig builds the line, the device and the registry entry and creates the scale;
// OpenClaimEnable then brings it to the state in which weights can be read. While PumpUntil runs,
// the sink stores what it receives as Event records, which the tests compare afterwards. The
// records have no lock, because delivery and inspection are both expected on the test thread.
struct Event {
    std::string method;
    std::vector<int32_t> values;
    std::thread::id thread;
};

class ScaleSink : public IOposEventSink {
  public:
    // Answer for the next SOError only; a test that wants a retry sets it before starting the
    // read.
    int32_t errorResponse = OPOS_ER_CLEAR;
    std::vector<Event> events;

    bool SOData(int32_t Status) override {
        events.push_back({"SOData", {Status}, std::this_thread::get_id()});
        return true;
    }
    bool SOError(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                 int32_t& pErrorResponse) override {
        // Recorded before the assignment below, so the fourth value is the response passed in by
        // the caller, not the sink's own answer.
        events.push_back({"SOError",
                          {ResultCode, ResultCodeExtended, ErrorLocus, pErrorResponse},
                          std::this_thread::get_id()});
        pErrorResponse = errorResponse;
        errorResponse = OPOS_ER_CLEAR;  // a retry once
        return true;
    }
    bool SODirectIO(int32_t, int32_t&, std::string&) override { return true; }
    bool SOStatusUpdate(int32_t) override { return true; }
    bool SOOutputComplete(int32_t) override { return true; }
};

// Tests done before the deadline, so a condition that already holds returns true without pumping.
// Waiting in slices of 10 ms lets the deadline be checked again when no message comes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        quorvanso::WaitForMessages(10ms);
        quorvanso::PumpPending();
    }
    return true;
}

struct Rig {
    Rig() {
        devsim::LineOptions options = fixtures::NewSimulatedLineOptions();
        line = std::make_shared<devsim::SerialLine>(options);
        device = std::make_unique<devsim::SingleCableScale>(line);
        // The entry ties deviceName to the simulated line through its COM number; OpenService is
        // later given the same name.
        registry.SaveEntry(DeviceEntry::Scale(deviceName, 0, options.comNumber));
        std::string why;
        scale = quorvanso::CreateScale("Belvarin.OPOS.Scale", &why);
        EXPECT_NE(scale, nullptr) << why;
    }
    ~Rig() {
        // Also closes the service when a failed ASSERT ends a test early; scale is null if
        // creation failed.
        if (scale) {
            scale->CloseService();
        }
    }
    void OpenClaimEnable() {
        ASSERT_EQ(scale->OpenService("Scale", deviceName, &sink), OPOS_SUCCESS);
        ASSERT_EQ(scale->ClaimDevice(1000), OPOS_SUCCESS);
        scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
        // Setting a property returns no code, so the outcome of enabling is read from ResultCode.
        ASSERT_EQ(scale->GetPropertyNumber(PIDX_ResultCode), OPOS_SUCCESS);
        scale->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    }

    fixtures::TestRegistry registry;
    const std::string deviceName = "ApiTestScale";
    std::shared_ptr<devsim::SerialLine> line;
    std::unique_ptr<devsim::SingleCableScale> device;
    ScaleSink sink;
    // Declared last and so destroyed first, while the sink handed to OpenService, the device and
    // the registry still exist.
    std::unique_ptr<IBelvaScale> scale;
};

TEST(ScaleApi, WeightsSynchronousAndAsynchronous) {
    Rig rig;
    rig.OpenClaimEnable();
    rig.device->SetWeight(1234);
    // Starts at -1 so that the 1234 checked below must have been written by the call.
    int32_t weight = -1;
    EXPECT_EQ(rig.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 1234);

    EXPECT_EQ(rig.scale->GetSalesPrice(), 0);
    EXPECT_EQ(rig.scale->GetUnitPrice(), 0);
    rig.scale->SetUnitPrice(quorvanso::Currency{19990});  // 1.9990
    EXPECT_EQ(rig.scale->GetPropertyNumber(PIDX_ResultCode), OPOS_E_ILLEGAL);
    EXPECT_EQ(rig.scale->DisplayText("1.99"), OPOS_E_ILLEGAL);

    // Asynchronous: the weight is SOData's Status, delivered while the
    // application pumps, on its thread.
    rig.scale->SetPropertyNumber(PIDXScal_AsyncMode, 1);
    rig.device->SetWeight(2345);
    EXPECT_EQ(rig.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    // Success here means only that the read was started: the earlier 1234 is overwritten with 0,
    // and 2345 comes later through the sink.
    EXPECT_EQ(weight, 0);
    // Once the third answer is out, the weight has left the device, so an empty sink after the
    // pause shows delivery waiting for the pump rather than a slow device.
    ASSERT_TRUE(rig.device->WaitForAnswers(3, 10s)) << "probe, the synchronous, the asynchronous";
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(rig.sink.events.empty()) << "nothing arrives while the application does not pump";
    ASSERT_TRUE(PumpUntil([&] { return rig.sink.events.size() == 1; }));
    EXPECT_EQ(rig.sink.events[0].method, "SOData");
    EXPECT_EQ(rig.sink.events[0].values, std::vector<int32_t>{2345});
    EXPECT_EQ(rig.sink.events[0].thread, std::this_thread::get_id());
    // Delivering the event switched this off, and this sink does not set it again.
    EXPECT_EQ(rig.scale->GetPropertyNumber(PIDX_DataEventEnabled), 0);

    EXPECT_EQ(rig.scale->ZeroScale(), OPOS_SUCCESS);
    std::string statistics;
    EXPECT_EQ(rig.scale->RetrieveStatistics(statistics), OPOS_SUCCESS);
    EXPECT_NE(statistics.find("GoodWeightReadCount"), std::string::npos);
    EXPECT_EQ(rig.scale->ReleaseDevice(), OPOS_SUCCESS);
    EXPECT_EQ(rig.scale->CloseService(), OPOS_SUCCESS);
}

// The sink answers the first time-out with a retry: a new read with the same
// Timeout, whose time-out comes as the second error event; cleared, no third.
TEST(ScaleApi, TheSinksRetryReadsAgain) {
    Rig rig;
    rig.OpenClaimEnable();
    rig.scale->SetPropertyNumber(PIDXScal_AsyncMode, 1);
    rig.device->SetSilent(true);
    rig.sink.errorResponse = OPOS_ER_RETRY;
    int32_t weight = 0;
    ASSERT_EQ(rig.scale->ReadWeight(weight, 200), OPOS_SUCCESS);
    ASSERT_TRUE(PumpUntil([&] { return rig.sink.events.size() == 2; }));
    for (const Event& event : rig.sink.events) {
        EXPECT_EQ(event.method, "SOError");
        EXPECT_EQ(event.values,
                  (std::vector<int32_t>{OPOS_E_TIMEOUT, 0, OPOS_EL_INPUT, OPOS_ER_CLEAR}));
    }
    // Two weight requests reached the silent device: the original read and the one retry.
    EXPECT_EQ(rig.device->CountOf(devsim::wire::ScaleCommand::kWeightPounds), 2u);
    // The condition never holds, so this simply pumps for 500 ms, longer than the 200 ms Timeout,
    // giving a third error event time to show up.
    PumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(rig.sink.events.size(), 2u);
    EXPECT_EQ(rig.scale->GetPropertyNumber(PIDX_State), OPOS_S_IDLE);
}

}  // namespace
