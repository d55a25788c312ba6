// Listening to AMTOR ARQ traffic between two other stations: a contact made
// by the test support's two ARQ stations (call, traffic with blocks lost on
// the way and repeated, a changeover, traffic back, the end), and blocks
// whose control signal was not heard, printed once per block.
#include <gtest/gtest.h>

#include <random>

#include "arq_link_support.h"
#include "signal_support.h"

namespace {

constexpr double kRate = 8000;

std::string listen(const std::vector<float>& audio) {
    return receive("listen", audio, kRate);
}

bool linked(const ArqPair& p) {
    return arq_pair_count(p, 0, ArqEvent::kLinked) > 0 &&
           arq_pair_count(p, 1, ArqEvent::kLinked) > 0;
}

TEST(AmtorListen, AContactIsPrintedOncePerBlock) {
    ArqPair p;
    p.listener = true;
    ChannelSettings ch;
    arq_pair_init(p, kRate, ch, ch);
    // Every sixth block of the caller never reaches the other station (the
    // listener hears it, and then its repeat); every eleventh control signal
    // of either never reaches the other (the block before it is then asked
    // for with RQ RQ RQ).
    p.lose = [](int from, int index, const ArqTx& tx) {
        return (tx.n == 3 && from == 0 && index % 6 == 5) || (tx.n == 1 && index % 11 == 7);
    };
    arq_pair_call(p, 0);
    ASSERT_TRUE(arq_pair_run_until(p, 20, [&] { return linked(p); }));
    const std::string there = "CQ DE AAAA 73, RST 599 (QSL?) THE QUICK BROWN FOX 1234567890\r\n";
    const std::string back = "R R DE BBBB, ALL OK 599 599 73\r\n";
    arq_station_send(p.st[0], there + "+?");
    ASSERT_TRUE(arq_pair_run_until(p, 120, [&] {
        return p.received[1].find("+?") != std::string::npos;
    })) << p.received[1];
    arq_pair_run(p, 3);
    arq_station_send(p.st[1], back);
    ASSERT_TRUE(arq_pair_run_until(p, 120, [&] { return p.received[0] == back; })) << p.received[0];
    arq_pair_run(p, 2);
    std::vector<float> audio = p.heard_by_listener;
    arq_pair_free(p);
    EXPECT_EQ(listen(audio), there + "+?" + back);
}

struct Cycle {
    const char* block;  // three characters (letters: no shifts)
    uint8_t cs;         // the control signal after it, 0 for none heard
};

// Blocks every 450 ms and control signals 50 ms after each, from two
// transmitters whose unit clocks are not aligned.
std::vector<float> cycles(const std::vector<Cycle>& list) {
    FskTx iss, irs;
    iss.p = irs.p = fsk_amtor(kRate);
    std::vector<float> audio(static_cast<size_t>(0.5 * kRate), 0.0f);
    AmtorTx code;
    for (const Cycle& c : list) {
        size_t start = audio.size();
        std::vector<uint8_t> words;
        for (const char* ch = c.block; *ch; ++ch)
            amtor_encode(code, static_cast<uint8_t>(*ch), words);
        words.erase(words.begin(), words.end() - 3);  // the letters shift of the first is known
        for (uint8_t w : words) amtor_tx_word(iss, false, w, audio);
        audio.resize(audio.size() + static_cast<size_t>(0.053 * kRate), 0.0f);
        if (c.cs != 0) amtor_tx_word(irs, false, c.cs, audio);
        audio.resize(start + static_cast<size_t>(0.45 * kRate), 0.0f);
    }
    audio.resize(audio.size() + static_cast<size_t>(kRate), 0.0f);
    return audio;
}

TEST(AmtorListen, RepeatsAreLeftOutByControlSignalOrByContent) {
    std::vector<float> audio = cycles({
        {"ABC", kAmtorCs2},
        {"DEF", kAmtorCs1},  // taken: the control signal changed
        {"GHI", kAmtorCs1},  // not taken: asked for again
        {"GHI", kAmtorCs2},  // the repeat, taken
        {"JKL", 0},          // no control signal heard: new content
        {"JKL", 0},          // the same again: a repeat
        {"MNO", kAmtorCs1},  // heard again, the one before unknown: new content
        {"MNO", kAmtorCs1},  // unchanged: not taken
        {"PQR", kAmtorCs2},
    });
    EXPECT_EQ(listen(audio), "ABCDEFGHIJKLMNOPQR");
}

TEST(AmtorListen, NothingFromNoise) {
    std::mt19937 rng(4);
    std::vector<float> noise(static_cast<size_t>(20 * kRate), 0.0f);
    add_noise(noise, kRate, 10, 100, rng);
    EXPECT_LE(listen(noise).size(), 3u);
}

}  // namespace
