// The test channel measured back: the noise gives the SNR asked for, the
// fading gains have unit power and the Doppler spread of their setting, the
// two paths of a selective channel notch the frequencies their delay sets,
// steps and the tilt give the gains asked for, and the same seed makes the
// same audio.
#include "support/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kRate = 8000;

std::vector<float> tone(double hz, double seconds, double amplitude = 0.5) {
    std::vector<float> x(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    return x;
}

double power(const std::vector<float>& x, size_t from = 0, size_t to = 0) {
    if (to == 0) to = x.size();
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(to - from);
}

double db(double ratio) {
    return 10 * std::log10(ratio);
}

TEST(Channel, NoiseGivesTheSnrInItsBandwidth) {
    std::vector<float> x(static_cast<size_t>(4 * kRate), 0.0f);
    channel_awgn(x, kRate, 0.125, 10, 2500, 1);
    // 0.125 against the noise in 2500 of 4000 Hz.
    EXPECT_NEAR(db(0.125 / (power(x) * 2500 / 4000)), 10, 0.1);
    EXPECT_NEAR(channel_snr_from_ebn0(13.98, 100, 2500), 0, 0.01);
}

class FadingGain : public testing::TestWithParam<Fading> {};

// For a Gaussian spectrum of standard deviation s (the spread is 2 s), the
// derivative of the gain has (2 pi s)^2 times its power.
TEST_P(FadingGain, HasUnitPowerAndTheSpreadOfItsSetting) {
    const Fading& f = GetParam();
    double seconds = 400 / f.spread_hz;
    std::vector<std::complex<float>> g =
        channel_path_gain(static_cast<size_t>(seconds * 100), 100, f.spread_hz, 3);
    double p = 0, dp = 0;
    for (size_t i = 1; i < g.size(); ++i) {
        p += std::norm(g[i]);
        dp += std::norm((g[i] - g[i - 1]) * 100.0f);
    }
    p /= static_cast<double>(g.size() - 1);
    dp /= static_cast<double>(g.size() - 1);
    EXPECT_NEAR(p, 1, 0.15) << f.name;
    double measured = std::sqrt(dp / p) / (2 * std::numbers::pi) * 2;
    EXPECT_NEAR(measured, f.spread_hz, 0.15 * f.spread_hz) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Settings, FadingGain,
                         testing::Values(kFadingGood, kFadingModerate, kFadingPoor,
                                         kFadingFlutter));

// Two paths 2 ms apart cancel where they are half a turn apart, 250 Hz from
// where they add: over many fades the two tones' levels come apart often.
TEST(Channel, TwoPathsFadeTheTonesApart) {
    std::vector<float> mark = tone(2125, 60), space = tone(2295, 60);
    std::vector<float> fm = channel_fade(mark, kRate, kFadingPoor, 5);
    std::vector<float> fs = channel_fade(space, kRate, kFadingPoor, 5);
    EXPECT_NEAR(db(power(fm) / power(mark)), 0, 2);
    int apart = 0, blocks = 0;
    for (size_t at = 0; at + 800 <= fm.size(); at += 800, ++blocks)
        if (std::fabs(db(power(fm, at, at + 800) / power(fs, at, at + 800))) > 10) ++apart;
    EXPECT_GT(apart, blocks / 20);
    // One path alone fades both tones together.
    std::vector<float> flat_m = channel_fade(mark, kRate, kFadingFlat, 5);
    std::vector<float> flat_s = channel_fade(space, kRate, kFadingFlat, 5);
    for (size_t at = 8000; at + 800 <= flat_m.size(); at += 8000)
        EXPECT_NEAR(db(power(flat_m, at, at + 800) / power(flat_s, at, at + 800)), 0, 1.5) << at;
}

TEST(Channel, SameSeedSameAudio) {
    std::vector<float> x = tone(1000, 2);
    EXPECT_EQ(channel_fade(x, kRate, kFadingModerate, 9),
              channel_fade(x, kRate, kFadingModerate, 9));
    EXPECT_NE(channel_fade(x, kRate, kFadingModerate, 9),
              channel_fade(x, kRate, kFadingModerate, 10));
}

TEST(Channel, LevelStepsAndTiltGiveTheirGains) {
    std::vector<float> x = tone(1000, 3);
    channel_level_steps(x, kRate, {{0, 0}, {1, -40}, {2, 20}});
    EXPECT_NEAR(db(power(x, 8000, 16000) / power(x, 0, 8000)), -40, 0.1);
    EXPECT_NEAR(db(power(x, 16000, 24000) / power(x, 0, 8000)), 20, 0.1);
    for (auto [hz, gain] :
         {std::pair{2000.0, 20.0}, {2125.0, 20.0}, {2210.0, 10.0}, {2400.0, 0.0}}) {
        std::vector<float> t = tone(hz, 1);
        std::vector<float> y = channel_tilt(t, kRate, 2125, 20, 2295, 0);
        EXPECT_NEAR(db(power(y, 800, 7200) / power(t, 800, 7200)), gain, 0.3) << hz;
    }
}

TEST(Channel, ShiftMovesATone) {
    std::vector<float> y = channel_shift(tone(1000, 1), kRate, 30);
    // Correlate against 1030 Hz: nearly all the power is there.
    std::complex<double> c = 0;
    for (size_t i = 800; i < y.size(); ++i)
        c += static_cast<double>(y[i]) *
             std::exp(std::complex<double>(
                 0, -2 * std::numbers::pi * 1030 * static_cast<double>(i) / kRate));
    double amplitude = 2 * std::abs(c) / static_cast<double>(y.size() - 800);
    EXPECT_NEAR(amplitude, 0.5, 0.02);
}

}  // namespace
