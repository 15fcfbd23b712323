// The scale's protocol and weighing rules as pure functions: the command
// bytes, the answers of both connections cut into status and weight, and the
// decision on each answer (report, over capacity, ask again) for the frames
// the scale sends in the cases that matter.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "diag/text.h"
#include "scale/weighing.h"

namespace {

using scale::WeightDecision;
using Kind = scale::WeightDecision::Kind;

std::string Serial(const std::string& statusCharacters, const std::string& weight) {
    return "\xF8" + statusCharacters + weight + "\xF1";
}

TEST(ScaleWeighing, CommandBytes) {
    struct Case {
        scale::Command command;
        std::string serial;
        std::string usb;
    };
    const Case cases[] = {
        {scale::Command::kWeightPounds, std::string("\xF8\x01\0\0\0\0\xF1", 7),
         std::string("\0\x01\0\0\0\0", 6)},
        {scale::Command::kWeightKilograms, std::string("\xF8\x02\0\0\0\0\xF1", 7),
         std::string("\0\x02\0\0\0\0", 6)},
        {scale::Command::kZero, std::string("\xF8\x03\0\0\0\0\xF1", 7),
         std::string("\0\x03\0\0\0\0", 6)},
        {scale::Command::kStatus, std::string("\xF8\0\x20\0\0\0\xF1", 7),
         std::string("\0\0\x20\0\0\0", 6)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale::SerialCommand(c.command), c.serial);
        EXPECT_EQ(scale::UsbCommand(c.command), c.usb);
    }
    EXPECT_EQ(scale::WeightRequest(false), scale::Command::kWeightPounds);
    EXPECT_EQ(scale::WeightRequest(true), scale::Command::kWeightKilograms);
}

TEST(ScaleWeighing, SerialAnswersAreCutIntoStatusAndWeight) {
    struct Case {
        const char* what;
        std::string frame;
        bool decoded;
        std::string status;
        std::string weight;
    };
    const Case cases[] = {
        {"weight", Serial("000000", "01234"), true, std::string(3, '\0'), "01234"},
        {"status only", Serial("000100", ""), true, std::string("\0\x01\0", 3), ""},
        // Each status byte is (low nibble) * 10 + (low nibble): "12" is 12, not 0x12.
        {"tens, not sixteens", Serial("001204", "1"), true, std::string("\0\x0C\x04", 3), "1"},
        {"letters count by their low nibble", Serial("0A0B0C", ""), true,
         std::string("\x01\x02\x03", 3), ""},
        // Left to us: a frame too short for its six status characters is
        // ignored (a 7-byte frame's sixth one would be its stop byte).
        {"seven bytes",
         "\xF8"
         "00000\xF1",
         false, "", ""},
        {"start and stop only", "\xF8\xF1", false, "", ""},
        {"empty", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = scale::DecodeSerialAnswer(c.frame);
        ASSERT_EQ(answer.has_value(), c.decoded);
        if (answer) {
            EXPECT_EQ(DataToHex(answer->status), DataToHex(c.status));
            EXPECT_EQ(answer->weight, c.weight);
        }
    }
}

TEST(ScaleWeighing, UsbReportsHaveTwoOrThreeStatusBytes) {
    struct Case {
        const char* what;
        std::string report;
        bool decoded;
        std::string status;
        std::string weight;
    };
    const Case cases[] = {
        {"three bytes (bit 04 of the first)", std::string("\x00\x04\x01\x00\x01\x02", 6), true,
         std::string("\x04\x01\x00", 3), std::string("\x01\x02", 2)},
        {"two bytes", std::string("\x00\x00\x01\x01\x02", 5), true, std::string("\x00\x01", 2),
         std::string("\x01\x02", 2)},
        {"three-byte status alone", std::string("\x09\x04\x00\x08", 4), true,
         std::string("\x04\x00\x08", 3), ""},
        {"report ID alone", std::string(1, '\0'), false, "", ""},
        {"three-byte status cut short", std::string("\x00\x04\x01", 3), false, "", ""},
        {"nothing", "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = scale::DecodeUsbAnswer(c.report);
        ASSERT_EQ(answer.has_value(), c.decoded);
        if (answer) {
            EXPECT_EQ(DataToHex(answer->status), DataToHex(c.status));
            EXPECT_EQ(DataToHex(answer->weight), DataToHex(c.weight));
        }
    }
}

TEST(ScaleWeighing, WeightValues) {
    struct Case {
        std::string text;
        std::optional<int32_t> value;
    };
    const Case cases[] = {
        {"01234", 1234},
        {"1234", 12340},                              // four digits are hundredths
        {std::string("\x01\x02\x03\x04", 4), 12340},  // digit values, ORed with 0x30
        {"00000", 0},
        {"123", 123},
        {"123456", 123456},
        {"12:45", 12},  // leading digits; the rest is not read
        {"", std::nullopt},
        {"A1234", std::nullopt},        // 'A' | 0x30 is 'q'
        {"99999999999", std::nullopt},  // more than 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale::WeightValue(c.text), c.value) << DataToHex(c.text);
    }
}

// The frames of the cases that matter, through the decoder and the rules.
TEST(ScaleWeighing, DecisionsOnTheScalesFrames) {
    struct Case {
        const char* what;
        std::string frame;
        int32_t zeroWeightReject;
        bool async;
        Kind kind;
        int32_t weight;
    };
    const std::string motion = "000400";
    const std::string overCapacity = "000404";
    const std::string centre = "000008";
    const Case cases[] = {
        {"1234", Serial("000000", "01234"), 0, false, Kind::kAccept, 1234},
        {"four digits: 12340", Serial("000000", "1234"), 0, false, Kind::kAccept, 12340},
        {"1234, asynchronous", Serial("000000", "01234"), 0, true, Kind::kAccept, 1234},
        {"kilograms bit does not change the value", Serial("000100", "01234"), 0, false,
         Kind::kAccept, 1234},
        {"motion: ask again", Serial(motion, "01234"), 0, false, Kind::kReject, 0},
        {"motion, asynchronous", Serial(motion, "01234"), 0, true, Kind::kReject, 0},
        {"over capacity, synchronous", Serial(overCapacity, "00000"), 0, false, Kind::kOverCapacity,
         0},
        {"over capacity, asynchronous: ask again", Serial(overCapacity, "00000"), 0, true,
         Kind::kReject, 0},
        {"over capacity without the no-data bit is a weight", Serial("000004", "31000"), 0, false,
         Kind::kAccept, 31000},
        {"centre of zero, ZeroWeightReject 0", Serial(centre, "00000"), 0, false, Kind::kAccept, 0},
        {"centre of zero, ZeroWeightReject 1", Serial(centre, "00000"), 1, false, Kind::kReject, 0},
        {"centre of zero, ZeroWeightReject 2", Serial(centre, "00000"), 2, false, Kind::kReject, 0},
        {"centre of zero wins over motion", Serial("000408", "00000"), 0, false, Kind::kAccept, 0},
        {"a decoded 0, ZeroWeightReject 0", Serial("000000", "00000"), 0, false, Kind::kAccept, 0},
        {"a decoded 0, ZeroWeightReject 1", Serial("000000", "00000"), 1, false, Kind::kReject, 0},
        {"a decoded 0, ZeroWeightReject 2", Serial("000000", "00000"), 2, false, Kind::kAccept, 0},
        {"a weight that is no number: ask again", Serial("000000", "ABCDE"), 0, false,
         Kind::kReject, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = scale::DecodeSerialAnswer(c.frame);
        ASSERT_TRUE(answer);
        const WeightDecision decision = scale::DecideWeight(
            scale::ReadStatus(answer->status), answer->weight, c.zeroWeightReject, c.async);
        EXPECT_EQ(decision.kind, c.kind);
        if (c.kind == Kind::kAccept) {
            EXPECT_EQ(decision.weight, c.weight);
        }
    }
}

TEST(ScaleWeighing, StatusBits) {
    const auto flags = [](const std::string& characters) {
        return scale::ReadStatus(scale::DecodeSerialAnswer(Serial(characters, ""))->status);
    };
    EXPECT_TRUE(flags("000100").kilograms);
    EXPECT_FALSE(flags("000400").kilograms);
    EXPECT_TRUE(flags("000500").kilograms && flags("000500").noDataOrMotion);
    EXPECT_TRUE(flags("000004").overCapacity);
    EXPECT_TRUE(flags("000008").centerOfZero);
    EXPECT_TRUE(flags("000012").centerOfZero && flags("000012").overCapacity);
    // A two-byte USB status has no third byte: no over capacity, no centre of zero.
    const auto twoBytes = scale::ReadStatus(std::string("\x00\x05", 2));
    EXPECT_TRUE(twoBytes.kilograms && twoBytes.noDataOrMotion);
    EXPECT_FALSE(twoBytes.overCapacity || twoBytes.centerOfZero);
}

TEST(ScaleWeighing, TheSeventhTwoByteStatusInARowIsAnError) {
    scale::TwoByteStatusCount count;
    for (int i = 1; i <= 6; ++i) {
        EXPECT_FALSE(count.Next()) << "two-byte status " << i << " is asked again";
    }
    EXPECT_TRUE(count.Next()) << "the seventh";
    EXPECT_TRUE(count.Next()) << "and every further one";
    count.Reset();  // a three-byte status
    EXPECT_FALSE(count.Next());
    EXPECT_EQ(count.Count(), 1);
}

// The late answer of a read that timed out is not the next read's answer.
TEST(ScaleWeighing, LateAnswersOfAnEndedReadAreDropped) {
    const auto t = scale::AnswerLedger::Clock::time_point{};  // all within the answer time
    scale::AnswerLedger ledger;
    ledger.RequestSent(t);   // read 1 asks
    ledger.ReadAbandoned();  // and times out
    ledger.RequestSent(t);   // read 2 asks
    EXPECT_FALSE(ledger.AnswerArrived(t)) << "read 1's answer comes first: dropped";
    EXPECT_TRUE(ledger.AnswerArrived(t)) << "read 2's own answer";

    // An answer that never came: its place is taken by one answer of the next
    // read, which the driver then asks again.
    scale::AnswerLedger lost;
    lost.RequestSent(t);
    lost.ReadAbandoned();
    lost.RequestSent(t);
    EXPECT_FALSE(lost.AnswerArrived(t));
    lost.RequestSent(t);  // asked again after the drop
    EXPECT_TRUE(lost.AnswerArrived(t));
    lost.ReadAnswered();
    EXPECT_EQ(lost.Owed(), 0u);
    EXPECT_TRUE(lost.AnswerArrived(t)) << "nothing stale after a read was answered";

    // A read answered in time leaves nothing stale behind it.
    scale::AnswerLedger answered;
    answered.RequestSent(t);
    EXPECT_TRUE(answered.AnswerArrived(t));
    answered.ReadAnswered();
    answered.ReadAbandoned();
    EXPECT_EQ(answered.Stale(), 0u);
}

// A scale silent for many reads (a pulled cable, short time-outs): what
// those reads were owed expires after the answer time, so once the scale is
// back a read drops at most the answers still owed from the last answer
// time, not one per silent read; clearing the books (enable, status probe)
// drops none.
TEST(ScaleWeighing, WhatSilentReadsWereOwedExpires) {
    using namespace std::chrono_literals;
    const auto start = scale::AnswerLedger::Clock::time_point{};
    const auto answerTime = scale::AnswerLedger::kAnswerTime;
    struct Case {
        const char* what;
        std::chrono::milliseconds quietAfterLastSilentRead;  // before the next read asks
        bool cleared;
        uint32_t dropped;  // answers of the next read dropped as late
    };
    const Case cases[] = {
        {"asked at once: the silent reads of the last answer time", 0ms, false, 20},
        {"asked half an answer time later", answerTime / 2, false, 10},
        {"asked an answer time later: nothing owed", answerTime + 1ms, false, 0},
        {"the books cleared (enabled anew)", 0ms, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale::AnswerLedger ledger;
        auto now = start;
        for (int read = 0; read < 300; ++read) {  // 300 reads, one request each, 50 ms apart
            now += 50ms;
            ledger.RequestSent(now);
            ledger.ReadAbandoned();
        }
        if (c.cleared) {
            ledger.Clear();
        }
        now += c.quietAfterLastSilentRead;
        ledger.RequestSent(now);  // the next read asks; each drop asks again
        uint32_t dropped = 0;
        for (; dropped <= 300; ++dropped) {
            now += 20ms;  // the scale answers each request within 20 ms
            if (ledger.AnswerArrived(now)) {
                break;
            }
            ledger.RequestSent(now);
        }
        // Each drop costs a round trip: the first answers cover 20 ms of the
        // silent reads' 50 ms, so some expire meanwhile.
        EXPECT_LE(dropped, c.dropped);
        if (c.dropped == 0) {
            EXPECT_EQ(dropped, 0u);
        }
    }
}

}  // namespace
