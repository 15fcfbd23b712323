// The IBM USB channel: reports to the owner's handler, writes to the device,
// and every way its reader can end, over simulated HID devices and a scripted
// device that fails on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/hid_report_writer.h"
#include "comm/ibm_usb_comm.h"
#include "comm/usb_device_info.h"
#include "core/ibm_usb_kinds.h"
#include "diag/errors.h"
#include "diag/text.h"
#include "platform/late_threads.h"
#include "tests/fixtures/log_tail.h"
#include "tests/fixtures/test_registry.h"
#include "tests/fixtures/wait.h"
#include "tools/hid_sim/simulated_hid.h"

namespace {

using namespace std::chrono_literals;
using platform::hid::ReadResult;
using platform::hid::ReadStatus;

// The limit for waits on the simulated device and on late threads. StallWatchdog uses a longer
// one, 30 s, so these waits run out before it lifts a stall by itself.
constexpr auto kPatience = 10s;

// The rule a service object configured with `model` hands the channel (the
// library's kinds, "VendorEnforcement" as the registry has it).
std::shared_ptr<const CUsbDeviceRule> RuleFor(const std::string& model) {
    // VendorEnforcementSetting() is evaluated on each call, so a rule built in a test body sees
    // the setting as it stands once the fixture's registry_ exists.
    return std::make_shared<CIbmUsbRule>(model, VendorEnforcementSetting());
}

using fixtures::WaitUntil;

// What reached the owner. The opening notice is counted apart from the
// other calls (and does not run onCall).
struct Owner {
    // Guards calls and openedAfter, which the channel's thread fills while the test reads them. It
    // does not cover onCall, which must therefore be set before the channel is built.
    std::mutex lock;
    std::vector<std::pair<std::string, int32_t>> calls;       // (report, flag)
    // {0} means a single notice that came before any report; a second notice after two reports
    // would make it {0, 2}.
    std::vector<std::size_t> openedAfter;                     // calls.size() at each notice
    std::function<void(const std::string&, int32_t)> onCall;  // runs outside `lock`

    // Returns a copy, so the test can compare and index it while the handler goes on adding calls.
    std::vector<std::pair<std::string, int32_t>> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::vector<std::size_t> OpenedAfter() {
        std::lock_guard<std::mutex> guard(lock);
        return openedAfter;
    }
    // The callback given to the channel. The owner pointer comes back untyped, so whatever is
    // passed beside &Owner::Handler must be an Owner.
    static int32_t Handler(void* owner, std::string report, int32_t flag) {
        auto* self = static_cast<Owner*>(owner);
        {
            std::lock_guard<std::mutex> guard(self->lock);
            if (flag == kChannelOpened) {
                EXPECT_TRUE(report.empty());
                self->openedAfter.push_back(self->calls.size());
                return 0;
            }
            // Recorded before onCall runs, so the call is counted even if onCall blocks or
            // destroys the channel.
            self->calls.emplace_back(report, flag);
        }
        // The inner scope has released the lock by now. An onCall that blocks for long therefore
        // does not stop the test from reading Calls().
        if (self->onCall) {
            self->onCall(report, flag);
        }
        return 0;
    }
};

// One HID interface whose reads return a script, then block until Terminate.
class ScriptedHid : public platform::hid::Backend {
  public:
    // The script is fixed here and nothing adds to it later. A nonzero openError makes Open fail,
    // so the script is then never read.
    ScriptedHid(uint16_t usage, std::deque<ReadResult> script, uint32_t openError = 0)
        : usage_(usage), openError_(openError), shared_(std::make_shared<Shared>()) {
        shared_->script = std::move(script);
    }

    platform::hid::Enumeration Enumerate() override { return {{kPath}, 0}; }
    std::optional<platform::hid::InterfaceInfo> Query(const std::string& path) override {
        if (path != kPath) {
            return std::nullopt;
        }
        platform::hid::InterfaceInfo info;
        // Only the vendor and the usage are filled in; the usage is what a test varies to pose as
        // a scanner or a scale.
        info.vendorId = MakerVendorId;
        info.usage = usage_;
        return info;
    }
    platform::hid::OpenResult Open(const std::string&) override {
        if (openError_ != 0) {
            return {nullptr, openError_};
        }
        // Each opened device works on the same Shared state. The script is used up across opens
        // and terminated is never reset, so one ScriptedHid serves one channel.
        return {std::make_unique<Device>(shared_), 0};
    }

  private:
    static constexpr const char* kPath = "\\\\?\\hid#scripted";
    // Owned jointly by the backend and its devices, so a device still blocked in Read keeps its
    // mutex and condition alive even if the backend goes first.
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<ReadResult> script;
        bool terminated = false;
    };
    class Device : public platform::hid::Device {
      public:
        explicit Device(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        ReadResult Read() override {
            std::unique_lock<std::mutex> guard(shared_->lock);
            // The predicate also covers a Terminate that came before this Read. Once the script is
            // used up, only Terminate can end the wait.
            shared_->changed.wait(guard,
                                  [&] { return shared_->terminated || !shared_->script.empty(); });
            // Checked before the script, so termination wins over entries that are still unread.
            if (shared_->terminated) {
                return {ReadStatus::kTerminated, {}, 0};
            }
            ReadResult next = shared_->script.front();
            shared_->script.pop_front();
            return next;
        }
        void Terminate() override {
            std::lock_guard<std::mutex> guard(shared_->lock);
            // Set under the lock, so a reader that has just checked the predicate and is about to
            // sleep cannot miss the notification.
            shared_->terminated = true;
            shared_->changed.notify_all();
        }
        // Accepts and drops the report; the tests on this backend only open and read.
        std::uint32_t Write(const std::string&) override { return 0; }

      private:
        std::shared_ptr<Shared> shared_;
    };

    const uint16_t usage_;
    const uint32_t openError_;
    std::shared_ptr<Shared> shared_;
};

class IbmUsbChannel : public testing::Test {
  protected:
    // Several tests look for trace lines in the log, so the verbosity is raised before any channel
    // is built.
    IbmUsbChannel() { g_Log.SetVerbosity(5); }

    std::shared_ptr<sim::SimulatedHid> hid_ = std::make_shared<sim::SimulatedHid>();
    fixtures::TestRegistry registry_;  // natively: no VendorEnforcement value (on)
    Owner owner_;
};

TEST_F(IbmUsbChannel, HandsEveryReportToItsOwnerAndWritesReports) {
    platform::hid::ScopedBackend use(hid_);
    const auto scanner = hid_->Add(sim::IbmScanner(0x4B00, MakerVendorId));
    fixtures::LogTail log;
    CIbmUsbComm channel(3, "Vendo/100", RuleFor("Vendo/100"), &owner_, &Owner::Handler);
    EXPECT_EQ(channel.FoundKind(), 3);
    EXPECT_EQ(channel.PortName(), "Vendo/100");
    ASSERT_TRUE(hid_->WaitForOpenHandles(scanner, 1, kPatience));

    // The lengths are explicit because a zero byte would end a plain literal: the second report is
    // that one byte. The first literal is split so that the digits do not join the \x0B escape; it
    // counts 2 control bytes, 6 digits and \x0A, 9 in all.
    const std::vector<std::string> reports = {std::string("\x02\x0B"
                                                          "012345\x0A",
                                                          9),
                                              std::string("\x00", 1), std::string(40, 'x')};
    for (const auto& report : reports) {
        hid_->PushInput(scanner, report);
    }
    // The handler runs on another thread, so the test waits for the count before it compares the
    // contents in order.
    ASSERT_TRUE(WaitUntil([&] { return owner_.Calls().size() == reports.size(); }));
    const auto calls = owner_.Calls();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(calls[i].first, reports[i]);
        EXPECT_EQ(calls[i].second, 0);
    }
    EXPECT_GE(log.Count("    - Device[Vendo/100]Read: " + DataToAsc(reports[0])), 1u);
    EXPECT_EQ(owner_.OpenedAfter(), std::vector<std::size_t>{0})
        << "the owner hears of the new channel once, before its first report";

    const std::string output("\x04\x01\x02", 3);
    channel.WriteString(output);
    // Checked without a wait: by the time WriteString returns, the device must have the report.
    EXPECT_EQ(hid_->Written(scanner), std::vector<std::string>{output});
}

TEST_F(IbmUsbChannel, AbsentDeviceAndFailedOpenAreErrors) {
    {
        platform::hid::ScopedBackend use(hid_);
        // A device is present, but a scale, while the channel asks for kind 3. The constructor
        // must throw rather than take whatever is plugged in.
        hid_->Add(sim::IbmScale(0x6E00, MakerVendorId));
        try {
            CIbmUsbComm channel(3, "Vendo/100", RuleFor("Vendo/100"), &owner_, &Owner::Handler);
            FAIL() << "no scanner is present";
        } catch (const IbmUsbCommError& error) {
            EXPECT_STREQ(error.what(), "Specified device type is not connected to the system.");
        }
    }
    // The first backend's scope has ended, so this one stands alone. It offers a matching scanner
    // whose Open returns error 5, and that code must show up in the message.
    platform::hid::ScopedBackend use(
        std::make_shared<ScriptedHid>(0x4B00, std::deque<ReadResult>{}, 5));
    try {
        CIbmUsbComm channel(3, "Vendo/100", RuleFor("Vendo/100"), &owner_, &Owner::Handler);
        FAIL() << "the open fails";
    } catch (const IbmUsbCommError& error) {
        EXPECT_STREQ(error.what(), "Unable to open USB device (Code:5).");
    }
}

TEST_F(IbmUsbChannel, AWriteTheDeviceRefusesIsAnError) {
    platform::hid::ScopedBackend use(hid_);
    const auto scale = hid_->Add(sim::IbmScale(0x6E02, MakerVendorId));
    CIbmUsbComm channel(2, "scale", RuleFor("scale"), &owner_, &Owner::Handler);
    // Unplugged only after the constructor has succeeded, so the failure comes from the write and
    // arrives as SerialCommError, not as the IbmUsbCommError of a failed open.
    hid_->Unplug(scale);
    try {
        channel.WriteString(std::string("\x01\x02", 2));
        FAIL() << "the device is gone";
    } catch (const SerialCommError& error) {
        EXPECT_EQ(
            std::string(error.what()),
            "Error writing data (Code:" + NumToString(platform::hid::kErrorDeviceGone) + ").");
    }
}

// How the reader ends, by device kind and read outcome.
TEST_F(IbmUsbChannel, ReaderEndsAsTheReadOutcomeAndKindSay) {
    struct Case {
        int32_t kind;
        const char* model;
        uint16_t usage;
        ReadStatus status;
        uint32_t error;
        bool notice;  // the owner gets ("", 1)
        int32_t exitCode;
        const char* trace;  // a line the reader writes
    };
    // A lost device brings the ("", 1) notice and exit code 0 for kinds 3 and 1. For kind 2 the
    // same status gives no notice and -1: error 19 ends in "(Code:19)". The failed read and the
    // failed wait also end with -1 and no notice.
    const Case cases[] = {
        {3, "Vendo/100", 0x4B00, ReadStatus::kDeviceLost, 1167, true, 0,
         "Error: RunReadThread: failed while waiting for data; will attempt to reconnect"},
        {1, "Talvex/7020", 0x4A00, ReadStatus::kDeviceLost, 19, true, 0,
         "Error: RunReadThread: failed while waiting for data; will attempt to reconnect"},
        {2, "scale", 0x6E01, ReadStatus::kDeviceLost, 19, false, -1,
         "Error: RunReadThread: Error while waiting for data (Code:19)."},
        {3, "Vendo/100", 0x4B00, ReadStatus::kReadFailed, 5, false, -1,
         "Error: RunReadThread: Error while reading data (Code:5)."},
        {2, "scale", 0x6E00, ReadStatus::kWaitFailed, 258, false, -1,
         "Error: RunReadThread: Error waiting on event (Code:258)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        const std::string report("\x02label", 6);
        // One good report comes before the failure, so each case also shows that data read earlier
        // still reaches the owner, and does so first.
        auto scripted = std::make_shared<ScriptedHid>(
            c.usage,
            std::deque<ReadResult>{{ReadStatus::kReport, report, 0}, {c.status, {}, c.error}});
        platform::hid::ScopedBackend use(scripted);
        // Owner and log are declared before the channel, so they are destroyed after it and the
        // handler's target outlives the channel in each round.
        Owner owner;
        fixtures::LogTail log;
        CIbmUsbComm channel(c.kind, c.model, RuleFor(c.model), &owner, &Owner::Handler);
        // The exit code marks the end of the reader. The calls and trace lines below are therefore
        // checked without further waits.
        ASSERT_TRUE(WaitUntil([&] { return channel.ReaderExitCode().has_value(); }));
        EXPECT_EQ(*channel.ReaderExitCode(), c.exitCode);
        std::vector<std::pair<std::string, int32_t>> expected = {{report, 0}};
        if (c.notice) {
            expected.emplace_back("", 1);
        }
        EXPECT_EQ(owner.Calls(), expected);
        EXPECT_EQ(owner.OpenedAfter(), std::vector<std::size_t>{0});
        EXPECT_GE(log.Count(c.trace), 1u);
    }
}

// Ends the stall of a simulated device when the test is done with it, or at
// the latest after a generous while (so that code which wrongly waits for the
// device fails its checks instead of hanging).
class StallWatchdog {
  public:
    // The thread starts in the initializer list, before the stall is set. That order is harmless
    // because it lifts the stall only after done_ is set or 30 s have passed.
    StallWatchdog(std::shared_ptr<sim::SimulatedHid> hid, sim::SimulatedHid::DeviceId id)
        : hid_(std::move(hid)), id_(id), thread_([this] {
              WaitUntil([this] { return done_.load(); }, 30s);
              hid_->StallWrites(id_, false);
          }) {
        hid_->StallWrites(id_, true);
    }
    ~StallWatchdog() { End(); }
    // When this returns, the thread has lifted the stall. A second call, as from the destructor
    // after an explicit End, finds nothing to join.
    void End() {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::shared_ptr<sim::SimulatedHid> hid_;
    sim::SimulatedHid::DeviceId id_;
    std::atomic<bool> done_{false};
    // Must stay the last member: the thread starts as soon as it is constructed and uses hid_, id_
    // and done_, which have to be initialized by then.
    std::thread thread_;
};

// Turns the outcome into a value, with an empty string for success, so that writes on other
// threads can hand their result back. Exceptions other than SerialCommError pass through.
std::string WriteError(CIbmUsbComm& channel, const std::string& report) {
    try {
        channel.WriteString(report);
        return "";
    } catch (const SerialCommError& error) {
        return error.what();
    }
}

const std::string kTimedOut =
    "Error writing data (Code:" + NumToString(platform::hid::kErrorTimedOut) + ").";

// A device that takes no report (a hidraw write then waits in the kernel,
// where neither a time limit nor Terminate reaches it): the caller's write
// gives up in time, later ones fail at once, and the channel closes without
// waiting for the device; its writer ends once the device lets go.
TEST_F(IbmUsbChannel, ADeviceThatTakesNoReportHoldsUpNoCallerAndNoClose) {
    platform::hid::ScopedBackend use(hid_);
    const auto scanner = hid_->Add(sim::IbmScanner(0x4B00, MakerVendorId));
    // Held by pointer so that the test can destroy the channel while the device is still stalled.
    auto channel = std::make_unique<CIbmUsbComm>(3, "Vendo/100", RuleFor("Vendo/100"), &owner_,
                                                 &Owner::Handler);
    ASSERT_TRUE(hid_->WaitForOpenHandles(scanner, 1, kPatience));
    StallWatchdog stall(hid_, scanner);

    EXPECT_EQ(WriteError(*channel, "\x04\x01"), kTimedOut);
    EXPECT_EQ(hid_->BlockedWrites(scanner), 1) << "given up while the device still held it";
    // This report must never reach the device; the check of Written at the end finds only the
    // first one.
    EXPECT_EQ(WriteError(*channel, "\x04\x02"), kTimedOut) << "the device is stuck";
    channel.reset();
    EXPECT_EQ(hid_->BlockedWrites(scanner), 1) << "the channel closed without the device";

    stall.End();
    EXPECT_TRUE(platform::late_threads::WaitForAll(kPatience))
        << "the writer ends once the device has taken the report";
    EXPECT_EQ(hid_->OpenHandles(scanner), 0) << "and the device is closed then";
    // The first report does go out although its caller was told of a time-out, because the device
    // already held it when the caller gave up.
    EXPECT_EQ(hid_->Written(scanner), std::vector<std::string>{"\x04\x01"});
}

// Reports queued behind one the device does not take are given up with
// their callers and never go out later; the channel writes again once the
// device takes reports again.
TEST_F(IbmUsbChannel, ReportsGivenUpBehindAStuckOneNeverGoOut) {
    platform::hid::ScopedBackend use(hid_);
    const auto scanner = hid_->Add(sim::IbmScanner(0x4B00, MakerVendorId));
    CIbmUsbComm channel(3, "Vendo/100", RuleFor("Vendo/100"), &owner_, &Owner::Handler);
    ASSERT_TRUE(hid_->WaitForOpenHandles(scanner, 1, kPatience));
    auto stall = std::make_unique<StallWatchdog>(hid_, scanner);

    std::string firstError;
    std::thread first([&] { firstError = WriteError(channel, "first"); });
    // From here on "first" is held by the device, so every report written next is certain to come
    // behind it.
    ASSERT_TRUE(hid_->WaitForBlockedWrites(scanner, 1, kPatience));
    // Four more than kMaxQueued, so that callers who find the queue full are covered as well; they
    // must get the same error as those whose report was queued.
    constexpr int kBehind = static_cast<int>(CHidReportWriter::kMaxQueued) + 4;
    // Sized in advance and never resized, so each thread can write its own element without a lock.
    // The elements are read only after the joins.
    std::vector<std::string> errors(kBehind);
    std::vector<std::thread> behind;
    for (int i = 0; i < kBehind; ++i) {
        behind.emplace_back([&, i] {
            errors[static_cast<std::size_t>(i)] = WriteError(channel, "behind" + std::to_string(i));
        });
    }
    for (std::thread& t : behind) {
        t.join();
    }
    first.join();
    EXPECT_EQ(firstError, kTimedOut);
    for (const std::string& error : errors) {
        EXPECT_EQ(error, kTimedOut);
    }
    stall.reset();
    ASSERT_TRUE(WaitUntil([&] { return hid_->BlockedWrites(scanner) == 0; }));
    // The channel may refuse for a moment after the stall ends, so the write is tried until it
    // succeeds. WaitUntil stops at the first success, and refused tries must not go out, so
    // "again" may appear only once below.
    ASSERT_TRUE(WaitUntil([&] { return WriteError(channel, "again").empty(); }))
        << "writes go out again once the stuck report has";
    EXPECT_EQ(hid_->Written(scanner), (std::vector<std::string>{"first", "again"}));
}

TEST_F(IbmUsbChannel, DestroyingDoesNotWaitForAHandlerThatWaitsForTheDestroyer) {
    platform::hid::ScopedBackend use(hid_);
    const auto scanner = hid_->Add(sim::IbmScanner(0x4B00, MakerVendorId));
    std::mutex held;  // the destroying thread holds it; the handler wants it
    std::atomic<bool> inHandler{false};
    std::atomic<bool> handlerDone{false};
    // Blocks the channel's thread inside the handler for as long as the test holds the mutex.
    owner_.onCall = [&](const std::string&, int32_t) {
        inHandler = true;
        std::lock_guard<std::mutex> wait(held);
        handlerDone = true;
    };
    auto channel = std::make_unique<CIbmUsbComm>(3, "Vendo/100", RuleFor("Vendo/100"), &owner_,
                                                 &Owner::Handler);
    ASSERT_TRUE(hid_->WaitForOpenHandles(scanner, 1, kPatience));
    {
        std::lock_guard<std::mutex> hold(held);
        // The literal is split because A is a hex digit and would otherwise become part of the
        // \x02 escape.
        hid_->PushInput(scanner,
                        "\x02"
                        "A");
        ASSERT_TRUE(WaitUntil([&] { return inHandler.load(); }));
        // Waiting for the reader here would deadlock: it needs the mutex that this thread keeps
        // until the end of the block. The check after it shows that the handler was indeed still
        // blocked.
        channel.reset();  // returns although the reader cannot end yet
        EXPECT_FALSE(handlerDone.load());
    }
    // The mutex is free now, so the handler can finish. Waiting for the late threads first makes
    // the two checks below free of races.
    EXPECT_TRUE(platform::late_threads::WaitForAll(kPatience))
        << "the reader ends once the handler returns";
    EXPECT_TRUE(handlerDone.load());
    EXPECT_EQ(hid_->OpenHandles(scanner), 0) << "and the device is closed then";
}

TEST_F(IbmUsbChannel, CanBeDestroyedFromInsideItsHandler) {
    platform::hid::ScopedBackend use(hid_);
    const auto scanner = hid_->Add(sim::IbmScanner(0x4B00, MakerVendorId));
    // Declared empty before the handler is set, so that the lambda can capture it and reset it
    // later.
    std::unique_ptr<CIbmUsbComm> channel;
    std::atomic<bool> destroyed{false};
    owner_.onCall = [&](const std::string&, int32_t) {
        // This runs on the thread that called the handler, so a destructor that waited for that
        // thread would wait for itself.
        channel.reset();
        destroyed = true;
    };
    channel = std::make_unique<CIbmUsbComm>(3, "Vendo/100", RuleFor("Vendo/100"), &owner_,
                                            &Owner::Handler);
    ASSERT_TRUE(hid_->WaitForOpenHandles(scanner, 1, kPatience));
    // Pushed only after the assignment to channel is complete, so the handler's reset cannot race
    // with it. The opening notice comes earlier but does not run onCall.
    hid_->PushInput(scanner,
                    "\x02"
                    "B");
    ASSERT_TRUE(WaitUntil([&] { return destroyed.load(); }));
    // The destructor returns inside the handler, before the reader has unwound, so the handle may
    // close a little later and is waited for.
    EXPECT_TRUE(WaitUntil([&] { return hid_->OpenHandles(scanner) == 0; }))
        << "the reader let go of the device";
    EXPECT_EQ(owner_.Calls().size(), 1u);
}

}  // namespace
