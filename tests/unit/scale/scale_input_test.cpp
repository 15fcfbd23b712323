// Reading weights end to end: the scale's answers as frames on a
// pseudo-terminal (scripted frame by frame, or from the simulated scale) and
// the IBM USB scale of the simulated HID backend, through CScale as the
// application sees it — synchronous and asynchronous ReadWeight with the
// weighing rules, time-outs and error events with their responses, the
// kilograms switch, ZeroScale on the wire, AutoDisable, the stale weight of
// a read that timed out, and the USB scale's two-byte statuses.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hid.h"
#include "tests/unit/scale/scale_harness.h"

namespace {

using namespace scaletest;
using devsim::wire::ScaleCommand;
using Clock = std::chrono::steady_clock;

std::string Frame(const std::string& statusCharacters, const std::string& weight = "") {
    return "\xF8" + statusCharacters + weight + "\xF1";
}

// A scale that answers each weight request with the next frame of a script
// (the last one again when the script is used up) and each status request
// with a status of its own; it records the requests.
class ScriptedScale {
  public:
    explicit ScriptedScale(std::shared_ptr<devsim::SerialLine> line) : line_(std::move(line)) {
        id_ = line_->Attach([this](const std::string& bytes) { OnBytes(bytes); });
    }
    ~ScriptedScale() { line_->Detach(id_); }

    void Script(std::vector<std::string> answers) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_ = std::move(answers);
        next_ = 0;
        weightRequests_.clear();
    }
    void StatusAnswer(std::string frame) {
        std::lock_guard<std::mutex> guard(lock_);
        status_ = std::move(frame);
    }
    std::vector<std::string> WeightRequests() const {
        std::lock_guard<std::mutex> guard(lock_);
        return weightRequests_;
    }

  private:
    void OnBytes(const std::string& bytes) {
        for (const char byte : bytes) {
            if (partial_.empty() && byte != '\xF8') {
                continue;
            }
            partial_ += byte;
            if (partial_.size() < 7) {
                continue;
            }
            const std::string request = partial_;
            partial_.clear();
            std::string answer;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (request[1] == '\x01' || request[1] == '\x02') {
                    weightRequests_.push_back(request);
                    if (!answers_.empty()) {
                        answer = answers_[std::min(next_++, answers_.size() - 1)];
                    }
                } else if (request[1] == '\0' && request[2] == '\x20') {
                    answer = status_;
                }
            }
            if (!answer.empty()) {
                line_->Write(answer, "scripted answer");
            }
        }
    }

    const std::shared_ptr<devsim::SerialLine> line_;
    int id_ = 0;
    std::string partial_;  // the line's reader thread only
    mutable std::mutex lock_;
    std::vector<std::string> answers_;
    std::size_t next_ = 0;
    std::string status_ = Frame("000000");
    std::vector<std::string> weightRequests_;
};

// The answers to a read, the setting and the mode, and what the application gets.
TEST(ScaleReadWeight, TheScalesAnswersThroughTheWeighingRules) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        const char* zeroWeightReject;
        bool async;
        int32_t result;  // synchronous: ReadWeight's; asynchronous: SOData's Status
        int32_t weight;
        std::size_t requests;
    };
    const std::string w1234 = Frame("000000", "01234");
    const std::string motion = Frame("000400", "00000");
    const std::string over = Frame("000404", "00000");
    const std::string centre = Frame("000008", "00000");
    const std::string zero = Frame("000000", "00000");
    const Case cases[] = {
        {"1234", {w1234}, "0", false, OPOS_SUCCESS, 1234, 1},
        {"four digits: 12340", {Frame("000000", "1234")}, "0", false, OPOS_SUCCESS, 12340, 1},
        {"motion, then 1234", {motion, motion, w1234}, "0", false, OPOS_SUCCESS, 1234, 3},
        {"a status alone, then 1234", {Frame("000000"), w1234}, "0", false, OPOS_SUCCESS, 1234, 2},
        {"over capacity", {over}, "0", false, OPOS_E_EXTENDED, 0, 1},
        {"centre of zero, ZeroWeightReject 0", {centre}, "0", false, OPOS_SUCCESS, 0, 1},
        {"centre of zero, ZeroWeightReject 1", {centre, w1234}, "1", false, OPOS_SUCCESS, 1234, 2},
        {"centre of zero, ZeroWeightReject 2", {centre, w1234}, "2", false, OPOS_SUCCESS, 1234, 2},
        {"a decoded 0, ZeroWeightReject 1", {zero, w1234}, "1", false, OPOS_SUCCESS, 1234, 2},
        {"a decoded 0, ZeroWeightReject 2", {zero}, "2", false, OPOS_SUCCESS, 0, 1},
        {"asynchronous 1234", {w1234}, "0", true, 1234, 0, 1},
        {"asynchronous over capacity is asked again", {over, over, w1234}, "0", true, 1234, 0, 3},
        {"asynchronous motion", {motion, w1234}, "0", true, 1234, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        ScriptedScale device(line.line);
        Harness h;
        h.Configure(0, line.com);
        h.SetService(RegistryValues::ZeroWeightReject, c.zeroWeightReject);
        h.OpenClaimEnable();
        device.Script(c.answers);
        h.scale->SetPropertyNumber(PIDXScal_AsyncMode, c.async ? 1 : 0);
        int32_t weight = -1;
        const int32_t rc = h.scale->ReadWeight(weight, 10000);
        if (c.async) {
            EXPECT_EQ(rc, OPOS_SUCCESS);
            EXPECT_EQ(weight, 0);
            ASSERT_TRUE(h.WaitForEvents(1));
            const auto fired = h.controlObject.Fired();
            EXPECT_EQ(fired[0].method, "SOData");
            EXPECT_EQ(fired[0].numbers, std::vector<int32_t>{c.result});
        } else {
            EXPECT_EQ(rc, c.result);
            EXPECT_EQ(weight, c.weight);
            EXPECT_EQ(h.scale->GetResultCodeExtended(),
                      rc == OPOS_E_EXTENDED ? OPOS_ESCAL_OVERWEIGHT : 0);
        }
        EXPECT_EQ(device.WeightRequests().size(), c.requests);
        EXPECT_EQ(h.scale->GetFlags() & deviceflag::kWeightPending, 0u) << "the read has ended";
    }
}

// A status alone selects the unit for the next request; a status while no
// request is pending changes nothing.
TEST(ScaleReadWeight, KilogramsSwitchTheNextRequestsBytes) {
    Line line;
    ScriptedScale device(line.line);
    Harness h;
    h.Configure(0, line.com);
    h.OpenClaimEnable();
    ASSERT_EQ(h.Number(PIDXScal_WeightUnit), SCAL_WU_POUND);

    device.Script({Frame("000100"), Frame("000100", "01234")});
    int32_t weight = 0;
    ASSERT_EQ(h.scale->ReadWeight(weight, 10000), OPOS_SUCCESS);
    EXPECT_EQ(device.WeightRequests(),
              (std::vector<std::string>{Request(ScaleCommand::kWeightPounds),
                                        Request(ScaleCommand::kWeightKilograms)}));
    EXPECT_EQ(h.Number(PIDXScal_WeightUnit), SCAL_WU_KILOGRAM);
    EXPECT_EQ(h.Number(PIDXScal_MaximumWeight), 15000);

    device.Script({Frame("000000"), Frame("000000", "01234")});
    ASSERT_EQ(h.scale->ReadWeight(weight, 10000), OPOS_SUCCESS);
    EXPECT_EQ(device.WeightRequests(),
              (std::vector<std::string>{Request(ScaleCommand::kWeightKilograms),
                                        Request(ScaleCommand::kWeightPounds)}));
    EXPECT_EQ(h.Number(PIDXScal_WeightUnit), SCAL_WU_POUND);

    fixtures::LogTail log;
    ASSERT_EQ(line.line->Write(Frame("000100"), "unasked status"),
              devsim::SerialLine::WriteOutcome::kSent);
    ASSERT_TRUE(fixtures::PumpUntil(
        [&] { return log.Count("    | No read in progress, will ignore this data") == 1; }));
    EXPECT_EQ(h.Number(PIDXScal_WeightUnit), SCAL_WU_POUND);
}

TEST(ScaleReadWeight, SynchronousTimeoutZeroWaitsThreeSeconds) {
    Line line;
    devsim::SingleCableScale device(line.line);
    Harness h;
    h.Configure(0, line.com);
    h.OpenClaimEnable();
    device.SetSilent(true);
    fixtures::LogTail log;
    int32_t weight = -1;
    const auto started = Clock::now();
    EXPECT_EQ(h.scale->ReadWeight(weight, 0), OPOS_E_TIMEOUT);
    EXPECT_GE(Clock::now() - started, 2900ms);
    EXPECT_EQ(weight, 0);
    EXPECT_EQ(h.scale->GetResultCode(), OPOS_E_TIMEOUT);
    EXPECT_EQ(log.Count("    | ReadWeight: back from WaitForSingleObject, with Result != "
                        "WAIT_OBJECT_0"),
              1u);
}

// The stale weight: a read that timed out must not hand its late weight to
// the next read, which reports the scale's weight of its own request.
TEST(ScaleReadWeight, ALateWeightIsNotTheNextReadsWeight) {
    Line line;
    devsim::SingleCableScale device(line.line);
    Harness h;
    h.Configure(0, line.com);
    h.OpenClaimEnable();
    device.SetWeight(1111);
    device.SetAnswerDelay(600ms);
    int32_t weight = -1;
    EXPECT_EQ(h.scale->ReadWeight(weight, 150), OPOS_E_TIMEOUT);
    device.SetWeight(2222);
    EXPECT_EQ(h.scale->ReadWeight(weight, 10000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 2222) << "1111 answered the read that timed out";

    // An answer that never comes does not cost the next read its weight.
    device.SetSilent(true);
    EXPECT_EQ(h.scale->ReadWeight(weight, 150), OPOS_E_TIMEOUT);
    device.SetSilent(false);
    device.SetAnswerDelay(0ms);
    device.SetWeight(3333);
    EXPECT_EQ(h.scale->ReadWeight(weight, 10000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 3333);
}

// A scale silent for a while (its cable pulled while the application polls
// with short time-outs) weighs again as soon as it is back: the read after
// its return has its weight within its time-out, however many reads went
// unanswered before, and so has every later one; the same after the
// application disables and enables it, and OpenService's status probe of a
// reopened scale gets its answer.
TEST(ScaleReadWeight, AScaleSilentForManyReadsWeighsAgainOnceBack) {
    Line line;
    devsim::SingleCableScale device(line.line);
    Harness h;
    h.Configure(0, line.com);
    h.OpenClaimEnable();
    device.SetWeight(1234);
    device.SetAnswerDelay(20ms);
    const auto silentReads = [&] {
        device.SetSilent(true);
        int32_t weight = -1;
        for (int read = 0; read < 300; ++read) {
            ASSERT_EQ(h.scale->ReadWeight(weight, 50), OPOS_E_TIMEOUT) << "read " << read;
        }
        device.SetSilent(false);
    };

    ASSERT_NO_FATAL_FAILURE(silentReads());
    for (int read = 0; read < 3; ++read) {
        int32_t weight = -1;
        EXPECT_EQ(h.scale->ReadWeight(weight, 3000), OPOS_SUCCESS) << "read " << read;
        EXPECT_EQ(weight, 1234);
    }

    // Disabled and enabled again: nothing is owed from before, so the read
    // takes one request and its answer.
    ASSERT_NO_FATAL_FAILURE(silentReads());
    h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 0);
    h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    device.ClearRequests();
    int32_t weight = -1;
    EXPECT_EQ(h.scale->ReadWeight(weight, 3000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 1234);
    EXPECT_EQ(device.CountOf(ScaleCommand::kWeightPounds), 1u);

    // Closed and opened again: the status probe's answer is taken (the unit
    // comes from the scale, not from the entry's pounds).
    ASSERT_NO_FATAL_FAILURE(silentReads());
    device.SetKilograms(true);
    ASSERT_EQ(h.scale->CloseService(), OPOS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(h.OpenClaimEnable());
    EXPECT_EQ(h.Number(PIDXScal_WeightUnit), SCAL_WU_KILOGRAM) << "from the status probe";
    EXPECT_EQ(h.scale->ReadWeight(weight, 3000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 1234);
}

// Asynchronous: the time-out is an error event 112/0/2, fired while State is
// 4; the application's retry starts a new read with the same Timeout, its
// "clear" ends it. A weight read after that arrives as a data event.
TEST(ScaleReadWeight, AsynchronousTimeoutErrorEventsAndTheirResponses) {
    Line line;
    devsim::SingleCableScale device(line.line);
    Harness h;
    h.Configure(0, line.com);
    h.OpenClaimEnable();
    h.scale->SetPropertyNumber(PIDXScal_AsyncMode, 1);
    device.SetSilent(true);
    device.ClearRequests();

    std::vector<int32_t> statesDuringEvents;
    std::size_t errors = 0;
    h.controlObject.SetErrorResponse(OPOS_ER_RETRY);
    h.controlObject.OnEvent([&](const fixtures::FiredEvent& event) {
        statesDuringEvents.push_back(h.Number(PIDX_State));
        if (event.method == "SOError" && ++errors == 2) {
            h.controlObject.SetErrorResponse(OPOS_ER_CLEAR);  // the second one is cleared
        }
    });
    int32_t weight = -1;
    const auto started = Clock::now();
    ASSERT_EQ(h.scale->ReadWeight(weight, 300), OPOS_SUCCESS);
    EXPECT_EQ(h.scale->ReadWeight(weight, 300), OPOS_E_ILLEGAL) << "one is pending";
    ASSERT_TRUE(h.WaitForEvents(2));
    EXPECT_GE(Clock::now() - started, 550ms) << "two time-outs of 300 ms";
    const auto fired = h.controlObject.Fired();
    ASSERT_EQ(fired.size(), 2u);
    for (const auto& event : fired) {
        EXPECT_EQ(event.method, "SOError");
        EXPECT_EQ(event.numbers,
                  (std::vector<int32_t>{OPOS_E_TIMEOUT, 0, OPOS_EL_INPUT, OPOS_ER_CLEAR}));
    }
    EXPECT_EQ(statesDuringEvents, (std::vector<int32_t>{OPOS_S_ERROR, OPOS_S_ERROR}));
    EXPECT_EQ(h.Number(PIDX_State), OPOS_S_IDLE);
    EXPECT_EQ(device.CountOf(ScaleCommand::kWeightPounds), 2u) << "the retry asked again";

    // Cleared: nothing more comes; the next read works.
    fixtures::PumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(h.controlObject.FiredCount(), 2u);
    device.SetSilent(false);
    device.SetWeight(4321);
    ASSERT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    ASSERT_TRUE(h.WaitForEvents(3));
    EXPECT_EQ(h.controlObject.Fired()[2].numbers, std::vector<int32_t>{4321});
    EXPECT_EQ(h.Number(PIDX_DataEventEnabled), 0) << "a data event disables the next";

    // Timeout -1 starts no timer: no error event while the scale is silent.
    device.SetSilent(true);
    ASSERT_EQ(h.scale->ReadWeight(weight, -1), OPOS_SUCCESS);
    fixtures::PumpUntil([] { return false; }, 700ms);
    EXPECT_EQ(h.controlObject.FiredCount(), 3u);
}

// Holds the port's reader thread right after it has queued an asynchronous
// weight's event, as a busy machine may, until released (or 20 s).
class ReaderHeldAfterTheWeight {
  public:
    ReaderHeldAfterTheWeight() { CScale::SetWeightQueuedHookForTests(&Hold); }
    ~ReaderHeldAfterTheWeight() {
        Release();
        CScale::SetWeightQueuedHookForTests(nullptr);
    }
    static bool WaitUntilHeld() {
        std::unique_lock<std::mutex> guard(State().lock);
        return State().changed.wait_for(guard, 20s, [] { return State().held; });
    }
    static void Release() {
        {
            std::lock_guard<std::mutex> guard(State().lock);
            State().released = true;
        }
        State().changed.notify_all();
    }

  private:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    static Shared& State() {
        static Shared shared;
        return shared;
    }
    static void Hold() {
        std::unique_lock<std::mutex> guard(State().lock);
        State().held = true;
        State().changed.notify_all();
        State().changed.wait_for(guard, 20s, [] { return State().released; });
    }
};

// The application starts its next asynchronous read from the weight's data
// event while the reader has not yet moved on from that weight: the new
// read's time-out still comes.
TEST(ScaleReadWeight, ANextReadStartedWhileTheReaderIsBehindStillTimesOut) {
    Line line;
    devsim::SingleCableScale device(line.line);
    Harness h;
    h.Configure(0, line.com);
    h.OpenClaimEnable();
    h.scale->SetPropertyNumber(PIDXScal_AsyncMode, 1);
    device.SetWeight(1200);
    ReaderHeldAfterTheWeight reader;
    int32_t weight = -1;
    ASSERT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    ASSERT_TRUE(ReaderHeldAfterTheWeight::WaitUntilHeld());
    ASSERT_TRUE(h.WaitForEvents(1));
    device.SetSilent(true);
    ASSERT_EQ(h.scale->ReadWeight(weight, 300), OPOS_SUCCESS);
    ReaderHeldAfterTheWeight::Release();
    ASSERT_TRUE(h.WaitForEvents(2)) << "the second read never timed out";
    const auto fired = h.controlObject.Fired();
    EXPECT_EQ(fired[0].numbers, std::vector<int32_t>{1200});
    EXPECT_EQ(fired[1].method, "SOError");
    EXPECT_EQ(fired[1].numbers[0], OPOS_E_TIMEOUT);
}

// Held events and reads that end without delivery (mends): ClearInput takes
// the queued weight away and ends its read; disabling ends a pending read.
// Either way the next asynchronous ReadWeight is not refused as pending.
TEST(ScaleReadWeight, ClearInputAndDisablingEndAnAsynchronousRead) {
    Line line;
    devsim::SingleCableScale device(line.line);
    Harness h;
    h.Configure(0, line.com);
    h.OpenClaimEnable();
    h.scale->SetPropertyNumber(PIDXScal_AsyncMode, 1);
    h.scale->SetPropertyNumber(PIDX_DataEventEnabled, 0);
    device.SetWeight(1500);
    int32_t weight = 0;
    ASSERT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    ASSERT_TRUE(fixtures::PumpUntil([&] { return h.Number(PIDX_DataCount) == 1; }));
    EXPECT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_E_ILLEGAL) << "its event is not delivered";
    EXPECT_EQ(h.scale->ClearInput(), OPOS_SUCCESS);
    EXPECT_EQ(h.Number(PIDX_DataCount), 0);
    EXPECT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    ASSERT_TRUE(fixtures::PumpUntil([&] { return h.Number(PIDX_DataCount) == 1; }));

    device.SetSilent(true);
    ASSERT_EQ(h.scale->ClearInput(), OPOS_SUCCESS);
    ASSERT_EQ(h.scale->ReadWeight(weight, 10000), OPOS_SUCCESS);
    h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 0);
    h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    device.SetSilent(false);
    EXPECT_EQ(h.scale->ReadWeight(weight, 10000), OPOS_SUCCESS);
    h.scale->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    ASSERT_TRUE(h.WaitForEvents(1));
    EXPECT_EQ(h.controlObject.Fired()[0].numbers, std::vector<int32_t>{1500});
    EXPECT_EQ(h.controlObject.FiredCount(), 1u) << "no time-out of the read disabling ended";
}

// AutoDisable: the weight's data event disables the device first; the port
// keeps being read (the unit's scanner shares it), so after enabling again
// the next weight arrives.
TEST(ScaleReadWeight, AutoDisableAfterAnAsynchronousWeight) {
    Line line;
    devsim::SingleCableScale device(line.line);
    Harness h;
    h.Configure(0, line.com);
    h.OpenClaimEnable();
    h.scale->SetPropertyNumber(PIDXScal_AsyncMode, 1);
    h.scale->SetPropertyNumber(PIDX_AutoDisable, 1);
    int32_t enabledInEvent = -1;
    h.controlObject.OnEvent(
        [&](const fixtures::FiredEvent&) { enabledInEvent = h.Number(PIDX_DeviceEnabled); });
    device.SetWeight(700);
    int32_t weight = 0;
    ASSERT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    ASSERT_TRUE(h.WaitForEvents(1));
    EXPECT_EQ(h.controlObject.Fired()[0].numbers, std::vector<int32_t>{700});
    EXPECT_EQ(enabledInEvent, 0) << "disabled before the event was fired";
    EXPECT_EQ(h.Number(PIDX_DeviceEnabled), 0);

    h.scale->SetPropertyNumber(PIDX_DeviceEnabled, 1);
    h.scale->SetPropertyNumber(PIDX_DataEventEnabled, 1);
    device.SetWeight(800);
    ASSERT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    ASSERT_TRUE(h.WaitForEvents(2));
    EXPECT_EQ(h.controlObject.Fired()[1].numbers, std::vector<int32_t>{800});
}

TEST(ScaleZero, TheZeroCommandOnTheWire) {
    Line line;
    devsim::SingleCableScale device(line.line);
    Harness h;
    h.Configure(0, line.com);
    h.OpenClaimEnable();
    device.SetWeight(950);
    device.ClearRequests();
    line.line->ClearReceived();
    fixtures::LogTail log;
    EXPECT_EQ(h.scale->ZeroScale(), OPOS_SUCCESS);
    ASSERT_TRUE(device.WaitForRequests(1, 10s));
    EXPECT_EQ(line.line->Received(), Request(ScaleCommand::kZero));
    EXPECT_EQ(log.Count("    | Sending OPOS Scale Zero command: <F8><"), 1u);
    int32_t weight = -1;
    EXPECT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 0) << "the scale was zeroed";
}

// The IBM USB scale: found at OpenService ("Scale Version" 2), three-byte
// statuses with digit values, the kilograms request, and a scale that sends
// two-byte statuses: six are asked again, the seventh is an error, and the
// next OpenService fails with 403 until the scale sends three bytes again.
TEST(ScaleUsb, WeightsAndTheTwoByteStatusRule) {
    auto hid = std::make_shared<sim::SimulatedHid>();
    platform::hid::ScopedBackend use(hid);
    devsim::IbmUsbScale device(hid);
    device.SetWeight(1234);
    device.SetKilograms(true);
    Harness h;
    h.Configure(2, 0);
    h.scale->SetPortNumber(fixtures::ComNumberWithoutDevice());  // its mutex name
    h.OpenClaimEnable();
    ASSERT_TRUE(device.WaitForDriverOpen(10s));
    EXPECT_EQ(h.Number(PIDXScal_WeightUnit), SCAL_WU_KILOGRAM) << "from the status probe";

    int32_t weight = -1;
    ASSERT_EQ(h.scale->ReadWeight(weight, 5000), OPOS_SUCCESS);
    EXPECT_EQ(weight, 1234);
    const auto requests = device.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().bytes, std::string("\x00\x02\x00\x00\x00\x00", 6));
    std::string statistics;
    fixtures::LogTail log;
    ASSERT_EQ(h.scale->RetrieveStatistics(statistics), OPOS_SUCCESS);
    EXPECT_NE(statistics.find("<Interface>IBM OEM USB</Interface>"), std::string::npos);
    EXPECT_EQ(log.Count("Warning: Attempt to RequestStatistics through an interface for which "
                        "this method is not presently supported and/or tested."),
              1u);

    device.SetTwoByteStatus(true);
    device.ClearRequests();
    EXPECT_EQ(h.scale->ReadWeight(weight, 3000), OPOS_E_TIMEOUT);
    EXPECT_EQ(device.CountOf(ScaleCommand::kWeightKilograms), 7u)
        << "the first request and six more";
    EXPECT_EQ(log.Count("Error: ProcessUsbDataEvent: Detected invalid Scale Status from from "
                        "multiple data events"),
              1u);
    EXPECT_FALSE(h.scale->StatusValid());
    EXPECT_EQ(h.scale->CloseService(), OPOS_SUCCESS);

    EXPECT_EQ(h.Open(), OPOS_ORS_CONFIG);
    EXPECT_EQ(log.Count("Error: OpenService: failed to determine scanner configuration: Invalid "
                        "Scale Status"),
              1u);
    device.SetTwoByteStatus(false);
    EXPECT_EQ(h.Open(), OPOS_SUCCESS) << "a three-byte status makes it valid again";
}

}  // namespace
