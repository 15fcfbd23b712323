/*
 * Answers the driver's scale requests from a stored reading, over a serial line or as a USB
 * device. ScaleCore holds the lock, the reading, the records and a queue of delayed answers; each
 * concrete scale gives it an encoder that builds answer bytes and a transmitter that sends them. A
 * request enters through OnRequest, is recorded and encoded under the lock, then goes out on the
 * calling thread or later on the core's worker thread. ScaleSim's setters and waits use the same
 * core and lock. The concrete destructors first cut off incoming requests, then call Disconnect.
 */
#include "tools/devsim/scale_sim.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace devsim {

namespace detail {

// The state both kinds of scale share, and their answer thread.
class ScaleCore {
    const std::string name_;
    const TraceSink trace_;

  public:
    // The bytes of the answer to a request (empty: none), from the reading.
    using Encoder = std::function<std::string(wire::ScaleCommand, const wire::ScaleReading&,
                                              bool twoByteStatus)>;
    // Sends an answer; false when it did not go out.
    using Transmitter = std::function<bool(const std::string& bytes, const std::string& what)>;

    ScaleCore(const ScaleOptions& options, std::string name, TraceSink trace)
        : name_(std::move(name)),
          trace_(std::move(trace)),
          reading_(options.reading),
          delay_(options.answerDelay),
          silent_(options.silent),
          worker_([this] { RunAnswers(); }) {}

    ~ScaleCore() {
        {
            // Setting stop_ under the lock keeps the worker from missing it between its check and
            // its wait. The worker tests stop_ before the queue, so answers still queued at this
            // point are dropped.
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    // Until this is called encoder_ is empty, and a request is recorded but gets no answer.
    void Connect(Encoder encoder, Transmitter transmitter) {
        std::lock_guard<std::mutex> guard(lock_);
        encoder_ = std::move(encoder);
        transmitter_ = std::move(transmitter);
    }
    // A send that copied the transmitter earlier may still be running when this returns, so a
    // transmitter must not rely on the scale object; both of them capture weak pointers instead.
    void Disconnect() {
        std::lock_guard<std::mutex> guard(lock_);
        transmitter_ = nullptr;
        queue_.clear();
    }

    // A request from the driver: recorded, carried out, answered.
    void OnRequest(wire::ScaleCommand command, const std::string& bytes) {
        // These are filled under the lock and used after it is released, so a trace sink or
        // transmitter that calls back into the scale does not deadlock.
        std::string answer;
        std::string what;
        bool now = false;
        Transmitter send;
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(ScaleRequest{command, bytes});
            if (command == wire::ScaleCommand::kZero) {
                reading_.weight = 0;
            }
            if (!silent_ && encoder_) {
                // Motion is set on a copy, so settling does not show in Reading(). With settle_ at
                // 2, the next two weight answers report motion and the third carries the reading's
                // own flag. Status requests and a silent scale use up none of the count.
                wire::ScaleReading shown = reading_;
                const bool weight = command == wire::ScaleCommand::kWeightPounds ||
                                    command == wire::ScaleCommand::kWeightKilograms;
                if (weight && settle_ > 0) {
                    --settle_;
                    shown.motion = true;
                }
                answer = encoder_(command, shown, twoByteStatus_);
                what = std::string("answer to ") + wire::ScaleCommandName(command);
            }
            if (!answer.empty()) {
                // An answer goes out at once only if nothing is waiting. If the delay was set back
                // to 0 while an older answer is queued, the new one is due now but joins the queue
                // behind it.
                if (delay_.count() == 0 && queue_.empty()) {
                    now = true;
                    send = transmitter_;
                } else {
                    queue_.push_back({std::chrono::steady_clock::now() + delay_, answer, what});
                }
            }
        }
        // The worker and the threads in WaitForRequests and WaitForAnswers share this condition
        // variable. Waking just one could pick a thread that the change does not concern.
        changed_.notify_all();
        Note(std::string("request: ") + wire::ScaleCommandName(command));
        // An answer counts only if the transmitter reports success; without a transmitter nothing
        // is sent or counted.
        if (now && send && send(answer, what)) {
            CountAnswer();
        }
    }

    // trace_ and name_ are const, so tracing needs no lock. An empty sink turns it off.
    void Note(const std::string& text) const {
        if (trace_) {
            trace_(TraceEvent{TraceEvent::Kind::kNote, name_, {}, text});
        }
    }
    void Emit(TraceEvent::Kind kind, const std::string& bytes, const std::string& text) const {
        if (trace_) {
            trace_(TraceEvent{kind, name_, bytes, text});
        }
    }
    const std::string& Name() const { return name_; }

    // The plain auto return type drops references, so the caller gets a copy made while the lock
    // is held. The mutex is not recursive: f must not call anything that locks it again.
    template <class F>
    auto Locked(F&& f) const {
        std::lock_guard<std::mutex> guard(lock_);
        return f();
    }
    // No notification is needed, because no thread waits for a change of the reading.
    void Change(const std::function<void(wire::ScaleReading&)>& change) {
        std::lock_guard<std::mutex> guard(lock_);
        change(reading_);
    }

    // The scale classes reach the fields from here to answers_ directly, and after construction
    // must hold lock_ to do so. The mutex is mutable so that const queries can lock it.
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    wire::ScaleReading reading_;
    std::chrono::milliseconds delay_;
    bool silent_;
    // Weight answers that still have to report motion; zero or less means none.
    int settle_ = 0;
    bool twoByteStatus_ = false;
    std::vector<ScaleRequest> requests_;
    std::size_t answers_ = 0;

  private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
        std::string what;
    };

    // For the direct send in OnRequest, which no longer holds the lock. RunAnswers raises the
    // count itself because it has the lock again by then.
    void CountAnswer() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++answers_;
        }
        changed_.notify_all();
    }

    // Sends the delayed answers when they are due, in order.
    void RunAnswers() {
        // The lock is held throughout the loop except while waiting and while sending.
        std::unique_lock<std::mutex> lock(lock_);
        while (!stop_) {
            if (queue_.empty()) {
                // No predicate is needed: after any wake-up, a spurious one too, the loop tests
                // stop_ and the queue again.
                changed_.wait(lock);
                continue;
            }
            const auto due = queue_.front().due;
            if (std::chrono::steady_clock::now() < due) {
                // Only the front entry sets the wait. If an answer is due at 500 ms and, after the
                // delay is shortened, the next at 150 ms, the second still follows the first at
                // 500 ms. That keeps the answers in request order.
                changed_.wait_until(lock, due);
                continue;
            }
            // The entry is moved out and the transmitter copied before unlocking, since Disconnect
            // may clear both while the send is running.
            Pending next = std::move(queue_.front());
            queue_.pop_front();
            Transmitter send = transmitter_;
            lock.unlock();
            const bool sent = send && send(next.bytes, next.what);
            lock.lock();
            if (sent) {
                ++answers_;
                changed_.notify_all();
            }
        }
    }

    Encoder encoder_;
    Transmitter transmitter_;
    std::deque<Pending> queue_;
    bool stop_ = false;
    std::thread worker_;  // last: starts when everything else is ready
};

}  // namespace detail

// ============================================================ ScaleSim

ScaleSim::ScaleSim(std::shared_ptr<detail::ScaleCore> core) : core_(std::move(core)) {}

ScaleSim::~ScaleSim() = default;

wire::ScaleReading ScaleSim::Reading() const {
    return core_->Locked([&] { return core_->reading_; });
}

void ScaleSim::SetReading(const wire::ScaleReading& reading) {
    core_->Change([&](wire::ScaleReading& r) { r = reading; });
}

void ScaleSim::SetWeight(std::uint32_t weight) {
    core_->Change([&](wire::ScaleReading& r) { r.weight = weight; });
}

void ScaleSim::SetMotion(bool motion) {
    core_->Change([&](wire::ScaleReading& r) { r.motion = motion; });
}

void ScaleSim::SetOverCapacity(bool over) {
    core_->Change([&](wire::ScaleReading& r) { r.overCapacity = over; });
}

void ScaleSim::SetCenterOfZero(bool center) {
    core_->Change([&](wire::ScaleReading& r) { r.centerOfZero = center; });
}

void ScaleSim::SetKilograms(bool kilograms) {
    core_->Change([&](wire::ScaleReading& r) { r.kilograms = kilograms; });
}

void ScaleSim::SetDigits(unsigned digits) {
    // Checked before the lock is taken, so a throw leaves the reading as it was.
    if (digits != 4 && digits != 5) {
        throw std::invalid_argument("SetDigits: 4 or 5 weight digits");
    }
    core_->Change([&](wire::ScaleReading& r) { r.digits = digits; });
}

void ScaleSim::SettleAfter(int answers) {
    // Replaces what is left of an earlier count rather than adding to it; 0 ends the settling.
    core_->Locked([&] { return core_->settle_ = answers; });
}

void ScaleSim::SetAnswerDelay(std::chrono::milliseconds delay) {
    // The due time is fixed when a request arrives, so answers already queued keep their old
    // delay.
    core_->Locked([&] { return core_->delay_ = delay; });
}

void ScaleSim::SetSilent(bool silent) {
    // Stops answers to new requests only; those already queued still go out.
    core_->Locked([&] { return core_->silent_ = silent; });
}

std::vector<ScaleRequest> ScaleSim::Requests() const {
    return core_->Locked([&] { return core_->requests_; });
}

std::size_t ScaleSim::CountOf(wire::ScaleCommand command) const {
    return core_->Locked([&] {
        std::size_t count = 0;
        for (const ScaleRequest& request : core_->requests_) {
            count += request.command == command ? 1 : 0;
        }
        return count;
    });
}

bool ScaleSim::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(core_->lock_);
    // Compares the records held now, so ClearRequests makes this count start again from 0. It
    // returns at once if enough are there, and false if the limit passes first.
    return core_->changed_.wait_for(lock, limit, [&] { return core_->requests_.size() >= count; });
}

void ScaleSim::ClearRequests() {
    // answers_ is not reset, so Answers and WaitForAnswers go on counting from construction.
    core_->Locked([&] {
        core_->requests_.clear();
        return 0;
    });
}

std::size_t ScaleSim::Answers() const {
    return core_->Locked([&] { return core_->answers_; });
}

bool ScaleSim::WaitForAnswers(std::size_t count, std::chrono::milliseconds limit) const {
    // Takes the mutex itself instead of using Locked, because wait_for has to release it while it
    // waits.
    std::unique_lock<std::mutex> lock(core_->lock_);
    return core_->changed_.wait_for(lock, limit, [&] { return core_->answers_ >= count; });
}

std::string ScaleSim::Status() const {
    return core_->Locked([&] {
        const wire::ScaleReading& r = core_->reading_;
        char line[256];
        // The temporary string behind the delay's c_str() lives until the end of this full
        // statement, so the pointer holds during the call. Storing the pointer in a variable
        // beforehand would leave it dangling.
        std::snprintf(line, sizeof line,
                      "  weight %u (%u digits) %s%s%s%s, %s%s%s, %zu requests, %zu answers",
                      r.weight, r.digits, r.kilograms ? "kg" : "lb", r.motion ? ", in motion" : "",
                      r.overCapacity ? ", over capacity" : "",
                      r.centerOfZero ? ", at centre of zero" : "",
                      core_->silent_ ? "silent" : "answering",
                      core_->delay_.count()
                          ? (" after " + std::to_string(core_->delay_.count()) + " ms").c_str()
                          : "",
                      core_->twoByteStatus_ ? ", two-byte statuses" : "", core_->requests_.size(),
                      core_->answers_);
        std::string text = line;
        const auto& requests = core_->requests_;
        // Lists the last six requests: with 10 it starts at index 4, with 6 or fewer at 0. The
        // comparison comes first because the size is unsigned and 3 - 6 would wrap around.
        for (std::size_t i = requests.size() > 6 ? requests.size() - 6 : 0; i < requests.size();
             ++i) {
            text += "\n    " + wire::Hex(requests[i].bytes) + "  " +
                    wire::ScaleCommandName(requests[i].command);
        }
        return text;
    });
}

// ============================================================ serial

namespace {

// The driver's requests in the bytes of a serial line: F8 <cmd> <arg> 00 00 00
// F1. Bytes outside such frames (the scanner half's commands) are not the
// scale's.
class RequestParser {
  public:
    template <class OnRequest>
    void Feed(const std::string& bytes, OnRequest&& onRequest) {
        // partial_ outlives the call, so a frame split between two reads, such as F8 01 00 and
        // then 00 00 00 F1, is still put together.
        for (const char byte : bytes) {
            if (partial_.empty()) {
                if (byte == wire::kScaleStart) {
                    partial_.assign(1, byte);
                }
                continue;
            }
            partial_ += byte;
            if (partial_.size() < 7) {
                continue;
            }
            // Only the seventh byte is tested as the end. If it differs, all seven bytes are
            // dropped and the search for a start goes on with the next byte. The callback gets
            // partial_ by reference, so it is cleared afterwards.
            if (byte == wire::kScaleEnd) {
                onRequest(wire::ScaleCommandOf(static_cast<std::uint8_t>(partial_[1]),
                                               static_cast<std::uint8_t>(partial_[2])),
                          partial_);
            }
            partial_.clear();
        }
    }

  private:
    std::string partial_;
};

}  // namespace

// The base is initialised before line_, so the name is read from line before line is moved away.
// The core gets an empty trace sink; requests are noted on the line instead.
SingleCableScale::SingleCableScale(std::shared_ptr<SerialLine> line, ScaleOptions options)
    : ScaleSim(std::make_shared<detail::ScaleCore>(options, line->Name() + " scale", TraceSink{})),
      line_(std::move(line)) {
    const std::weak_ptr<SerialLine> weakLine = line_;
    core_->Connect(
        [](wire::ScaleCommand command, const wire::ScaleReading& reading, bool) -> std::string {
            const std::string status = wire::ScaleStatusBytes(reading);
            // Zero and unknown requests give an empty string, which OnRequest takes as "no
            // answer".
            switch (command) {
                case wire::ScaleCommand::kWeightPounds:
                case wire::ScaleCommand::kWeightKilograms:
                    return wire::ScaleSerialAnswer(status, wire::ScaleWeightDigits(reading));
                case wire::ScaleCommand::kStatus:
                    return wire::ScaleSerialAnswer(status, "");
                default:
                    return {};
            }
        },
        [weakLine](const std::string& bytes, const std::string& what) {
            // The lock keeps the line alive during the write. If the line is gone, the answer
            // counts as not sent.
            const auto owner = weakLine.lock();
            return owner && owner->Write(bytes, what) == SerialLine::WriteOutcome::kSent;
        });
    // Shared, so that copies of the receiver lambda work on the same partial frame.
    auto parser = std::make_shared<RequestParser>();
    detail::ScaleCore* core = core_.get();
    // The receiver holds a raw core pointer and this, so it must be detached before either goes
    // away.
    receiverId_ = line_->Attach([parser, core, this](const std::string& bytes) {
        parser->Feed(bytes, [&](wire::ScaleCommand command, const std::string& frame) {
            line_->Note(std::string("scale: ") + wire::ScaleCommandName(command));
            core->OnRequest(command, frame);
        });
    });
}

SingleCableScale::~SingleCableScale() {
    // Detaching comes before Disconnect so that requests are cut off before their way of answering
    // is.
    line_->Detach(receiverId_);
    core_->Disconnect();
}

std::string SingleCableScale::Describe() const {
    return "single-cable scale on " + line_->Describe() + "\n" + Status();
}

bool SingleCableScale::SendStatistics(const std::string& text) {
    // Goes straight to the line: the delay and silence settings do not apply, and Answers does not
    // count it.
    return line_->Write(wire::ScaleStatisticsAnswer(text), "scale statistics") ==
           SerialLine::WriteOutcome::kSent;
}

bool SingleCableScale::SendRaw(const std::string& bytes) {
    return line_->Write(bytes, "raw bytes") == SerialLine::WriteOutcome::kSent;
}

// ============================================================ IBM USB

IbmUsbScale::IbmUsbScale(std::shared_ptr<sim::SimulatedHid> hid, IbmUsbScaleOptions options,
                         TraceSink trace)
    : ScaleSim(std::make_shared<detail::ScaleCore>(options.scale, "ibm-usb scale", trace)),
      hid_(std::move(hid)),
      options_(options) {
    // Set before the output handler is installed, so that the first request already gets the right
    // status length. Connect also comes before the handler, so that this request finds an encoder.
    core_->Locked([&] { return core_->twoByteStatus_ = options_.twoByteStatus; });
    id_ = hid_->Add(sim::IbmScale(options_.usage, options_.vendorId, options_.productId));
    const std::weak_ptr<sim::SimulatedHid> weakHid = hid_;
    const sim::SimulatedHid::DeviceId id = id_;
    const bool characters = options_.digitsAsCharacters;
    const std::weak_ptr<detail::ScaleCore> weakCore = core_;
    core_->Connect(
        [characters](wire::ScaleCommand command, const wire::ScaleReading& reading,
                     bool twoBytes) -> std::string {
            if (command == wire::ScaleCommand::kZero || command == wire::ScaleCommand::kUnknown) {
                return {};
            }
            std::string status = wire::ScaleStatusBytes(reading, !twoBytes);
            if (twoBytes) {
                // Makes the status exactly two bytes, so the digits start one byte earlier than
                // after a three-byte status.
                status.resize(2);
            }
            return wire::ScaleUsbReport(status, wire::ScaleWeightDigits(reading, !characters));
        },
        // Runs on the answer thread too: it holds nothing of the core.
        [weakHid, id, trace, name = core_->Name()](const std::string& report,
                                                   const std::string& what) {
            const auto device = weakHid.lock();
            // With no handle open, the answer is neither traced nor counted.
            if (!device || device->OpenHandles(id) == 0) {
                return false;
            }
            // Traced before the push, so that the driver's reaction cannot appear in the trace
            // ahead of the report that caused it.
            if (trace) {
                trace(TraceEvent{TraceEvent::Kind::kSent, name, report, what});
            }
            return device->PushInput(id, report);
        });
    hid_->SetOutputHandler(id_, [weakCore](sim::SimulatedHid::DeviceId, const std::string& report) {
        // A running handler shares ownership of the core from here on, so the core outlives the
        // scale if need be. Once the core is gone, reports are ignored.
        const auto core = weakCore.lock();
        if (!core) {
            return;
        }
        core->Emit(TraceEvent::Kind::kReceived, report, "output report");
        // A report starting 00 01 00 gives the same command as the serial frame F8 01 00. One that
        // is too short or has another first byte becomes kUnknown, which is still recorded but not
        // answered.
        const wire::ScaleCommand command =
            report.size() >= 3 && report[0] == '\0'
                ? wire::ScaleCommandOf(static_cast<std::uint8_t>(report[1]),
                                       static_cast<std::uint8_t>(report[2]))
                : wire::ScaleCommand::kUnknown;
        core->OnRequest(command, report);
    });
}

IbmUsbScale::~IbmUsbScale() {
    // The handler goes first, so that new reports stop before the transmitter and the device do.
    hid_->SetOutputHandler(id_, nullptr);
    core_->Disconnect();
    hid_->Unplug(id_);
}

std::string IbmUsbScale::Describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "ibm-usb scale, usage %04X, vendor %04X, product %04X",
                  options_.usage, options_.vendorId, options_.productId);
    return std::string(text) + ", " + Path() + "\n" + Status();
}

std::string IbmUsbScale::Path() const {
    return hid_->PathOf(id_);
}

void IbmUsbScale::SetTwoByteStatus(bool twoBytes) {
    // The core holds the current setting; options_ keeps the one given at construction. Queued
    // answers are already encoded and keep their length.
    core_->Locked([&] { return core_->twoByteStatus_ = twoBytes; });
}

bool IbmUsbScale::WaitForDriverOpen(std::chrono::milliseconds limit) const {
    return hid_->WaitForOpenHandles(id_, 1, limit);
}

bool IbmUsbScale::SendRaw(const std::string& report) {
    // Unlike an answer, this is traced even when no handle is open, and it is not counted.
    core_->Emit(TraceEvent::Kind::kSent, report, "raw report");
    return hid_->PushInput(id_, report);
}

}  // namespace devsim
