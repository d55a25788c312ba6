// The AMTOR modem: words through the modulator and the demodulator come back
// unit for unit with either polarity, at the card's rates, from a sender
// whose clock is off (fldigi's is 0.23 % fast) or whose tones are off, and
// the soft values say how sure each unit is.
#include <gtest/gtest.h>

#include <random>

#include "signal_support.h"

namespace {

std::vector<uint8_t> random_words(size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, kAmtorWords - 1);
    std::vector<uint8_t> w;
    for (size_t i = 0; i < n; ++i) w.push_back(kAmtorWord[pick(rng)]);
    return w;
}

std::vector<float> modulate(const std::vector<uint8_t>& words, double rate, bool b_high,
                            double baud = 100) {
    FskTx tx;
    tx.p = fsk_amtor(rate);
    tx.p.baud = baud;
    std::vector<float> audio;
    fsk_tx_tone(tx, true, 20, audio);
    for (uint8_t w : words) amtor_tx_word(tx, b_high, w, audio);
    fsk_tx_tone(tx, true, 20, audio);
    return audio;
}

std::vector<AmtorUnit> demodulate(const std::vector<float>& audio, double rate, bool b_high) {
    AmtorDemod* d = amtor_demod_create(rate, b_high);
    std::vector<AmtorUnit> units;
    amtor_demod_process(d, audio.data(), audio.size(), units);
    amtor_demod_destroy(d);
    return units;
}

uint8_t hard_word(const std::vector<AmtorUnit>& units, size_t at) {
    float soft[7];
    for (int k = 0; k < 7; ++k) soft[k] = units[at + static_cast<size_t>(k)].soft;
    return amtor_soft_word(soft).hard;
}

// The words in the units, framed where most of them are the words sent.
std::vector<uint8_t> frame(const std::vector<AmtorUnit>& units, const std::vector<uint8_t>& sent) {
    size_t best_at = 0, best_hits = 0;
    for (size_t at = 0; at + 7 * sent.size() <= units.size(); ++at) {
        size_t hits = 0;
        for (size_t i = 0; i < sent.size(); ++i)
            if (hard_word(units, at + 7 * i) == sent[i]) ++hits;
        if (hits > best_hits) {
            best_hits = hits;
            best_at = at;
        }
    }
    std::vector<uint8_t> words;
    for (size_t i = 0; i < sent.size() && best_at + 7 * i + 7 <= units.size(); ++i)
        words.push_back(hard_word(units, best_at + 7 * i));
    return words;
}

size_t word_errors(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t e = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) e += a[i] != b[i];
    return e;
}

struct Case {
    double rate;
    bool b_high;
    double baud;
    double offset_hz;
    double ebn0_db;  // 0: no noise
    size_t errors;   // at most, of 300 words
};

class AmtorModem : public testing::TestWithParam<Case> {};

TEST_P(AmtorModem, WordsComeBack) {
    const Case& c = GetParam();
    std::mt19937 rng(7);
    std::vector<uint8_t> sent = random_words(300, rng);
    std::vector<float> audio = modulate(sent, c.rate, c.b_high, c.baud);
    if (c.offset_hz != 0) audio = shift_frequency(audio, c.rate, c.offset_hz);
    if (c.ebn0_db != 0) add_noise(audio, c.rate, c.ebn0_db, 100, rng);
    std::vector<uint8_t> got = frame(demodulate(audio, c.rate, c.b_high), sent);
    EXPECT_LE(word_errors(got, sent), c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    SoftTu, AmtorModem,
    testing::Values(Case{48000, false, 100, 0, 0, 0}, Case{48000, true, 100, 0, 0, 0},
                    Case{8000, false, 100, 0, 0, 0}, Case{44100, true, 100.23, 0, 0, 0},
                    Case{8000, false, 99.5, 0, 0, 0}, Case{8000, false, 100, 30, 0, 0},
                    Case{8000, true, 100.23, -30, 0, 0},
                    // 7 dB: p = 1/2 exp(-2.5) = 0.04 a unit; a word 0.25.
                    Case{8000, false, 100, 0, 7, 110}));

TEST(AmtorModem, TheOtherPolarityTurnsEveryUnit) {
    std::mt19937 rng(3);
    std::vector<uint8_t> sent = random_words(50, rng);
    std::vector<uint8_t> inverted;
    for (uint8_t w : sent) inverted.push_back(amtor_invert(w));
    std::vector<float> audio = modulate(sent, 8000, false);
    EXPECT_EQ(frame(demodulate(audio, 8000, true), inverted), inverted);
}

TEST(AmtorModem, SoftValuesAreNearOneWhenCleanAndSmallInAFade) {
    std::mt19937 rng(5);
    std::vector<uint8_t> sent = random_words(100, rng);
    std::vector<float> audio = modulate(sent, 8000, false);
    // The middle fifth 20 dB down.
    for (size_t i = audio.size() * 2 / 5; i < audio.size() * 3 / 5; ++i) audio[i] *= 0.1f;
    std::vector<AmtorUnit> units = demodulate(audio, 8000, false);
    ASSERT_GT(units.size(), 700u);
    double end = units.back().end_s;
    float strong = 0, faded = 0;
    int ns = 0, nf = 0;
    for (const AmtorUnit& u : units) {
        double t = u.end_s / end;
        if (t > 0.25 && t < 0.35) strong += std::fabs(u.soft), ++ns;
        if (t > 0.45 && t < 0.55) faded += std::fabs(u.soft), ++nf;
    }
    EXPECT_NEAR(strong / static_cast<float>(ns), 1.0f, 0.25f);
    EXPECT_LT(faded / static_cast<float>(nf), 0.1f * strong / static_cast<float>(ns));
}

TEST(AmtorModem, SoftWordPicksTheNearestValidWord) {
    float clean[7], one_off[7];
    for (int k = 0; k < 7; ++k) clean[k] = ((0x47 >> k) & 1) ? 1.0f : -1.0f;
    AmtorSoftWord w = amtor_soft_word(clean);
    EXPECT_EQ(w.hard, 0x47);
    EXPECT_EQ(w.best, 0x47);
    EXPECT_NEAR(w.margin, 4.0f / 7, 1e-6);
    // One unit turned, but weakly: the hard word is mutilated, the best is right.
    std::copy(clean, clean + 7, one_off);
    one_off[0] = -0.2f;
    w = amtor_soft_word(one_off);
    EXPECT_FALSE(amtor_valid(w.hard));
    EXPECT_EQ(w.best, 0x47);
    EXPECT_GT(w.margin, 0.0f);
}

TEST(AmtorModem, SoftPickChoosesWithinTheGivenSet) {
    const uint8_t cs[] = {kAmtorCs1, kAmtorCs2, kAmtorCs3};
    struct Case {
        uint8_t sent;
        int turned;  // units turned, weakly, from the first
        uint8_t best;
        float margin;
    };
    // A clean control signal leads the other two by four units (8 of 7 in
    // margin); each weakly turned unit takes 1.3 off the lead over the other
    // two (all three lie four units apart) and 0.7 off the magnitudes.
    const Case cases[] = {{kAmtorCs1, 0, kAmtorCs1, 8.0f / 7},
                          {kAmtorCs2, 1, kAmtorCs2, (8 - 1.3f * 2) / 6.3f},
                          {kAmtorCs3, 2, kAmtorCs3, (8 - 2.6f * 2) / 5.6f}};
    for (const Case& c : cases) {
        float soft[7];
        for (int k = 0; k < 7; ++k) soft[k] = ((c.sent >> k) & 1) ? 1.0f : -1.0f;
        for (int k = 0; k < c.turned; ++k) soft[k] *= -0.3f;
        AmtorSoftWord w = amtor_soft_pick(soft, cs, 3);
        EXPECT_EQ(w.best, c.best) << int{c.sent};
        EXPECT_NEAR(w.margin, c.margin, 1e-5f) << int{c.sent};
        // Among all 35 words the same units stand closer to another word.
        if (c.turned > 0) {
            EXPECT_LT(amtor_soft_word(soft).margin, w.margin) << int{c.sent};
        }
    }
}

}  // namespace
