// Feeds arbitrary bytes to the scale's decoders (as a serial frame and as a
// USB report) and to the weighing rules with every setting, and checks what
// comes out: the status and weight are the input's own bytes in their
// places, a weight value is never negative, and the decision follows the
// status bits (an accepted weight is the value of its text, over capacity
// only in a synchronous read and only when the scale reports it).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "scale/weighing.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckDecisions(const scale::ScaleAnswer& answer) {
    Require(answer.status.size() == 2 || answer.status.size() == 3);
    const scale::ScaleStatus status = scale::ReadStatus(answer.status);
    const std::optional<int32_t> value = scale::WeightValue(answer.weight);
    Require(!value || *value >= 0);
    for (const int32_t zeroWeightReject : {0, 1, 2, -7}) {
        for (const bool async : {false, true}) {
            const auto decision =
                scale::DecideWeight(status, answer.weight, zeroWeightReject, async);
            switch (decision.kind) {
                case scale::WeightDecision::Kind::kOverCapacity:
                    Require(!async && status.overCapacity && status.noDataOrMotion &&
                            !status.centerOfZero);
                    break;
                case scale::WeightDecision::Kind::kAccept:
                    Require(decision.weight >= 0);
                    if (status.centerOfZero) {
                        Require(decision.weight == 0 && zeroWeightReject == 0);
                    } else {
                        Require(!status.noDataOrMotion && value && *value == decision.weight);
                        Require(decision.weight != 0 || zeroWeightReject != 1);
                    }
                    break;
                case scale::WeightDecision::Kind::kReject:
                    break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const auto serial = scale::DecodeSerialAnswer(input);
    Require(serial.has_value() == (size >= 8));
    if (serial) {
        Require(serial->status.size() == 3);
        for (const char byte : serial->status) {
            Require(static_cast<unsigned char>(byte) <= 15 * 10 + 15);
        }
        Require(serial->weight == input.substr(7, size - 8));
        CheckDecisions(*serial);
    }

    const auto usb = scale::DecodeUsbAnswer(input);
    if (usb) {
        Require(input.compare(1, usb->status.size(), usb->status) == 0);
        Require(usb->status.size() == ((data[1] & 0x04) ? 3u : 2u));
        Require(usb->weight == input.substr(1 + usb->status.size()));
        CheckDecisions(*usb);
    } else {
        Require(size < 3 || (size == 3 && (data[1] & 0x04)));
    }

    // The ledger against a plain model of its rule: each request is owed
    // for the answer time after it was sent; an ended read makes everything
    // owed stale; an answer takes the oldest request still owed and is
    // dropped exactly when that request is stale. Time goes on by the
    // input's bytes (0 to 635 ms a step).
    struct Owed {
        scale::AnswerLedger::Clock::time_point sent;
        bool stale;
    };
    std::vector<Owed> model;
    scale::AnswerLedger ledger;
    auto now = scale::AnswerLedger::Clock::time_point{};
    for (std::size_t i = 0; i < size; ++i) {
        const auto expire = [&] {
            while (!model.empty() && now - model.front().sent > scale::AnswerLedger::kAnswerTime) {
                model.erase(model.begin());
            }
        };
        switch (data[i] % 6) {
            case 0:
                expire();
                ledger.RequestSent(now);
                model.push_back({now, false});
                break;
            case 1: {
                expire();
                const bool current = model.empty() || !model.front().stale;
                if (!model.empty()) {
                    model.erase(model.begin());
                }
                Require(ledger.AnswerArrived(now) == current);
                break;
            }
            case 2:
                ledger.ReadAbandoned();
                for (Owed& owed : model) {
                    owed.stale = true;
                }
                break;
            case 3:
                ledger.ReadAnswered();
                model.clear();
                break;
            case 4:
                ledger.Clear();
                model.clear();
                break;
            default:
                now += std::chrono::milliseconds(5 * (data[i] >> 1));
                break;
        }
        Require(ledger.Stale() <= ledger.Owed());
    }
    return 0;
}
