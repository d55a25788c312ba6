// Two ARQ stations on the AMTOR modem, joined sample by sample through the
// channel in simulated time.
#include <gtest/gtest.h>

#include "arq_link_support.h"
#include "signal_support.h"

namespace {

constexpr double kRate = 8000;

struct Pair {
    ArqPair p;
    Pair(const ChannelSettings& a, const ChannelSettings& b) { arq_pair_init(p, kRate, a, b); }
    ~Pair() { arq_pair_free(p); }
};

[[maybe_unused]] std::string text_of(size_t n, unsigned seed) {
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-/()'=:";
    std::mt19937 rng(seed);
    std::string t;
    for (size_t i = 0; i < n; ++i) t += chars[rng() % chars.size()];
    return t;
}

TEST(ArqModem, CallAnswerAndTextThroughTheModem) {
    struct Case {
        double delay_ms;
        double offset_hz;
        double ppm;
        const Fading* fading;
    };
    // 48 ms each way is about the most the cycle leaves: the answer to a
    // block must be in before the master keys its next one (450 ms less the
    // 210 ms block, the 50 ms gap, the 70 ms answer and the 20 ms PTT lead).
    for (Case c : {Case{0, 0, 0, nullptr}, Case{10, 0, 0, nullptr}, Case{20, 20, 100, nullptr},
                   Case{15, -20, -100, nullptr}, Case{10, 0, 0, &kFadingModerate},
                   Case{48, 0, 0, nullptr}, Case{48, 20, 100, nullptr}}) {
        SCOPED_TRACE(testing::Message() << c.delay_ms << " ms " << c.offset_hz << " Hz " << c.ppm
                                        << (c.fading != nullptr ? " fading" : ""));
        ChannelSettings a{c.delay_ms, 10, c.offset_hz, c.ppm, 1, c.fading};
        ChannelSettings b{c.delay_ms, 10, c.offset_hz, 0, 2, c.fading};
        Pair x(a, b);
        std::string text = "CQ DE AAAA 73 1234 ";
        arq_station_send(x.p.st[0], text);
        arq_pair_call(x.p, 0);
        ASSERT_TRUE(
            arq_pair_run_until(x.p, 30, [&] { return x.p.confirmed[0].size() >= text.size(); }))
            << "received: " << x.p.received[1];
        EXPECT_EQ(x.p.received[1], text);
        EXPECT_EQ(x.p.confirmed[0], text);
        EXPECT_EQ(arq_pair_count(x.p, 0, ArqEvent::kLinked), 1);
        EXPECT_EQ(arq_pair_count(x.p, 1, ArqEvent::kLinked), 1);
    }
}

}  // namespace

namespace {

TEST(ArqModem, AThousandCharactersEachWayWithChangeoversBothWaysAtHighSnr) {
    ChannelSettings a{10, 10, 0, 50, 3};
    ChannelSettings b{10, 10, 0, 0, 4};
    Pair x(a, b);
    std::string ta, tb;
    for (int turn = 0; turn < 4; ++turn) {
        ta += text_of(250, 10 + turn) + "+?";
        tb += text_of(250, 20 + turn) + "+?";
    }
    arq_station_send(x.p.st[0], ta);
    arq_station_send(x.p.st[1], tb);
    arq_pair_call(x.p, 0);
    ASSERT_TRUE(arq_pair_run_until(
        x.p, 600,
        [&] { return x.p.received[0].size() >= tb.size() && x.p.received[1].size() >= ta.size(); }))
        << x.p.received[1].size() << " " << x.p.received[0].size();
    EXPECT_EQ(x.p.received[1], ta);
    EXPECT_EQ(x.p.received[0], tb);
    EXPECT_EQ(arq_pair_count(x.p, 0, ArqEvent::kLost), 0);
}

}  // namespace

namespace {

ChannelSettings clean(uint32_t seed) {
    return ChannelSettings{10, 10, 0, 0, seed};
}

// The master decides each burst at the last moment, so that it hears the
// answer to its last one to the end; its transmitter is keyed ahead on the
// cycle alone. Both stations' keys go up the PTT lead ahead of every burst
// and down at its end, never without one, the call, the traffic and the end
// alike, at the longest delay and at none.
TEST(ArqModem, TheKeyLeadsEveryBurstByThePttLeadAndGoesWithIt) {
    for (double delay : {0.0, 48.0}) {
        SCOPED_TRACE(delay);
        Pair x(ChannelSettings{delay, 10, 0, 0, 5}, ChannelSettings{delay, 10, 0, 0, 6});
        std::string text = "RYRYRY 73";
        arq_station_send(x.p.st[0], text);
        arq_pair_call(x.p, 0);
        ASSERT_TRUE(arq_pair_run_until(x.p, 30, [&] { return x.p.confirmed[0] == text; }));
        arq_end(x.p.st[0].link);
        ASSERT_TRUE(arq_pair_run_until(
            x.p, 30, [&] { return arq_pair_count(x.p, 1, ArqEvent::kEnded) > 0; }));
        arq_pair_run(x.p, 1);
        for (int i = 0; i < 2; ++i) {
            const ArqTiming& t = x.p.st[i].link.t;
            const auto& runs = x.p.keyed[i];
            ASSERT_EQ(runs.size(), x.p.sent[i].size()) << "station " << i;
            for (size_t k = 0; k < runs.size(); ++k) {
                const ArqTx& b = x.p.sent[i][k];
                EXPECT_EQ(runs[k].first, b.at - t.ptt_lead) << "station " << i << " burst " << k;
                EXPECT_EQ(runs[k].second, b.at + b.n * t.word) << "station " << i << " burst " << k;
            }
        }
    }
}

TEST(ArqModem, ACallToAnotherSelcalOrToNobodyIsGivenUpAfter128Cycles) {
    for (bool nobody : {false, true}) {
        SCOPED_TRACE(nobody);
        Pair x(clean(1), clean(2));
        arq_station_send(x.p.st[0], "CQ CQ");
        if (nobody) {
            arq_pair_blackout(x.p, 0, 1000);
            arq_pair_call(x.p, 0);
        } else {
            const uint8_t other[4] = {0x72, 0x72, 0x72, 0x47};  // BBBA
            arq_call(x.p.st[0].link, other, "BBBA", x.p.st[0].link.t.ptt_lead);
        }
        ASSERT_TRUE(arq_pair_run_until(
            x.p, 70, [&] { return arq_pair_count(x.p, 0, ArqEvent::kNoAnswer) > 0; }));
        EXPECT_NEAR(x.p.seconds, 128 * 0.45, 1);
        EXPECT_TRUE(x.p.sent[1].empty());
        EXPECT_TRUE(x.p.events[1].empty());
        EXPECT_EQ(x.p.st[0].link.state, ArqState::kStandby);
    }
}

TEST(ArqModem, ALostBlockCostsOneRepeatAndALostControlSignalOneRq) {
    for (int from : {0, 1}) {
        SCOPED_TRACE(from == 0 ? "block" : "control signal");
        Pair x(clean(3), clean(4));
        std::string text = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789";
        arq_station_send(x.p.st[0], text);
        // A's bursts: the call blocks until B answers, then traffic; B's:
        // CS1 for the call, then one a block. The fifth after the link goes.
        int link_burst = -1;
        x.p.lose = [&](int who, int index, const ArqTx&) {
            if (link_burst < 0 && x.p.st[0].link.state == ArqState::kLinked) link_burst = index;
            return who == from && link_burst >= 0 && index == link_burst + 5;
        };
        arq_pair_call(x.p, 0);
        ASSERT_TRUE(
            arq_pair_run_until(x.p, 40, [&] { return x.p.confirmed[0].size() >= text.size(); }));
        EXPECT_EQ(x.p.received[1], text);
        EXPECT_EQ(x.p.confirmed[0], text);
        const std::vector<ArqTx>& a = x.p.sent[0];
        int repeats = 0, rqs = arq_pair_sent(x.p, 0, {kAmtorRq, kAmtorRq, kAmtorRq});
        for (size_t k = 1; k < a.size(); ++k) {
            bool same = a[k].words[0] == a[k - 1].words[0] && a[k].words[1] == a[k - 1].words[1] &&
                        a[k].words[2] == a[k - 1].words[2] && a[k].words[0] != kAmtorBeta;
            repeats += same && a[k].words[2] != kAmtorRq && a[k].words[0] != kAmtorRq;
        }
        EXPECT_EQ(repeats, from == 0 ? 1 : 0);
        EXPECT_EQ(rqs, from == 0 ? 0 : 1);
    }
}

TEST(ArqModem, Cs3AndPlusQuestionHandOverAndTheEndReturnsBothToStandby) {
    Pair x(clean(5), clean(6));
    arq_station_send(x.p.st[0], "FIRST FROM A+?");
    arq_station_send(x.p.st[1], "REPLY FROM B ");
    arq_pair_call(x.p, 0);
    ASSERT_TRUE(arq_pair_run_until(x.p, 30, [&] { return x.p.received[0] == "REPLY FROM B "; }));
    arq_station_send(x.p.st[0], "AGAIN A ");
    arq_over(x.p.st[0].link);  // the master, IRS now, asks for the turn: CS3
    ASSERT_TRUE(
        arq_pair_run_until(x.p, 30, [&] { return x.p.confirmed[0] == "FIRST FROM A+?AGAIN A "; }));
    arq_end(x.p.st[0].link);
    ASSERT_TRUE(arq_pair_run_until(x.p, 20, [&] {
        return arq_pair_count(x.p, 0, ArqEvent::kEnded) > 0 &&
               arq_pair_count(x.p, 1, ArqEvent::kEnded) > 0;
    }));
    EXPECT_EQ(x.p.received[1], "FIRST FROM A+?AGAIN A ");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(arq_pair_count(x.p, i, ArqEvent::kOver), 2);
        EXPECT_EQ(x.p.st[i].link.state, ArqState::kStandby);
    }
}

TEST(ArqModem, ThirtyTwoSilentCyclesRephaseAndTheTextGoesOnWhole) {
    Pair x(clean(7), clean(8));
    std::string text;
    for (int k = 0; k < 12; ++k) text += "LINE " + std::to_string(k) + " OF THE TEXT ";
    arq_station_send(x.p.st[0], text);
    arq_pair_call(x.p, 0);
    ASSERT_TRUE(arq_pair_run_until(x.p, 20, [&] { return x.p.received[1].size() > 20; }));
    arq_pair_blackout(x.p, x.p.seconds, x.p.seconds + 40 * 0.45);
    arq_pair_run(x.p, 34 * 0.45);
    EXPECT_EQ(x.p.st[0].link.state, ArqState::kRephasing);
    ASSERT_TRUE(
        arq_pair_run_until(x.p, 120, [&] { return x.p.received[1].size() >= text.size(); }));
    EXPECT_EQ(x.p.received[1], text);
    EXPECT_EQ(arq_pair_count(x.p, 0, ArqEvent::kLost), 0);
    EXPECT_EQ(arq_pair_count(x.p, 1, ArqEvent::kLost), 0);
}

// At -8 dB in 2500 Hz most blocks and many control signals come mutilated;
// their repeats are added up, so that the text still gets through, whole and
// in order, at about a quarter of the clean rate.
TEST(ArqModem, RepeatsAddUpSoThatAWeakLinkStillCarriesTheText) {
    ChannelSettings a{10, -8, 0, 0, 11}, b{10, -8, 0, 0, 12};
    Pair x(a, b);
    std::string text = text_of(400, 5);
    arq_station_send(x.p.st[0], text);
    arq_pair_call(x.p, 0);
    ASSERT_TRUE(arq_pair_run_until(x.p, 60, [&] { return x.p.received[1].size() > 0; }));
    arq_pair_run(x.p, 60);
    const std::string& got = x.p.received[1];
    EXPECT_GE(got.size(), 90u);
    // A word mutilated in two balanced units reads as another valid word:
    // such errors stay rare (the hard-decision anchor at -8 dB is 6 %).
    EXPECT_LE(edit_distance(got, text.substr(0, got.size())), got.size() / 50) << got;
}

// At -4 dB most bursts come clear: the link then takes words on a lower
// margin and repeats less, above 370 characters a minute (the hard-decision
// block-level figure is 364), every character right.
TEST(ArqModem, AClearLinkRepeatsLittle) {
    ChannelSettings a{10, -4, 0, 0, 13}, b{10, -4, 0, 0, 14};
    Pair x(a, b);
    std::string text = text_of(600, 6);
    for (char& c : text)
        if (c < 'A' || c > 'Z') c = ' ';  // letters and spaces: no shifts in the way
    arq_station_send(x.p.st[0], text);
    arq_pair_call(x.p, 0);
    ASSERT_TRUE(arq_pair_run_until(x.p, 30, [&] { return x.p.received[1].size() > 0; }));
    size_t before = x.p.received[1].size();
    arq_pair_run(x.p, 60);
    const std::string& got = x.p.received[1];
    EXPECT_GE(got.size() - before, 370u);
    EXPECT_EQ(got, text.substr(0, got.size()));
}

}  // namespace
