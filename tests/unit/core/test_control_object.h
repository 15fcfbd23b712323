// A Control Object for tests: it records every event method called on it, on
// which thread and with which values, and answers as a test asks. It is the
// service object's event target itself (core/opos_event_target.h), on both
// systems; the Control Object's IDispatch, as the COM shell wraps it, has its
// own test object (tests/unit/com/dispatch_control_object.h).
//
// Threads: the event methods run on the service object's window thread; the
// test reads the records from any thread (they are guarded by a lock).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/opos_event_target.h"

namespace fixtures {

// One event method call as the application sees it.
struct FiredEvent {
    std::string method;            // "SOData", ...; "DISPID <n>" for an unknown id
    std::vector<int32_t> numbers;  // the arguments in order; by-reference ones as received
    std::string text;              // SODirectIO's string as received
    std::thread::id thread;
};

class TestControlObject : public IOposEventTarget {
  public:
    IOposEventTarget* Get() { return this; }

    // What the application answers.
    void SetErrorResponse(int32_t response) {
        Locked([&] { errorResponse_ = response; });
    }
    void SetDirectIOAnswer(int32_t data, std::string text) {
        Locked([&] {
            directIOData_ = data;
            directIOText_ = std::move(text);
        });
    }
    void FailEveryCall(bool fail) {
        Locked([&] { fail_ = fail; });
    }
    // Runs inside every event method, after the call is recorded, without the
    // lock (it may call back into the service object, or destroy it).
    void OnEvent(std::function<void(const FiredEvent&)> action) {
        Locked([&] { onEvent_ = std::move(action); });
    }

    std::vector<FiredEvent> Fired() const {
        std::lock_guard<std::mutex> guard(lock_);
        return fired_;
    }
    std::size_t FiredCount() const {
        std::lock_guard<std::mutex> guard(lock_);
        return fired_.size();
    }

    bool SOData(int32_t Status) override { return !Record(Make("SOData", {Status})); }
    bool SODirectIO(int32_t EventNumber, int32_t& pData, std::string& pString) override {
        FiredEvent event = Make("SODirectIO", {EventNumber, pData});
        event.text = pString;
        if (Record(event)) {
            return false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        pData = directIOData_;
        pString = directIOText_;
        return true;
    }
    bool SOError(int32_t ResultCode, int32_t ResultCodeExtended, int32_t ErrorLocus,
                 int32_t& pErrorResponse) override {
        if (Record(Make("SOError", {ResultCode, ResultCodeExtended, ErrorLocus, pErrorResponse}))) {
            return false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        pErrorResponse = errorResponse_;
        return true;
    }
    bool SOStatusUpdate(int32_t Data) override { return !Record(Make("SOStatusUpdate", {Data})); }
    bool SOOutputComplete(int32_t OutputID) override {
        return !Record(Make("SOOutputComplete", {OutputID}));
    }

  private:
    template <typename F>
    void Locked(F&& f) {
        std::lock_guard<std::mutex> guard(lock_);
        f();
    }

    static FiredEvent Make(std::string method, std::vector<int32_t> numbers) {
        FiredEvent event;
        event.method = std::move(method);
        event.numbers = std::move(numbers);
        event.thread = std::this_thread::get_id();
        return event;
    }

    // Records the call, runs the test's action; true when the call must fail.
    bool Record(const FiredEvent& event) {
        std::function<void(const FiredEvent&)> action;
        bool fail = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            fired_.push_back(event);
            action = onEvent_;
            fail = fail_;
        }
        if (action) {
            action(event);
        }
        return fail;
    }

    mutable std::mutex lock_;
    std::vector<FiredEvent> fired_;
    std::function<void(const FiredEvent&)> onEvent_;
    int32_t errorResponse_ = 0;
    int32_t directIOData_ = 0;
    std::string directIOText_;
    bool fail_ = false;
};

}  // namespace fixtures
