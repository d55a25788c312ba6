// The CW receiver on the air as it is: the level stepping by -40 to +40 dB
// in mid-stream (and back), the fading channels, and senders that space
// their letters wider than their elements (Farnsworth timing).
#include <gtest/gtest.h>

#include "signal_support.h"
#include "support/channel.h"

namespace {

constexpr double kRate = 8000;
constexpr double kTonePower = 0.125;  // the keyer's tone, amplitude 0.5

struct Keyed {
    std::vector<float> audio;
    std::vector<size_t> starts;  // where each character's keying begins
};

// `text` from the TU's keyer, a little silence before and after; with
// `spacing_wpm`, its letters and words spaced as at that speed.
Keyed key_text(const std::string& text, double wpm, double spacing_wpm = 0) {
    Keyed k;
    CwTx tx{.rate = kRate, .wpm = wpm, .spacing_wpm = spacing_wpm};
    k.audio.assign(static_cast<size_t>(0.3 * kRate), 0.0f);
    for (char c : text) {
        k.starts.push_back(k.audio.size());
        cw_tx_char(tx, static_cast<uint8_t>(c), k.audio);
    }
    k.audio.resize(k.audio.size() + static_cast<size_t>(0.3 * kRate), 0.0f);
    return k;
}

std::string hear(const std::vector<float>& audio, double wpm) {
    CwRx* rx = cw_rx_create(kRate, wpm);
    std::string text;
    cw_rx_process(rx, audio.data(), audio.size(), text);
    std::vector<float> tail(static_cast<size_t>(kRate), 0.0f);
    cw_rx_process(rx, tail.data(), tail.size(), text);
    cw_rx_destroy(rx);
    return text;
}

struct Step {
    double db;
    double back_s;  // > 0: the level comes back to the first this long after
    double wpm;
};

class CwLevelStep : public testing::TestWithParam<Step> {};

// The pieces of `text` that must come through when the level changes at
// each of `times` (seconds): all but the character keyed at a change and the
// one after it.
std::vector<std::string> kept_pieces(const std::string& text, const Keyed& k,
                                     const std::vector<double>& times) {
    std::vector<bool> spared(text.size(), false);
    for (double t : times) {
        size_t i = 0;
        while (i + 1 < k.starts.size() && static_cast<double>(k.starts[i + 1]) <= t * kRate) ++i;
        for (size_t j = i; j < std::min(i + 2, text.size()); ++j) spared[j] = true;
    }
    std::vector<std::string> pieces{""};
    for (size_t i = 0; i < text.size(); ++i) {
        if (!spared[i])
            pieces.back().push_back(text[i]);
        else if (!pieces.back().empty())
            pieces.emplace_back();
    }
    return pieces;
}

// The level changes in the middle of a dash (and, in some cases, changes
// back a while later); the character keyed at a change and the next may be
// lost or wrong, nothing else.
TEST_P(CwLevelStep, NothingIsLostAfterTheFirstCharacterFollowingTheStep) {
    const Step& s = GetParam();
    const std::string text = "CQ DE W1XYZ = OK TEST 599 BK";
    Keyed k = key_text(text, s.wpm);
    // The dash of the D of DE.
    double step_s = (static_cast<double>(k.starts[3]) + 1.5 * 1.2 / s.wpm * kRate) / kRate;
    std::vector<LevelStep> steps{{0, 0}, {step_s, s.db}};
    std::vector<double> times{step_s};
    if (s.back_s > 0) {
        steps.push_back({step_s + s.back_s, 0});
        times.push_back(step_s + s.back_s);
    }
    channel_level_steps(k.audio, kRate, steps);
    // The noise is 50 dB below the first level in 500 Hz: 10 dB below the
    // lowest.
    channel_awgn(k.audio, kRate, kTonePower, 50, 500, 4);
    std::string heard = hear(k.audio, s.wpm);
    std::vector<std::string> pieces = kept_pieces(text + " ", k, times);
    EXPECT_TRUE(heard.starts_with(pieces.front())) << s.db << " dB: " << heard;
    EXPECT_TRUE(heard.ends_with(pieces.back())) << s.db << " dB: " << heard;
    size_t from = 0;
    for (const std::string& piece : pieces) {
        size_t found = heard.find(piece, from);
        EXPECT_NE(found, std::string::npos) << s.db << " dB, '" << piece << "': " << heard;
        if (found != std::string::npos) from = found + piece.size();
    }
}

INSTANTIATE_TEST_SUITE_P(SoftTu, CwLevelStep,
                         testing::Values(Step{-40, 0, 20}, Step{-20, 0, 20}, Step{-6, 0, 20},
                                         Step{-4, 0, 20}, Step{6, 0, 20}, Step{20, 0, 20},
                                         Step{40, 0, 20}, Step{-40, 0, 12}, Step{-20, 0, 30},
                                         Step{6, 1, 20}, Step{20, 1.5, 25}, Step{-20, 1, 20}),
                         [](const testing::TestParamInfo<Step>& i) {
                             const Step& s = i.param;
                             std::string n = (s.db < 0 ? "down" : "up") +
                                             std::to_string(static_cast<int>(std::abs(s.db))) +
                                             "dB_" + std::to_string(static_cast<int>(s.wpm)) +
                                             "wpm";
                             return s.back_s > 0 ? n + "_and_back" : n;
                         });

struct Dip {
    double wpm;
    double ms;  // how long the level drops in the middle of every dash
};

class CwDip : public testing::TestWithParam<Dip> {};

// A fade or a burst of noise that takes the tone away for less than half a
// dot in the middle of a dash: the dash is read whole, its letter not split
// in two (Z as TD) nor its dash read as two dots.
TEST_P(CwDip, AShortDipInsideADashDoesNotEndIt) {
    const Dip& d = GetParam();
    const std::string text = "ZQ OK TGJ MYC";
    Keyed k = key_text(text, d.wpm);
    double dot = 1.2 / d.wpm;
    std::vector<LevelStep> steps{{0, 0}};
    for (size_t i = 0; i < text.size(); ++i) {
        double t = static_cast<double>(k.starts[i]) / kRate;
        for (const char* e = cw_pattern(static_cast<uint8_t>(text[i])); *e != 0; ++e) {
            double on = *e == '-' ? 3 * dot : dot;
            if (*e == '-') {
                steps.push_back({t + on / 2 - d.ms / 2000, -30});
                steps.push_back({t + on / 2 + d.ms / 2000, 0});
            }
            t += on + dot;
        }
    }
    channel_level_steps(k.audio, kRate, steps);
    channel_awgn(k.audio, kRate, kTonePower, 20, 500, 7);
    EXPECT_EQ(hear(k.audio, d.wpm), text + " ") << d.wpm << " WPM, " << d.ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(SoftTu, CwDip,
                         testing::Values(Dip{30, 22}, Dip{30, 26}, Dip{20, 22}, Dip{12, 26}),
                         [](const testing::TestParamInfo<Dip>& i) {
                             return std::to_string(static_cast<int>(i.param.wpm)) + "wpm_" +
                                    std::to_string(static_cast<int>(i.param.ms)) + "ms";
                         });

struct Fade {
    const Fading* fading;
    double db;        // SNR in 500 Hz
    double most_cer;  // characters lost or wrong over those sent, at most
};

class CwFading : public testing::TestWithParam<Fade> {};

// Through a fading channel the marks' level changes within a dash and from
// one letter to the next; a clear signal is read through all but the deep
// fades.
TEST_P(CwFading, AClearSignalIsReadThroughTheFades) {
    const Fade& f = GetParam();
    const std::string text =
        "VVV CQ CQ DE W1XYZ W1XYZ THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890 "
        "PARIS PARIS ALPHA BRAVO CHARLIE DELTA ECHO FOXTROT GOLF HOTEL PSE K";
    Keyed k = key_text(text, 20);
    std::vector<float> audio = channel_fade(k.audio, kRate, *f.fading, 12);
    channel_awgn(audio, kRate, kTonePower, f.db, 500, 13);
    std::string heard = hear(audio, 20);
    double cer = static_cast<double>(edit_distance(text + " ", heard)) / text.size();
    EXPECT_LE(cer, f.most_cer) << f.fading->name << " at " << f.db << " dB, CER " << cer << ": "
                               << heard;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, CwFading,
                         testing::Values(Fade{&kFadingPoor, 30, 0.3}, Fade{&kFadingFlat, 30, 0.2},
                                         Fade{&kFadingModerate, 30, 0.15},
                                         Fade{&kFadingGood, 20, 0.05}));

struct Farnsworth {
    double wpm, spacing_wpm;
};

// PARIS and its word gap take a minute over the overall speed: the spacing
// speed where it is lower, else the element speed.
TEST(CwKeyer, ParisTakesItsTimeAtTheSpacingSpeed) {
    for (Farnsworth f : {Farnsworth{20, 10}, Farnsworth{18, 5}, Farnsworth{30, 12},
                         Farnsworth{20, 0}, Farnsworth{15, 25}}) {
        CwTx tx{.rate = kRate, .wpm = f.wpm, .spacing_wpm = f.spacing_wpm};
        std::vector<float> audio;
        for (char c : std::string("PARIS PARIS ")) cw_tx_char(tx, static_cast<uint8_t>(c), audio);
        double overall = f.spacing_wpm > 0 ? std::min(f.wpm, f.spacing_wpm) : f.wpm;
        EXPECT_NEAR(static_cast<double>(audio.size()) / kRate, 2 * 60 / overall, 0.001)
            << f.wpm << "/" << f.spacing_wpm;
    }
}

class CwFarnsworth : public testing::TestWithParam<Farnsworth> {};

// Letters at one speed spaced as at a lower one: once the receiver has seen
// the sender's gaps (the first word), words are told from letters by them.
TEST_P(CwFarnsworth, LettersSpacedWiderThanTheirElementsAreOneWord) {
    const Farnsworth& f = GetParam();
    const std::string opening = "VVV ";
    const std::string text = "CQ CQ DE W1XYZ W1XYZ PSE K";
    Keyed k = key_text(opening + text, f.wpm, f.spacing_wpm);
    channel_awgn(k.audio, kRate, kTonePower, 12, 500, 6);
    std::string heard = hear(k.audio, f.wpm);
    EXPECT_TRUE(heard.ends_with(text + " ")) << f.wpm << "/" << f.spacing_wpm << ": " << heard;
}

INSTANTIATE_TEST_SUITE_P(SoftTu, CwFarnsworth,
                         testing::Values(Farnsworth{20, 10}, Farnsworth{18, 5}, Farnsworth{25, 15},
                                         Farnsworth{30, 12}, Farnsworth{15, 15}),
                         [](const testing::TestParamInfo<Farnsworth>& i) {
                             return std::to_string(static_cast<int>(i.param.wpm)) + "wpm_spaced_" +
                                    std::to_string(static_cast<int>(i.param.spacing_wpm));
                         });

}  // namespace
