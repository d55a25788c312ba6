// The radio channel of the modem tests and benchmarks: what happens to audio
// between a transmitter and a receiver on HF. Every function takes samples
// and gives samples back (or changes them in place), and every random one is
// seeded, so the same call makes the same audio.
//
// Noise: white Gaussian noise, its level set by the signal to noise ratio in
// a bandwidth (2500 Hz for AMTOR's figures, 500 Hz for CW) against a signal
// power given by the caller, or by Eb/N0 at a bit rate.
//
// Fading: the two-path model of ITU-R F.1487 (Watterson): two paths of equal
// mean power, the second delayed, each multiplied by its own complex gain
// that is a complex Gaussian process (so its magnitude is Rayleigh) whose
// power spectrum is a Gaussian of the given two-sided spread (twice its
// standard deviation). The gains are made from white complex Gaussian noise
// at a low rate (32 samples a second for each hertz of spread), filtered by a
// Gaussian FIR whose response squared is that spectrum, scaled to unit mean
// power, and interpolated linearly to the audio rate. They are applied to the
// analytic signal of the audio (liquid-dsp's Hilbert transformer), the delay
// by an interpolated read of it, and the real part is the output. One path
// alone is flat Rayleigh fading.
//
// Offsets and drift: every frequency moved by a turning phasor on the
// analytic signal. Level steps: the gain changes at given times. Tone
// imbalance: a gain that runs in dB linearly between two frequencies (a
// receiver's filter slope, or a selective fade that takes one tone), made in
// the frequency domain over the whole recording.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

// ---- Noise -----------------------------------------------------------------

// The noise power in the whole band (0 to rate/2) that gives `snr_db` for a
// signal of `signal_power` measured in `bandwidth_hz`.
double channel_noise_power(double rate, double signal_power, double snr_db, double bandwidth_hz);
// The SNR in `bandwidth_hz` of a signal at `ebn0_db` carrying `bit_rate`
// bits a second: Eb/N0 + 10 log10(bit_rate / bandwidth).
double channel_snr_from_ebn0(double ebn0_db, double bit_rate, double bandwidth_hz);
// Adds white Gaussian noise of the given power (variance of each sample).
void channel_add_noise(std::vector<float>& audio, double noise_power, uint32_t seed);
// The same from a generator the caller goes on using.
void channel_add_noise(std::vector<float>& audio, double noise_power, std::mt19937& rng);
// The two together: noise for `snr_db` in `bandwidth_hz` against `signal_power`
// (a tone of amplitude A has A*A/2).
void channel_awgn(std::vector<float>& audio, double rate, double signal_power, double snr_db,
                  double bandwidth_hz, uint32_t seed);

// ---- Fading ----------------------------------------------------------------

struct Fading {
    const char* name;
    double delay_ms;   // of the second path
    double spread_hz;  // two-sided Doppler spread of each path
    int paths = 2;     // 1: flat fading
};
// The ITU-R F.1487 settings.
constexpr Fading kFadingGood{"good", 0.5, 0.1};
constexpr Fading kFadingModerate{"moderate", 1, 0.5};
constexpr Fading kFadingPoor{"poor", 2, 1};
constexpr Fading kFadingFlutter{"flutter", 0.5, 10};
// Flat Rayleigh fading with a 1 Hz spread.
constexpr Fading kFadingFlat{"flat 1 Hz", 0, 1, 1};

// The audio through the fading channel: the mean power is kept.
std::vector<float> channel_fade(const std::vector<float>& audio, double rate, const Fading& f,
                                uint32_t seed);
// The complex gain of one path, `n` samples at `rate`, unit mean power.
std::vector<std::complex<float>> channel_path_gain(size_t n, double rate, double spread_hz,
                                                   uint32_t seed);

// ---- Frequency ---------------------------------------------------------------

// Every frequency moved by hz_at(t), t in seconds from the start.
std::vector<float> channel_shift(const std::vector<float>& audio, double rate,
                                 const std::function<double(double)>& hz_at);
// Moved by `hz` plus `drift_hz_s` a second.
std::vector<float> channel_shift(const std::vector<float>& audio, double rate, double hz,
                                 double drift_hz_s = 0);

// ---- Level -------------------------------------------------------------------

struct LevelStep {
    double at_s;  // from this time on
    double db;    // the gain, against the level at the start
};
// The gain changes at each step's time, in time order.
void channel_level_steps(std::vector<float>& audio, double rate,
                         const std::vector<LevelStep>& steps);
// A gain that is lo_db at and below lo_hz, hi_db at and above hi_hz, and
// runs in dB linearly between them.
std::vector<float> channel_tilt(const std::vector<float>& audio, double rate, double lo_hz,
                                double lo_db, double hi_hz, double hi_db);
