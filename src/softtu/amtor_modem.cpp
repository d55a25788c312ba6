// The AMTOR modem. The transmitter sends each unit as a whole bit of the
// FSK modulator. The receiver mixes the audio down about the middle of the
// tones and resamples it to 16 samples a unit (liquid-dsp, as the RTTY
// receiver); each tone has its mixer and a one-unit integrator, whose energy
// at the end of a unit is the matched-filter statistic. Their difference,
// over the average of their sum, is the unit's soft value.
//
// The unit clock: the magnitude of that difference, averaged for each of the
// 16 sample phases, peaks where the integrators span whole units. The unit
// is read where the clock stands (between samples, by interpolation), and
// the clock is drawn a little toward the peak each unit; when another phase
// stands clearly higher (a new signal) it jumps there.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "softtu/softtu.h"

namespace {

using cf = std::complex<float>;

constexpr double kBaud = 100;
constexpr int kSps = 16;                // samples a unit after resampling
constexpr int kHistory = 64;            // decisions kept (a power of two)
constexpr float kProfileAlpha = 0.04f;  // of a unit's magnitude into its phase's average
constexpr double kClockGain = 0.15;     // of the peak's offset taken each unit
constexpr float kJumpRatio = 1.5f;      // by which another phase must stand higher
constexpr double kLevelSeconds = 2;     // of the level the soft values are scaled by

}  // namespace

struct AmtorDemod {
    double rate = 48000;
    double fd = kSps * kBaud;
    bool b_high = false;
    Baseband* baseband = nullptr;
    double mark_phase = 0, space_phase = 0;
    std::array<cf, kSps> mark_ring{}, space_ring{};
    std::array<float, kHistory> d{};  // B minus Y energy, newest at n
    std::array<float, kSps> profile{};
    int64_t n = -1;
    double next = kSps - 1;  // where the next unit ends, in samples
    float level = 0;         // average energy of both filters
};

namespace {

float energy_of(const std::array<cf, kSps>& ring) {
    cf sum = 0;
    for (cf v : ring) sum += v;
    return std::norm(sum);
}

float d_at(const AmtorDemod* d, int64_t i) {
    return d->d[static_cast<size_t>(i & (kHistory - 1))];
}

float profile_at(const AmtorDemod* d, int64_t i) {
    return d->profile[static_cast<size_t>(((i % kSps) + kSps) % kSps)];
}

// Where the averaged magnitude peaks about sample m, as an offset from m
// (a parabola through three phases).
double peak_offset(const AmtorDemod* d, int64_t m) {
    float a = profile_at(d, m - 1), b = profile_at(d, m), c = profile_at(d, m + 1);
    float curve = a - 2 * b + c;
    if (curve >= 0) return a > c ? -0.5 : 0.5;
    return std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
}

// Jumps the clock to the highest phase when it stands clearly above the one
// followed.
void clock_jump(AmtorDemod* d, int64_t m) {
    auto best = static_cast<int64_t>(std::max_element(d->profile.begin(), d->profile.end()) -
                                     d->profile.begin());
    if (d->profile[static_cast<size_t>(best)] < kJumpRatio * profile_at(d, m)) return;
    int64_t shift = ((best - m) % kSps + kSps) % kSps;
    if (shift > kSps / 2) shift -= kSps;
    d->next += static_cast<double>(shift);
}

void unit_out(AmtorDemod* d, std::vector<AmtorUnit>& units) {
    auto m = static_cast<int64_t>(std::floor(d->next));
    double t = d->next - static_cast<double>(m);
    float v = static_cast<float>((1 - t) * d_at(d, m) + t * d_at(d, m + 1));
    float scale = d->level > 1e-20f ? 1 / d->level : 0;
    units.push_back({v * scale, d->next / d->fd});
    for (int k = 0; k < kSps; ++k) {
        float mag = std::fabs(d_at(d, m - k));
        float& p = d->profile[static_cast<size_t>(((m - k) % kSps + kSps) % kSps)];
        p += kProfileAlpha * (mag - p);
    }
    d->next += kSps + kClockGain * peak_offset(d, m);
    clock_jump(d, static_cast<int64_t>(std::lround(d->next)));
}

void take(AmtorDemod* d, cf x, std::vector<AmtorUnit>& units) {
    constexpr double kHalfShift = 85;
    ++d->n;
    size_t slot = static_cast<size_t>(d->n % kSps);
    d->mark_ring[slot] = tone_mix(d->mark_phase, -kHalfShift, d->fd, x);
    d->space_ring[slot] = tone_mix(d->space_phase, kHalfShift, d->fd, x);
    float em = energy_of(d->mark_ring), es = energy_of(d->space_ring);
    d->d[static_cast<size_t>(d->n & (kHistory - 1))] = d->b_high ? es - em : em - es;
    // Quick at first, then slow enough that a fade shows in the soft values.
    double alpha = std::max(1 / (kLevelSeconds * d->fd), 1 / static_cast<double>(d->n + 1));
    d->level += static_cast<float>(alpha) * (em + es - d->level);
    if (static_cast<double>(d->n) >= d->next + 1) unit_out(d, units);
}

}  // namespace

FskParams fsk_amtor(double rate) {
    FskParams p;
    p.rate = rate;
    p.baud = kBaud;
    p.data_bits = 7;
    p.stop_bits = 0;
    return p;
}

void amtor_tx_word(FskTx& tx, bool b_high, uint8_t word, std::vector<float>& out) {
    for (int k = 0; k < 7; ++k) fsk_tx_tone(tx, (((word >> k) & 1) != 0) != b_high, 1, out);
}

AmtorDemod* amtor_demod_create(double rate, bool b_high) {
    auto* d = new AmtorDemod;
    d->rate = rate;
    d->b_high = b_high;
    d->baseband = baseband_create(rate, 2210, d->fd);
    return d;
}

void amtor_demod_destroy(AmtorDemod* d) {
    if (d == nullptr) return;
    baseband_destroy(d->baseband);
    delete d;
}

void amtor_demod_process(AmtorDemod* d, const float* x, size_t n, std::vector<AmtorUnit>& units) {
    cf out[kBasebandMaxOut];
    for (size_t i = 0; i < n; ++i) {
        unsigned produced = baseband_take(d->baseband, x[i], out);
        for (unsigned k = 0; k < produced; ++k) take(d, out[k], units);
    }
}

AmtorSoftWord amtor_soft_pick(const float* soft, const uint8_t* words, size_t n) {
    AmtorSoftWord w{0, 0, 0};
    float total = 0;
    for (int k = 0; k < 7; ++k) {
        if (soft[k] > 0) w.hard |= static_cast<uint8_t>(1u << k);
        total += std::fabs(soft[k]);
    }
    float best = -1e30f, second = -1e30f;
    for (size_t i = 0; i < n; ++i) {
        float c = 0;
        for (int k = 0; k < 7; ++k) c += ((words[i] >> k) & 1) != 0 ? soft[k] : -soft[k];
        if (c > best) {
            second = best;
            best = c;
            w.best = words[i];
        } else if (c > second) {
            second = c;
        }
    }
    w.margin = total > 0 ? (best - second) / total : 0;
    return w;
}

AmtorSoftWord amtor_soft_word(const float* soft) {
    return amtor_soft_pick(soft, kAmtorWord, kAmtorWords);
}
