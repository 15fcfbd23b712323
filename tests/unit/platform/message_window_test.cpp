/*
 * Checks that a window runs its handler on the thread that created it, whichever thread sends a
 * message or sets a timer. A Send from another thread waits until the window's thread pumps, then
 * returns the handler's result, so a test has to pump or close the window before it joins a
 * sender. Timer ticks arrive through the same pumping. Closing or destroying the window releases
 * waiting senders with 0. The tests at the end look at the real window on Windows and at the
 * pollable descriptor elsewhere.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

#include "platform/message_window.h"
#include "tests/fixtures/pump.h"

namespace {

using namespace std::chrono_literals;
using fixtures::PumpUntil;
using platform::MessageWindow;

// Records what reaches a window's handler, and on which thread.
struct Received {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    std::thread::id thread;
};

class Recorder {
  public:
    // The returned handler keeps a pointer to this recorder, so the recorder has to be declared
    // before the window and outlive it.
    MessageWindow::Handler Handler() {
        return [this](uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            std::lock_guard<std::mutex> guard(lock_);
            received_.push_back({message, wParam, lParam, std::this_thread::get_id()});
            // The sum ties each result to its own message: a send of 2 and 3 must return 5.
            return static_cast<intptr_t>(wParam) + lParam;
        };
    }
    std::vector<Received> All() {
        std::lock_guard<std::mutex> guard(lock_);
        // Hands out a copy, so callers can walk through it without holding the lock.
        return received_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_.size();
    }
    std::size_t CountOf(uint32_t message, uintptr_t wParam) {
        std::lock_guard<std::mutex> guard(lock_);
        std::size_t n = 0;
        for (const Received& r : received_) {
            n += (r.message == message && r.wParam == wParam) ? 1 : 0;
        }
        return n;
    }

  private:
    std::mutex lock_;
    std::vector<Received> received_;
};

TEST(MessageWindow, SendsFromAnotherThreadRunOnTheWindowsThreadInOrder) {
    Recorder recorder;
    MessageWindow window(recorder.Handler());
    EXPECT_TRUE(window.IsWindowThread());
    std::vector<intptr_t> results;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        EXPECT_FALSE(window.IsWindowThread());
        for (uintptr_t i = 0; i < 50; ++i) {
            const uint32_t message =
                i % 2 == 0 ? platform::kDataEventMessage : platform::kErrorEventMessage;
            // With 1000 added, even the first result differs from the 0 that an undelivered send
            // returns. Only the sender touches `results` until it is joined, so the vector needs
            // no lock.
            results.push_back(window.Send(message, i, 1000));
        }
        done.store(true);
    });
    // Pumping must come before the join: each Send waits for this thread, and joining first would
    // leave both threads waiting for each other.
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    sender.join();
    const std::vector<Received> received = recorder.All();
    ASSERT_EQ(received.size(), 50u);
    for (uintptr_t i = 0; i < 50; ++i) {
        EXPECT_EQ(received[i].wParam, i);
        EXPECT_EQ(received[i].lParam, 1000);
        EXPECT_EQ(received[i].thread, std::this_thread::get_id());
        EXPECT_EQ(results[i], static_cast<intptr_t>(i) + 1000) << "the handler's result";
    }
}

TEST(MessageWindow, SendOnTheWindowsThreadRunsAtOnce) {
    Recorder recorder;
    MessageWindow window(recorder.Handler());
    // Nothing pumps here, so a send that was queued for this same thread would never return.
    EXPECT_EQ(window.Send(platform::kDataEventMessage, 2, 3), 5);
    ASSERT_EQ(recorder.Count(), 1u);
}

TEST(MessageWindow, OnlyTheTimerAndTheTwoEventMessagesReachTheHandler) {
    Recorder recorder;
    MessageWindow window(recorder.Handler());
    for (uint32_t other : {1024u + 100, 1024u + 103, 0x8000u + 5}) {  // WM_USER+100, +103, WM_APP+5
        // The handler would have returned 2, so 0 shows that it was not asked.
        EXPECT_EQ(window.Send(other, 1, 1), 0);
    }
    EXPECT_EQ(recorder.Count(), 0u);
    window.Send(platform::kTimerMessage, 4, 0);
    EXPECT_EQ(recorder.Count(), 1u);
}

TEST(MessageWindow, TimersTickWithTheirIdsUntilKilled) {
    Recorder recorder;
    MessageWindow window(recorder.Handler());
    window.SetTimer(50, 50);
    window.SetTimer(51, 51);
    ASSERT_TRUE(PumpUntil([&] {
        return recorder.CountOf(platform::kTimerMessage, 50) >= 3 &&
               recorder.CountOf(platform::kTimerMessage, 51) >= 3;
    }));
    window.KillTimer(50);
    // Counted after the kill with no pumping in between, so a tick of timer 50 that was already
    // due must not arrive later either.
    const std::size_t ticks50 = recorder.CountOf(platform::kTimerMessage, 50);
    const std::size_t ticks51 = recorder.CountOf(platform::kTimerMessage, 51);
    // Timer 51 serves as the clock: four more of its ticks take about 200 ms, time for some four
    // ticks of the killed timer to show up.
    ASSERT_TRUE(
        PumpUntil([&] { return recorder.CountOf(platform::kTimerMessage, 51) >= ticks51 + 4; }));
    EXPECT_EQ(recorder.CountOf(platform::kTimerMessage, 50), ticks50) << "killed timer ticked";
    for (const Received& r : recorder.All()) {
        EXPECT_EQ(r.thread, std::this_thread::get_id());
    }
}

TEST(MessageWindow, TimerSetFromAnotherThreadTicksOnTheWindowsThread) {
    Recorder recorder;
    MessageWindow window(recorder.Handler());
    // Joined without pumping, so SetTimer must not wait for the window's thread. The thread that
    // set the timer has ended before the ticks are counted.
    std::thread([&] { window.SetTimer(51, 20); }).join();
    ASSERT_TRUE(PumpUntil([&] { return recorder.CountOf(platform::kTimerMessage, 51) >= 2; }));
    std::thread([&] { window.KillTimer(51); }).join();
    PumpUntil([] { return false; }, 100ms);  // lets the kill reach the window's thread
    const std::size_t ticks = recorder.CountOf(platform::kTimerMessage, 51);
    // About ten periods of the 20 ms timer, enough for a surviving one to be noticed.
    PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(recorder.CountOf(platform::kTimerMessage, 51), ticks);
    EXPECT_EQ(recorder.All().front().thread, std::this_thread::get_id());
}

// The window's thread closes the window without pumping while another thread
// is sending to it: the sender gets 0, the handler never runs.
TEST(MessageWindow, CloseReleasesAWaitingSender) {
    for (int round = 0; round < 100; ++round) {
        Recorder recorder;
        MessageWindow window(recorder.Handler());
        std::atomic<bool> sending{false};
        // Neither the 0 of a released sender nor the 2 the handler would return.
        intptr_t result = -1;
        std::thread sender([&] {
            sending.store(true);
            result = window.Send(platform::kDataEventMessage, 1, 1);
        });
        // The flag is set before Send is called, so in the rounds without the sleep the close may
        // come before or during the send. The result must be 0 in both cases.
        while (!sending.load()) {
            std::this_thread::yield();
        }
        if (round % 2 == 0) {
            std::this_thread::sleep_for(1ms);  // half of the rounds: the sender is surely blocked
        }
        window.Close();
        sender.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(recorder.Count(), 0u);
        EXPECT_TRUE(window.IsClosed());
        std::thread([&] { EXPECT_EQ(window.Send(platform::kDataEventMessage, 1, 1), 0); }).join();
        EXPECT_EQ(window.Send(platform::kDataEventMessage, 1, 1), 0);
        // A timer set on a closed window must stay silent. One round is enough, as this check
        // pumps for 50 ms.
        if (round == 0) {
            window.SetTimer(1, 10);
            PumpUntil([] { return false; }, 50ms);
        }
        ASSERT_EQ(recorder.Count(), 0u) << "round " << round;
    }
}

// A handler that destroys its own window, while the thread that sent the
// message waits for it.
TEST(MessageWindow, DestroyedInsideItsHandlerReleasesTheSender) {
    for (int round = 0; round < 20; ++round) {
        // Declared ahead of the window itself because the handler captures this pointer and resets
        // it.
        std::unique_ptr<MessageWindow> window;
        std::atomic<int> calls{0};
        window = std::make_unique<MessageWindow>([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
            calls.fetch_add(1);
            // Destroys the window while its handler is still running. Nothing captured is used
            // after this line.
            window.reset();
            return 7;
        });
        // The sender gets a plain pointer taken beforehand; reading `window` there would race with
        // the reset on the pumping thread.
        MessageWindow* target = window.get();
        std::atomic<bool> done{false};
        intptr_t result = -1;
        std::thread sender([&] {
            result = target->Send(platform::kDataEventMessage, 0, 0);
            done.store(true);
        });
        ASSERT_TRUE(PumpUntil([&] { return done.load(); })) << "round " << round;
        sender.join();
        EXPECT_EQ(window, nullptr);
        EXPECT_EQ(calls.load(), 1);
        // The handler's 7 is lost, because the sender was already let go with 0 when the window
        // was destroyed.
        EXPECT_EQ(result, 0) << "released before the handler ended";
    }
}

#if defined(_WIN32)

TEST(MessageWindowWindows, AHiddenTopLevelPopupTitledCScaleWindow) {
    Recorder recorder;
    MessageWindow window(recorder.Handler());
    HWND hwnd = static_cast<HWND>(window.NativeHandle());
    ASSERT_NE(hwnd, nullptr);
    char title[64] = {};
    GetWindowTextA(hwnd, title, sizeof title);
    EXPECT_STREQ(title, "CScaleWindow");
    // The masked style bits, here and below, are ones the system may add on its own, so they are
    // left out of the comparison.
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CLIPSIBLINGS),
              static_cast<LONG_PTR>(WS_POPUP));
    EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_WINDOWEDGE), 0);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetParent(hwnd), nullptr);
    EXPECT_EQ(GetWindow(hwnd, GW_OWNER), nullptr);
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 100);
    EXPECT_EQ(rect.bottom, 100);
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), GetCurrentThreadId());

    // What an application's own message loop sees: real messages.
    EXPECT_EQ(SendMessageA(hwnd, 1125, 1, 2), 3);
    window.Close();
    EXPECT_FALSE(IsWindow(hwnd));
}

#else

TEST(MessageWindowLinux, ApartmentFdWakesAPollLoopForSendsAndTimers) {
    Recorder recorder;
    MessageWindow window(recorder.Handler());
    pollfd entry{platform::ApartmentFd(), POLLIN, 0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        window.Send(platform::kDataEventMessage, 1, 2);
        done.store(true);
    });
    // The sender is still waiting at this point; the descriptor only reports that there is work,
    // and PumpPending does it.
    ASSERT_EQ(poll(&entry, 1, 20000), 1);
    platform::PumpPending();
    sender.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(recorder.Count(), 1u);

    window.SetTimer(9, 10);
    ASSERT_EQ(poll(&entry, 1, 20000), 1);
    platform::PumpPending();
    EXPECT_EQ(recorder.CountOf(platform::kTimerMessage, 9), 1u);
    window.KillTimer(9);
    // Were the descriptor still readable with no work left, a poll loop would spin. The 50 ms
    // cover five periods of the killed timer.
    EXPECT_EQ(poll(&entry, 1, 50), 0) << "nothing left to do";
}

#endif

}  // namespace
