/*
 * Simulates a radio channel on real audio samples: noise, fading over several paths, frequency
 * shift, level steps and a tilted frequency response. Fading and shifting first make the audio
 * analytic, multiply it by a complex gain or a turning phase, and keep the real part. Random parts
 * draw from a seeded or passed-in generator, so a run can be repeated. Noise and level steps
 * change the audio in place, while the others return a new vector of the same length.
 */
#include "support/channel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
// clang-format off
#include <liquid/liquid.h>
// clang-format on

namespace {

using cf = std::complex<float>;

constexpr double kGainRatePerHz = 32;  // gain samples a second per hertz of spread
constexpr double kGainSigmas = 4;      // the Gaussian FIR's half length, in its sigmas

// The Hilbert filter is causal and delays its output; as out keeps the input's length, the last
// stretch within that delay does not come out.
std::vector<cf> analytic(const std::vector<float>& audio) {
    firhilbf hilbert = firhilbf_create(32, 60);
    std::vector<cf> out(audio.size());
    for (size_t n = 0; n < audio.size(); ++n) firhilbf_r2c_execute(hilbert, audio[n], &out[n]);
    firhilbf_destroy(hilbert);
    return out;
}

// The Gaussian FIR whose squared response is a Gaussian spectrum of standard
// deviation sigma_hz, at rate; unit energy.
std::vector<float> gaussian_fir(double sigma_hz, double rate) {
    // A squared response of deviation sigma_hz means a response sqrt(2) times as wide, hence the
    // sqrt(2) in the width in time. For a 1 Hz spread channel_path_gain passes 0.5 and 32, giving
    // about 7.2 samples, a half length of 29 and 59 taps. sigma_hz must be above zero.
    double sigma_t = rate / (2 * std::numbers::sqrt2 * std::numbers::pi * sigma_hz);
    auto half = static_cast<int>(std::ceil(kGainSigmas * sigma_t));
    std::vector<float> h;
    double energy = 0;
    for (int k = -half; k <= half; ++k) {
        double v = std::exp(-0.5 * k * k / (sigma_t * sigma_t));
        h.push_back(static_cast<float>(v));
        energy += v * v;
    }
    // Unit energy keeps the mean power of white noise unchanged through the filter.
    for (float& v : h) v /= static_cast<float>(std::sqrt(energy));
    return h;
}

// Linear interpolation: i = 2.25 gives 0.75 of x[2] and 0.25 of x[3]. Positions before the start
// or past the end read as zero, which gives delayed paths their silent beginning.
cf at_fraction(const std::vector<cf>& x, double i) {
    if (i < 0) return 0;
    auto k = static_cast<size_t>(i);
    if (k + 1 >= x.size()) return k < x.size() ? x[k] : cf(0);
    auto t = static_cast<float>(i - static_cast<double>(k));
    return x[k] * (1 - t) + x[k + 1] * t;
}

}  // namespace

double channel_noise_power(double rate, double signal_power, double snr_db, double bandwidth_hz) {
    // White noise spreads evenly up to rate / 2, so the total is larger than the part inside the
    // bandwidth. Signal power 0.125 at 10 dB in 50 Hz and rate 8000 gives 0.0125 * 4000 / 50 = 1.
    return signal_power / std::pow(10.0, snr_db / 10) * (rate / 2) / bandwidth_hz;
}

double channel_snr_from_ebn0(double ebn0_db, double bit_rate, double bandwidth_hz) {
    // 10 dB at 50 bit/s is 0 dB in 500 Hz.
    return ebn0_db + 10 * std::log10(bit_rate / bandwidth_hz);
}

void channel_add_noise(std::vector<float>& audio, double noise_power, uint32_t seed) {
    std::mt19937 rng(seed);
    channel_add_noise(audio, noise_power, rng);
}

void channel_add_noise(std::vector<float>& audio, double noise_power, std::mt19937& rng) {
    std::normal_distribution<float> noise(0, static_cast<float>(std::sqrt(noise_power)));
    for (float& v : audio) v += noise(rng);
}

void channel_awgn(std::vector<float>& audio, double rate, double signal_power, double snr_db,
                  double bandwidth_hz, uint32_t seed) {
    channel_add_noise(audio, channel_noise_power(rate, signal_power, snr_db, bandwidth_hz), seed);
}

// Makes a complex Gaussian gain at a low rate tied to the spread, then interpolates it to the
// audio rate, which keeps the filter short. spread_hz must be above zero.
std::vector<cf> channel_path_gain(size_t n, double rate, double spread_hz, uint32_t seed) {
    double gain_rate = kGainRatePerHz * spread_hz;
    std::vector<float> h = gaussian_fir(spread_hz / 2, gain_rate);
    // Two extra samples leave the interpolation a right-hand neighbour: 10 s at 1 Hz spread needs
    // 320 and gets 322.
    auto slow = static_cast<size_t>(static_cast<double>(n) / rate * gain_rate) + 2;
    std::mt19937 rng(seed);
    // Variance one half in each of the real and imaginary parts makes the mean power of the gain
    // 1.
    std::normal_distribution<float> unit(0, static_cast<float>(std::sqrt(0.5)));
    std::vector<cf> white(slow + h.size());
    for (cf& w : white) w = cf(unit(rng), unit(rng));
    std::vector<cf> filtered(slow);
    for (size_t i = 0; i < slow; ++i) {
        cf sum = 0;
        for (size_t k = 0; k < h.size(); ++k) sum += white[i + k] * h[k];
        filtered[i] = sum;
    }
    std::vector<cf> gain(n);
    for (size_t i = 0; i < n; ++i)
        gain[i] = at_fraction(filtered, static_cast<double>(i) / rate * gain_rate);
    return gain;
}

std::vector<float> channel_fade(const std::vector<float>& audio, double rate, const Fading& f,
                                uint32_t seed) {
    std::vector<cf> a = analytic(audio);
    std::vector<float> out(audio.size(), 0.0f);
    // Splits the power evenly, so the paths together keep the mean power of the input: two paths
    // get 0.707 each.
    auto share = static_cast<float>(std::sqrt(1.0 / f.paths));
    for (int path = 0; path < f.paths; ++path) {
        // Multiplying the seed keeps neighbouring runs apart; with seed + path, path 1 of seed 1
        // would repeat path 0 of seed 2.
        std::vector<cf> g = channel_path_gain(audio.size(), rate, f.spread_hz,
                                              seed * 2654435761u + static_cast<uint32_t>(path));
        double delay = path * f.delay_ms / 1000 * rate;
        for (size_t i = 0; i < audio.size(); ++i)
            out[i] += share * (g[i] * at_fraction(a, static_cast<double>(i) - delay)).real();
    }
    return out;
}

std::vector<float> channel_shift(const std::vector<float>& audio, double rate,
                                 const std::function<double(double)>& hz_at) {
    std::vector<cf> a = analytic(audio);
    std::vector<float> out(audio.size());
    double phase = 0;
    for (size_t n = 0; n < audio.size(); ++n) {
        double t = static_cast<double>(n) / rate;
        // The phase is summed step by step, so a changing offset bends the frequency without a
        // jump in phase; fmod keeps it small and precise. 100 Hz at rate 8000 turns once in 80
        // samples.
        phase = std::fmod(phase + 2 * std::numbers::pi * hz_at(t) / rate, 2 * std::numbers::pi);
        out[n] =
            (a[n] * cf(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase))))
                .real();
    }
    return out;
}

std::vector<float> channel_shift(const std::vector<float>& audio, double rate, double hz,
                                 double drift_hz_s) {
    return channel_shift(audio, rate, [=](double t) { return hz + drift_hz_s * t; });
}

void channel_level_steps(std::vector<float>& audio, double rate,
                         const std::vector<LevelStep>& steps) {
    // A step holds until the next one starts, so steps must be in order of time. Gains do not add
    // up: each is relative to the input, and audio before the first step is untouched. A step of
    // -20 dB multiplies by 0.1.
    for (size_t s = 0; s < steps.size(); ++s) {
        auto from = static_cast<size_t>(std::max(0.0, steps[s].at_s * rate));
        size_t to =
            s + 1 < steps.size() ? static_cast<size_t>(steps[s + 1].at_s * rate) : audio.size();
        auto gain = static_cast<float>(std::pow(10.0, steps[s].db / 20));
        for (size_t i = from; i < std::min(to, audio.size()); ++i) audio[i] *= gain;
    }
}

std::vector<float> channel_tilt(const std::vector<float>& audio, double rate, double lo_hz,
                                double lo_db, double hi_hz, double hi_db) {
    size_t n = 1;
    while (n < audio.size() * 2) n *= 2;  // room against the wrap of the circular transform
    std::vector<cf> x(n, 0), y(n);
    std::copy(audio.begin(), audio.end(), x.begin());
    fft_run(static_cast<unsigned>(n), x.data(), y.data(), LIQUID_FFT_FORWARD, 0);
    for (size_t k = 0; k < n; ++k) {
        // Bins k and n - k are the same frequency, positive and negative; equal gains on both keep
        // the result real.
        double hz = static_cast<double>(std::min(k, n - k)) * rate / static_cast<double>(n);
        // The gain runs in a straight line in dB between the two frequencies and stays flat
        // outside them, which must differ. From 0 dB at 300 Hz to -20 dB at 3000 Hz, 1650 Hz gets
        // -10 dB.
        double t = std::clamp((hz - lo_hz) / (hi_hz - lo_hz), 0.0, 1.0);
        y[k] *= static_cast<float>(std::pow(10.0, (lo_db + t * (hi_db - lo_db)) / 20));
    }
    fft_run(static_cast<unsigned>(n), y.data(), x.data(), LIQUID_FFT_BACKWARD, 0);
    std::vector<float> out(audio.size());
    // The forward and backward transforms together scale by n, which is divided out here.
    for (size_t i = 0; i < out.size(); ++i) out[i] = x[i].real() / static_cast<float>(n);
    return out;
}
