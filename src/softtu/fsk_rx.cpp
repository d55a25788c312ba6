// The FSK demodulator: non-coherent detection with a matched filter for each
// tone, character framing by the best fit of a whole start-stop frame, and
// automatic tone tracking.
//
// The audio is mixed down about the middle of the two tones and resampled to
// 16 samples a bit (liquid-dsp's NCO and multi-stage resampler). There each
// tone has its own mixer and a one-bit integrator, whose output energy at the
// end of a bit is the matched-filter statistic of that tone. A frame is
// taken where the mark before it, the start and stop bits and the clarity of
// the data bits together fit best; once a character is found, the next one
// is looked for where the frame length puts it, which keeps the character
// sync through noise that would fool an edge detector. The tone offset is
// the one that puts the most power into both tones of an averaged spectrum
// (liquid-dsp's periodogram), searched within +-60 Hz.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "softtu/softtu.h"

namespace {

using cf = std::complex<float>;

constexpr int kSps = 16;               // samples a bit after resampling
constexpr int kHistory = 1024;         // decisions kept (a power of two)
constexpr int kWindow = 3;             // samples either side of the expected start
constexpr float kHuntFit = 0.55f;      // fit needed to take a frame from nothing
constexpr float kLockFit = 0.2f;       // fit needed where the last frame puts it
constexpr float kWeakestShare = 0.2f;  // of the mean bit energy in a frame
constexpr float kEnergyAlpha = 0.2f;   // of a frame's energy into the average
constexpr float kEnergyKept = 0.4f;    // share of it a frame must keep
constexpr float kPhaseAlpha = 0.1f;    // a frame's fit into its phase's average
constexpr float kPhaseMargin = 0.1f;   // by which another phase must fit better
constexpr float kFlywheel = 0.3f;      // share of the measured start taken
constexpr int kNfft = 256;
constexpr int kSpectrumEvery = 64;  // samples between tone-offset searches
constexpr double kTrackHz = 60;
constexpr float kPeakOverFloor = 2;   // the tones must stand this far out
constexpr double kToneWidthHz = 10;   // each tone is taken as this wide either side
constexpr double kOffsetAlpha = 0.3;  // of each new offset into the one used

}  // namespace

struct FskRx {
    FskParams p;
    double fd = 0;  // resampled rate
    Baseband* baseband = nullptr;
    Spectrum* spectrum = nullptr;
    double offset_hz = 0;
    double mark_phase = 0, space_phase = 0;
    std::array<cf, kSps> mark_ring{}, space_ring{};
    std::array<float, kHistory> d{}, e{};  // mark minus space energy; their sum
    int64_t n = -1;                        // index of the newest decision
    bool locked = false;
    double expect = 0;      // where the next start is due (locked)
    int64_t hunt_from = 0;  // first start considered (hunting)
    int64_t best = -1;
    float best_fit = 0;
    bool carrier = false;          // both tones stand out of the noise
    float frame_energy = 0;        // of the frames taken lately
    std::vector<float> phase_fit;  // average fit of frames starting at each phase
};

namespace {

int frame_bits(const FskRx* rx) {
    return rx->p.data_bits + 2;  // start, data, first stop bit
}

float d_at(const FskRx* rx, int64_t i) {
    return rx->d[static_cast<size_t>(i & (kHistory - 1))];
}
float e_at(const FskRx* rx, int64_t i) {
    return rx->e[static_cast<size_t>(i & (kHistory - 1))];
}

// The decision at the end of bit k of a frame starting at s.
float bit_d(const FskRx* rx, int64_t s, int k) {
    return d_at(rx, s + kSps * k + kSps - 1);
}

struct Fit {
    float score = 0;      // how well a frame fits, in energy
    float norm = 0;       // the energy it was measured in
    bool framed = false;  // mark before, a space start bit, a mark stop bit
};

Fit fit_at(const FskRx* rx, int64_t s) {
    Fit f;
    int last = frame_bits(rx) - 1;
    float before = d_at(rx, s - 1), start = bit_d(rx, s, 0), stop = bit_d(rx, s, last);
    f.score = before - start + stop;
    f.norm = e_at(rx, s - 1);
    float weakest = f.norm;
    for (int k = 0; k <= last; ++k) {
        if (k > 0 && k < last) f.score += std::fabs(bit_d(rx, s, k));
        float e = e_at(rx, s + kSps * k + kSps - 1);
        f.norm += e;
        weakest = std::min(weakest, e);
    }
    // A frame half in silence (where a signal begins) is no frame.
    bool steady = weakest > kWeakestShare * f.norm / static_cast<float>(last + 2);
    f.framed = steady && before > 0 && start < 0 && stop > 0;
    return f;
}

float fit_ratio(const Fit& f) {
    return f.norm > 1e-12f ? f.score / f.norm : 0;
}

uint32_t frame_code(const FskRx* rx, int64_t s) {
    uint32_t code = 0;
    for (int k = 0; k < rx->p.data_bits; ++k)
        if (bit_d(rx, s, k + 1) > 0) code |= 1u << k;
    return code;
}

double frame_samples(const FskRx* rx) {
    return kSps * (1 + rx->p.data_bits + rx->p.stop_bits);
}

void take_frame(FskRx* rx, int64_t s, std::vector<uint32_t>& codes) {
    float norm = fit_at(rx, s).norm;
    rx->frame_energy =
        rx->locked ? rx->frame_energy + kEnergyAlpha * (norm - rx->frame_energy) : norm;
    codes.push_back(frame_code(rx, s));
    rx->locked = true;
    rx->expect = static_cast<double>(s) + frame_samples(rx);
    rx->hunt_from = s + kSps * (frame_bits(rx) - 1) + kSps / 2;
    rx->best = -1;
}

void hunt(FskRx* rx, int64_t s, std::vector<uint32_t>& codes) {
    if (s < rx->hunt_from || !rx->carrier) return;
    Fit f = fit_at(rx, s);
    float r = fit_ratio(f);
    bool loud = rx->frame_energy == 0 || f.norm > kEnergyKept * rx->frame_energy;
    if (loud && f.framed && r > kHuntFit && (rx->best < 0 || r > rx->best_fit)) {
        rx->best = s;
        rx->best_fit = r;
    }
    if (rx->best >= 0 && s - rx->best >= kSps / 2) take_frame(rx, rx->best, codes);
}

int64_t period(const FskRx* rx) {
    return static_cast<int64_t>(rx->phase_fit.size());
}

// Every start position feeds the average fit of its phase within the frame
// period: in a steady stream the true character phase stands out of the
// others even where single frames are lost in the noise.
void phase_update(FskRx* rx, int64_t s) {
    Fit f = fit_at(rx, s);
    float v = bit_d(rx, s, 0) < 0 ? fit_ratio(f) : 0;
    float& avg = rx->phase_fit[static_cast<size_t>(s % period(rx))];
    avg += kPhaseAlpha * (v - avg);
}

// Moves the expected start to the phase that fits best on average, when it
// fits clearly better than the one followed (a sync taken wrongly).
void phase_correct(FskRx* rx) {
    int64_t p = period(rx);
    auto centre = static_cast<int64_t>(std::lround(rx->expect));
    int64_t here = centre % p;
    auto best = static_cast<int64_t>(std::max_element(rx->phase_fit.begin(), rx->phase_fit.end()) -
                                     rx->phase_fit.begin());
    int64_t shift = (best - here + p) % p;
    if (shift > p / 2) shift -= p;
    if (std::abs(shift) <= kWindow) return;
    if (rx->phase_fit[static_cast<size_t>(best)] <
        rx->phase_fit[static_cast<size_t>(here)] + kPhaseMargin)
        return;
    rx->expect += static_cast<double>(shift);
}

// Locked: the best start within the window about the expected one, taken
// when the frame there still looks like a frame.
void follow(FskRx* rx, int64_t s, std::vector<uint32_t>& codes) {
    auto centre = static_cast<int64_t>(std::lround(rx->expect));
    if (s < centre + kWindow) return;
    phase_correct(rx);
    centre = static_cast<int64_t>(std::lround(rx->expect));
    if (s < centre + kWindow) return;
    int64_t best = centre;
    Fit best_fit = fit_at(rx, centre);
    for (int64_t c = centre - kWindow; c <= centre + kWindow; ++c) {
        Fit f = fit_at(rx, c);
        if (f.score > best_fit.score) {
            best = c;
            best_fit = f;
        }
    }
    bool loud = best_fit.norm > kEnergyKept * rx->frame_energy;
    if (loud && bit_d(rx, best, 0) < 0 && fit_ratio(best_fit) > kLockFit) {
        double expected = rx->expect;
        take_frame(rx, best, codes);
        rx->expect =
            expected + kFlywheel * (static_cast<double>(best) - expected) + frame_samples(rx);
        return;
    }
    rx->locked = false;
    rx->best = -1;
    rx->hunt_from = centre - kWindow;
    for (int64_t c = rx->hunt_from; c <= s; ++c) hunt(rx, c, codes);
}

float energy_of(const std::array<cf, kSps>& ring) {
    cf sum = 0;
    for (cf v : ring) sum += v;
    return std::norm(sum);
}

float psd_at(const std::vector<float>& psd, double hz, double fd) {
    double bin = hz / fd * kNfft + kNfft / 2.0;
    auto i = static_cast<int>(std::floor(bin));
    if (i < 0 || i + 1 >= kNfft) return 0;
    double t = bin - i;
    return static_cast<float>((1 - t) * psd[i] + t * psd[i + 1]);
}

// The offset that puts the most power into both tones, when they stand out
// from the noise floor.
void track_tones(FskRx* rx) {
    const std::vector<float>& psd = spectrum_update(rx->spectrum);
    float floor = spectrum_floor(psd);
    double half_shift = (rx->p.space_hz - rx->p.mark_hz) / 2;
    double best_hz = rx->offset_hz;
    float best = 0;
    for (double hz = -kTrackHz; hz <= kTrackHz; hz += 1) {
        float sum = 0;
        for (double k = -kToneWidthHz; k <= kToneWidthHz; k += 2)
            sum +=
                psd_at(psd, hz + k - half_shift, rx->fd) + psd_at(psd, hz + k + half_shift, rx->fd);
        if (sum > best) {
            best = sum;
            best_hz = hz;
        }
    }
    double points = 2 * (2 * kToneWidthHz / 2 + 1);
    rx->carrier = best > points * kPeakOverFloor * floor;
    if (rx->carrier)
        rx->offset_hz += kOffsetAlpha * (best_hz - rx->offset_hz);
    else
        rx->frame_energy = 0;  // the next signal may be weaker
}

void decide(FskRx* rx, cf x, std::vector<uint32_t>& codes) {
    double half_shift = (rx->p.space_hz - rx->p.mark_hz) / 2;
    ++rx->n;
    size_t slot = static_cast<size_t>(rx->n % kSps);
    rx->mark_ring[slot] = tone_mix(rx->mark_phase, rx->offset_hz - half_shift, rx->fd, x);
    rx->space_ring[slot] = tone_mix(rx->space_phase, rx->offset_hz + half_shift, rx->fd, x);
    float em = energy_of(rx->mark_ring), es = energy_of(rx->space_ring);
    rx->d[static_cast<size_t>(rx->n & (kHistory - 1))] = em - es;
    rx->e[static_cast<size_t>(rx->n & (kHistory - 1))] = em + es;
    int64_t s = rx->n - kSps * frame_bits(rx) + 1;
    if (s < 1) return;
    phase_update(rx, s);
    if (rx->locked)
        follow(rx, s, codes);
    else
        hunt(rx, s, codes);
}

}  // namespace

FskRx* fsk_rx_create(const FskParams& p) {
    auto* rx = new FskRx;
    rx->p = p;
    rx->fd = kSps * p.baud;
    rx->baseband = baseband_create(p.rate, (p.mark_hz + p.space_hz) / 2, rx->fd);
    rx->spectrum = spectrum_create(kNfft, 0.1f, kSpectrumEvery);
    rx->phase_fit.assign(static_cast<size_t>(std::lround(frame_samples(rx))), 0.0f);
    return rx;
}

void fsk_rx_destroy(FskRx* rx) {
    if (rx == nullptr) return;
    baseband_destroy(rx->baseband);
    spectrum_destroy(rx->spectrum);
    delete rx;
}

void fsk_rx_process(FskRx* rx, const float* x, size_t n, std::vector<uint32_t>& codes) {
    cf out[kBasebandMaxOut];
    for (size_t i = 0; i < n; ++i) {
        const unsigned produced = baseband_take(rx->baseband, x[i], out);
        for (unsigned k = 0; k < produced; ++k) {
            if (spectrum_push(rx->spectrum, out[k])) track_tones(rx);
            decide(rx, out[k], codes);
        }
    }
}

double fsk_rx_offset_hz(const FskRx* rx) {
    return rx->offset_hz;
}
