// The software TU as the program meets it: the transmitter keyed at 02 and
// let go after 04 once the queue is out, dropped at once by 03 and 18, the
// echo of what it sends, AUTO C/R, and an AMTOR ARQ call refused with a line
// of text and none of its text sent.
#include <gtest/gtest.h>
#include <malloc.h>

#include "signal_support.h"

namespace {

constexpr double kRate = 8000;

// A software TU with both of its outputs kept from the start of the test: to_host gathers echo,
// received text and refusals in one string, and audio grows with each speak. Checks on either
// therefore see everything so far, not just the last call.
struct Tu {
    SoftTu tu;
    std::string to_host;
    std::vector<float> audio;
    Tu() { softtu_init(tu, kRate); }
    ~Tu() { softtu_free(tu); }
    void take(const std::string& bytes) {
        softtu_take(tu, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), to_host);
    }
    // Time passes for the transmitter only here, by the number of samples asked for. The write
    // position is kept as an index and turned into a pointer after the resize, which may move the
    // buffer.
    void speak(double seconds) {
        size_t at = audio.size();
        audio.resize(at + static_cast<size_t>(seconds * kRate));
        softtu_speak(tu, audio.data() + at, audio.size() - at, to_host);
    }
};

TEST(SoftTu, StartsInRttyReceiving) {
    Tu t;
    EXPECT_EQ(t.tu.mode, TuMode::kRtty);
    EXPECT_EQ(t.tu.rtty_centibaud, 4545);
    EXPECT_FALSE(t.tu.keyed);
    t.speak(0.1);
    for (float v : t.audio) ASSERT_EQ(v, 0.0f);
}

// With its shifts the text is 14 codes of 7.5 bits, about 2.3 s at 45.45 baud, so after 0.5 s the
// key must still be down. The loop stops after 10 s more, which makes a stuck key a failed check
// and not a hang.
TEST(SoftTu, KeysAtTransmitAndLetsGoOnceTheQueueIsOut) {
    Tu t;
    t.take("CQ DE W1XYZ");
    EXPECT_FALSE(t.tu.keyed);
    t.take("\x02");
    EXPECT_TRUE(t.tu.keyed);
    t.take("\x04");
    t.speak(0.5);
    EXPECT_TRUE(t.tu.keyed) << "unkeyed before the queue was out";
    for (int i = 0; i < 100 && t.tu.keyed; ++i) t.speak(0.1);
    EXPECT_FALSE(t.tu.keyed);
    EXPECT_EQ(t.to_host, "CQ DE W1XYZ");
    EXPECT_EQ(receive("rtty45", t.audio, kRate), "CQ DE W1XYZ");
}

TEST(SoftTu, EchoesEachCharacterAsItGoesOut) {
    Tu t;
    t.take(
        "\x02"
        "RYRY");
    t.speak(kTuPttLeadMs / 1000 + 0.01);  // the key's lead, then the R begins
    EXPECT_EQ(t.to_host, "R");
    t.speak(7.5 / 45.45 * 2);  // the letters shift before R, and R
    EXPECT_EQ(t.to_host, "RY");
}

// The transmitter is keyed the lead time before the first sample: silence
// while the radio switches over, in every mode.
struct Lead {
    const char* mode;  // the command that sets it
    double ms;
};
class LeadsTheAudio : public testing::TestWithParam<Lead> {};

TEST_P(LeadsTheAudio, ByTheLeadTime) {
    Tu t;
    t.tu.ptt_lead_ms = GetParam().ms;
    t.take(GetParam().mode);
    t.take("\x02TEST");
    EXPECT_TRUE(t.tu.keyed);
    t.speak(0.2);
    auto lead = static_cast<size_t>(GetParam().ms * kRate / 1000);
    size_t first = 0;
    while (first < t.audio.size() && t.audio[first] == 0.0f) ++first;
    EXPECT_GE(first, lead);
    EXPECT_LE(first, lead + static_cast<size_t>(kRate / 500)) << "more than 2 ms late";
}

INSTANTIATE_TEST_SUITE_P(SoftTu, LeadsTheAudio,
                         testing::Values(Lead{"\x1b"
                                              "R",
                                              0},
                                         Lead{"\x1b"
                                              "R",
                                              20},
                                         Lead{"\x1b"
                                              "D",
                                              60},
                                         Lead{"\x1b"
                                              "C",
                                              20},
                                         Lead{"\x1b"
                                              "A",
                                              60}));

class DropsAtOnce : public testing::TestWithParam<const char*> {};

// The zeros are checked from the first sample after the command, so even the character being sent
// must be cut short, not finished.
TEST_P(DropsAtOnce, QueueAndKey) {
    Tu t;
    t.take(
        "\x02"
        "A LONG TEXT THAT TAKES SECONDS TO SEND");
    t.speak(0.5);
    t.take(GetParam());
    EXPECT_FALSE(t.tu.keyed);
    EXPECT_TRUE(t.tu.queue.empty());
    size_t echoed = t.to_host.size();
    t.speak(0.5);
    EXPECT_EQ(t.to_host.size(), echoed);
    for (size_t i = t.audio.size() - static_cast<size_t>(0.5 * kRate); i < t.audio.size(); ++i)
        ASSERT_EQ(t.audio[i], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(SoftTu, DropsAtOnce, testing::Values("\x03", "\x18"));

// Audio heard while keyed must be discarded, not held back: if it were stored, HELLO would arrive
// twice after the key is let go.
TEST(SoftTu, HearsNothingOfItsOwnWhileKeyed) {
    Tu t;
    std::vector<float> other = transmit("rtty45", "HELLO", kRate);
    t.take("\x02");
    softtu_hear(t.tu, other.data(), other.size(), t.to_host);
    EXPECT_EQ(t.to_host, "");
    t.take("\x04");
    t.speak(0.1);
    softtu_hear(t.tu, other.data(), other.size(), t.to_host);
    EXPECT_EQ(t.to_host, "HELLO");
}

// Sent in ASCII, as ITA2 has no lower case. The expected string has a single break, which holds
// only while kTuLineWidth is at least 50 and below 100.
TEST(SoftTu, AutoCrBreaksLongLines) {
    Tu t;
    t.take(
        "\x1bN1\x1b"
        "D\x02" +
        std::string(100, 'x') + "\x04");
    for (int i = 0; i < 200 && t.tu.keyed; ++i) t.speak(0.1);
    EXPECT_EQ(t.to_host,
              std::string(kTuLineWidth, 'x') + "\r\n" + std::string(100 - kTuLineWidth, 'x'));
}

// AUTO C/R is switched on first, so that the test shows N0 turning it off and not merely the
// starting state.
TEST(SoftTu, AutoCrOffLeavesLinesAlone) {
    Tu t;
    t.take(
        "\x1bN1\x1bN0\x1b"
        "D\x02" +
        std::string(80, 'x') + "\x04");
    for (int i = 0; i < 200 && t.tu.keyed; ++i) t.speak(0.1);
    EXPECT_EQ(t.to_host, std::string(80, 'x'));
}

TEST(SoftTu, AnArqCallToASelcalNotOfFourLettersIsRefusedWithALineAndItsTextNeverGoesOut) {
    for (const char* mode : {"\x1b"
                             "D",
                             "\x1b"
                             "A"}) {
        Tu t;
        t.take(mode);
        // What Alt-F2, F8, typed text and F7 send.
        t.take(
            "\x1b"
            "A\x01W1AW\r\n\r\nW1AW DE K1XYZ JIM in BOSTON\x02HELLO \x04");
        t.speak(1);
        EXPECT_FALSE(t.tu.keyed);
        for (float v : t.audio) ASSERT_EQ(v, 0.0f) << "the call's text went out";
        EXPECT_EQ(t.tu.mode, TuMode::kAmtor);
        EXPECT_EQ(t.to_host, "\r\nAN ARQ CALL NEEDS A SELCAL OF FOUR LETTERS\r\n");
        // 04 ended the call: what follows is the operator's again.
        t.take(
            "\x02"
            "TEST\x04");
        for (int i = 0; i < 200 && t.tu.keyed; ++i) t.speak(0.1);
        EXPECT_NE(t.to_host.find("TEST"), std::string::npos);
    }
}

TEST(SoftTu, ASelcalNotOfFourLettersIsKeptAndSaidSo) {
    struct Case {
        const char* selcal;
        bool said;
    };
    for (Case c : {Case{"WXYZ", false}, Case{"", true}, Case{"WXY", true}, Case{"WXYZA", true},
                   Case{"W1YZ", true}}) {
        Tu t;
        t.take(std::string("\x1bI") + c.selcal + "\r\n");
        EXPECT_EQ(t.tu.selcal, c.selcal);
        EXPECT_EQ(t.to_host, c.said ? "\r\nAMTOR NEEDS A SELCAL OF FOUR LETTERS\r\n" : "")
            << c.selcal;
        EXPECT_EQ(t.tu.mode, TuMode::kRtty);
    }
}

TEST(SoftTu, SpeedCommandsSetTheModems) {
    Tu t;
    t.take(
        "\x1b"
        "B75R\x1bS35C\x1bIWXYZ\r\n");
    EXPECT_EQ(t.tu.rtty_centibaud, 7500);
    EXPECT_EQ(t.tu.cw_wpm, 35);
    EXPECT_EQ(t.tu.selcal, "WXYZ");
    // The fields alone would not show that the modem uses the new speed, so text is also sent and
    // read by a receiver set to 75 baud.
    t.take(
        "\x02"
        "TEST\x04");
    for (int i = 0; i < 100 && t.tu.keyed; ++i) t.speak(0.1);
    EXPECT_EQ(receive("rtty75", t.audio, kRate), "TEST");
}

TEST(SoftTu, LettersShiftReadsAFigureAsALetter) {
    Tu t;
    // FIGS then E: "3"; after 7F the same code reads "E".
    FskTx tx;
    tx.p = fsk_rtty(kRate, 45.45);
    std::vector<float> audio;
    fsk_tx_idle(tx, 10, audio);
    fsk_tx_frame(tx, kBaudotFigures, audio);
    fsk_tx_frame(tx, 0x01, audio);
    fsk_tx_idle(tx, 10, audio);
    softtu_hear(t.tu, audio.data(), audio.size(), t.to_host);
    t.take("\x7f");
    audio.clear();
    // No shift code precedes this frame, so only the 7F can turn the figure 3 into E.
    fsk_tx_frame(tx, 0x01, audio);
    fsk_tx_idle(tx, 20, audio);
    softtu_hear(t.tu, audio.data(), audio.size(), t.to_host);
    EXPECT_EQ(t.to_host, "3E");
}

// Each mode change builds the receivers anew; liquid-dsp leaves a little of
// every resampler it designs, so a station that changes mode all day must not
// design new ones each time. The heap in use after forty more rounds of changes is
// what it was after the first forty.
TEST(SoftTu, ModeChangesLeaveTheHeapAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no mallinfo figures";
#else
    Tu t;
    const std::string round =
        "\x1b"
        "C"
        "\x1b"
        "D"
        "\x1b"
        "A"
        "\x1b"
        "R";
    t.to_host.reserve(1 << 16);  // what the TU says of the changes is not the heap measured
    auto rounds = [&](int n) {
        for (int i = 0; i < n; ++i) t.take(round);
        return mallinfo2().uordblks;
    };
    const size_t settled = rounds(40);  // what the changes keep for the next ones is there now
    const size_t after = rounds(40);
    EXPECT_LT(after, settled + 2048) << "the heap grew by " << after - settled << " bytes";
#endif
}

}  // namespace
