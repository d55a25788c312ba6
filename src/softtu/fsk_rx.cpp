// The FSK demodulator: non-coherent detection with a matched filter for each
// tone, a decision on every bit against references that follow each tone
// separately, each character taken from its own start bit, and automatic
// tone tracking.
//
// The audio is mixed down about the middle of the two tones and resampled to
// 16 samples a bit (liquid-dsp's NCO and multi-stage resampler). There each
// tone has its own mixer and a one-bit integrator, whose output envelope at
// the end of a bit is the matched-filter statistic of that tone.
//
// Mark and space fade apart on HF, and the whole signal rises and falls by
// tens of dB. So each tone has its own reference: its envelope when it is
// sent (`on`) and when the other one is (`off`, its floor), each followed
// only while the decisions say which it is. A bit is the likelier of the two
// tones with their references scaled to the level heard in that very bit
// (the larger of the two envelopes over its reference): mark when
//   Am*xm - As*xs > g*(Am^2 - As^2)/2,
// x a tone's envelope above its floor, A its reference, g that scale. With
// both tones alike this is the plain comparison of the envelopes, the
// optimum on white noise; with one faded it is on-off keying of the other
// against half its level; and a step in level changes nothing but g, so the
// receiver follows it within the bit. The references move only while the
// tones stand clearly out of the noise both in the last few bits and in the
// averaged spectrum: a short look at noise alone now and then shows a tone,
// and over a long pause those would drag the references down to the noise,
// which would then pass for a signal.
//
// Framing: a character is taken where its start bit begins, the frame
// placed where the mark before it, the start and stop bits and the clarity
// of the data bits fit best; the next one is looked for from the middle of
// its first stop bit on, so that any stop length (1, 1.5, 2 bits, or idle
// between characters) is read. Where a steady stream puts the next start
// within a few samples of where the last one predicts, the two are blended
// (a flywheel), and a weaker frame is taken there. Once the stream's period
// is learnt, the flywheel takes less of each measured start: in noise that
// wanders by a sample or two, and a bit read off its true edges gives part
// of its energy to the one beside it. Where the measured starts keep to one
// side of the predicted ones, the timing itself moves (the paths of a fade
// shift it), and the flywheel follows it faster again. A frame counts only where
// the tones stand out of the noise: in the averaged spectrum (liquid-dsp's
// periodogram), and in the frame itself, whose decided tones must be well
// above the others. In a fade the tones sink into the noise for a character
// or two: the flywheel reads up to kBlind such frames where the stream
// predicts them, and holds them until a clear frame shows that the stream
// goes on (where the signal has ended they were noise, and are dropped).
// The tone offset is the one that puts the most power into both tones of
// that spectrum, searched within +-60 Hz.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "softtu/softtu.h"

namespace {

using cf = std::complex<float>;

constexpr int kSps = 16;                // samples a bit after resampling
constexpr int kHistory = 1024;          // decisions kept (a power of two)
constexpr int kWindow = 3;              // samples either side of the predicted start
constexpr float kHuntFit = 0.55f;       // fit needed to take a frame from nothing
constexpr float kLockFit = 0.2f;        // fit needed where the last frame predicts
constexpr float kClearRatio = 2.2f;     // decided tones over the others in a frame
constexpr float kFarMargin = 0.3f;      // by which a start off the prediction must fit better
constexpr double kPeriodAlpha = 0.05;   // of each measured start-to-start into the period
constexpr float kFlywheel = 0.3f;       // share of the measured start taken
constexpr float kLateFlywheel = 0.1f;   // the same once the period is known, the timing still
constexpr int kSettled = 32;            // starts that period is learnt from first
constexpr double kWanderAlpha = 0.3;    // of each start's offset from its prediction into the mean
constexpr double kWander = 1.5;         // samples of that mean for timing that moves
constexpr int kBlind = 2;               // frames a stream is followed through a fade
constexpr double kClockSlack = 0.02;    // a sender's bit clock may be this far off
constexpr float kRefAttack = 0.25f;     // a tone rising, a sample
constexpr float kRefAlpha = 1.0f / 32;  // its references otherwise
constexpr float kHeardShare = 0.25f;    // of its tone's level each bit must have
constexpr float kFullShare = 0.7f;      // of a full start bit's level
constexpr float kClearShare = 2;        // one tone this far over the other: a clear decision
constexpr float kMaxTilt = 20;          // one tone's reference at most this far over the other's
constexpr int kNfft = 256;
constexpr int kSpectrumEvery = 64;  // samples between tone-offset searches
constexpr int kPresenceNfft = 64;   // four bits
constexpr int kPresenceEvery = 16;  // a look each bit
// A signal clearly there, whose tones' references may follow it (one short
// transform is a rough measure: noise alone often reaches kPeakOverFloor).
constexpr float kStrongOverFloor = 6;
constexpr double kTrackHz = 60;
constexpr float kPeakOverFloor = 2;   // the tones must stand this far out
constexpr double kToneWidthHz = 10;   // each tone is taken as this wide either side
constexpr double kOffsetAlpha = 0.3;  // of each new offset into the one used

struct ToneRef {
    float on = 0;        // envelope above the floor while this tone is sent
    float off = 0;       // envelope while the other one is
    bool heard = false;  // sent since the signal began
};

}  // namespace

struct FskRx {
    FskParams p;
    double fd = 0;  // resampled rate
    Baseband* baseband = nullptr;
    Spectrum* spectrum = nullptr;  // averaged, for the tone offset
    Spectrum* presence = nullptr;  // a few bits alone, for the carrier
    double offset_hz = 0;
    double mark_phase = 0, space_phase = 0;
    std::array<cf, kSps> mark_ring{}, space_ring{};
    ToneRef mark, space;
    // Per sample: the decision (positive mark) and its scale (what a clean
    // bit gives); the envelope of the tone it decided and of the other.
    std::array<float, kHistory> d{}, scale{}, won{}, lost{};
    int64_t n = -1;         // index of the newest decision
    bool carrier = false;   // the tones stand out of the noise
    bool strong = false;    // and clearly so
    bool lasting = false;   // clearly so in the averaged spectrum too
    int64_t hunt_from = 0;  // first start considered
    int64_t best = -1;      // the best start found so far, and its fit
    float best_fit = 0;
    int64_t best_near = -1;  // the same about the predicted start
    float best_near_fit = 0;
    bool best_near_sure = false;  // clear and with the carrier there
    int blind = 0;                // frames taken in a row that were not
    std::vector<uint32_t> held;   // those, until a sure one follows
    bool predicted = false;       // a steady stream: the next start is expected at
    double expect = 0;
    double last_start = -1e9;
    double wander = 0;  // the measured starts' mean offset from the predicted ones
    double period = 0;  // start to start in a steady stream, in samples
    int steady = 1;     // starts it was learnt from
};

namespace {

size_t slot(int64_t i) {
    return static_cast<size_t>(i & (kHistory - 1));
}

int frame_bits(const FskRx* rx) {
    return rx->p.data_bits + 2;  // start, data, first stop bit
}

double frame_samples(const FskRx* rx) {
    return kSps * (1 + rx->p.data_bits + rx->p.stop_bits);
}

// The decision at the end of bit k of a frame starting at s.
int64_t bit_end(int64_t s, int k) {
    return s + kSps * k + kSps - 1;
}
float bit_d(const FskRx* rx, int64_t s, int k) {
    return rx->d[slot(bit_end(s, k))];
}

struct Fit {
    float score = 0;      // about 1 for a clean frame, lower in noise
    bool framed = false;  // mark before, a space start bit, a mark stop bit
    bool clear = false;   // the decided tones stand well above the others
};

// The frame's fit is its decisions over the scale of a clean frame at the
// level heard in it: about 1 for a clean frame, falling off either side of
// the true start.
Fit fit_at(const FskRx* rx, int64_t s) {
    Fit f;
    int last = frame_bits(rx) - 1;
    float before = rx->d[slot(s - 1)], start = bit_d(rx, s, 0), stop = bit_d(rx, s, last);
    float score = before - start + stop, scale = rx->scale[slot(s - 1)], won = 0, lost = 0;
    // Every bit's tone must be near its level as heard lately: a frame half
    // in the noise where a signal has ended is no frame.
    bool heard = true;
    for (int k = 0; k <= last; ++k) {
        size_t at = slot(bit_end(s, k));
        if (k > 0 && k < last) score += std::fabs(rx->d[at]);
        scale += rx->scale[at];
        won += rx->won[at];
        lost += rx->lost[at];
        heard = heard && rx->won[at] > kHeardShare * (rx->d[at] > 0 ? rx->mark.on : rx->space.on);
    }
    f.score = scale > 0 ? score / scale : 0;
    // A transmission may begin with its first start bit, out of silence.
    bool quiet_before = rx->won[slot(s - 1)] < kHeardShare * std::max(rx->mark.on, rx->space.on);
    // Out of silence the start bit's window must be full: about as loud as
    // the stop bit's, the two tones' levels allowed for.
    float full = rx->won[slot(bit_end(s, last))] * std::max(rx->space.on, 1e-12f) /
                 std::max(rx->mark.on, 1e-12f);
    bool start_full = !quiet_before || rx->won[slot(bit_end(s, 0))] > kFullShare * full;
    f.framed = (before > 0 || quiet_before) && start < 0 && stop > 0 && start_full;
    f.clear = heard && won > kClearRatio * lost;
    return f;
}

uint32_t frame_code(const FskRx* rx, int64_t s) {
    uint32_t code = 0;
    for (int k = 0; k < rx->p.data_bits; ++k)
        if (bit_d(rx, s, k + 1) > 0) code |= 1u << k;
    return code;
}

bool near_prediction(const FskRx* rx, int64_t s) {
    return rx->predicted && std::fabs(static_cast<double>(s) - rx->expect) <= kWindow;
}

// Where a steady stream predicts the start, the measured one is blended
// with the prediction; elsewhere the character is taken where it was found.
// The stream's period is learnt from the starts that follow each other,
// between one and two stop bits, so that the flywheel fits the sender's
// framing and clock.
void take_frame(FskRx* rx, int64_t s, bool sure, std::vector<uint32_t>& codes) {
    double start = static_cast<double>(s);
    if (near_prediction(rx, s)) {
        bool settled = rx->steady >= kSettled && std::fabs(rx->wander) <= kWander;
        rx->wander += kWanderAlpha * ((start - rx->expect) - rx->wander);
        start = rx->expect + (settled ? kLateFlywheel : kFlywheel) * (start - rx->expect);
    }
    double measured = start - rx->last_start;
    double shortest = kSps * (frame_bits(rx)), longest = shortest + kSps;
    // The first starts of a stream are averaged, the later ones followed.
    if (measured > shortest - kSps / 2 && measured < longest + kSps / 2) {
        // A first start-to-start half a bit or more off the nominal frame is
        // another stop length, taken as it is; otherwise the nominal counts.
        bool other_length = rx->steady == 1 && std::fabs(measured - rx->period) >= kSps / 2;
        double alpha = other_length ? 1 : std::max(kPeriodAlpha, 1.0 / ++rx->steady);
        rx->period = std::clamp(rx->period + alpha * (measured - rx->period),
                                shortest * (1 - kClockSlack), longest * (1 + kClockSlack));
    } else {
        rx->steady = 1;  // the sender's nominal frame counts as one start
        rx->period = frame_samples(rx);
    }
    auto at = static_cast<int64_t>(std::lround(start));
    // A frame read through a fade is held until the stream is heard to go
    // on after it: where the signal has ended it was made of the noise.
    rx->blind = sure ? 0 : rx->blind + 1;
    if (sure) {
        codes.insert(codes.end(), rx->held.begin(), rx->held.end());
        rx->held.clear();
        codes.push_back(frame_code(rx, at));
    } else {
        rx->held.push_back(frame_code(rx, at));
    }
    rx->predicted = true;
    rx->last_start = start;
    rx->expect = start + rx->period;
    rx->hunt_from = at + kSps * (frame_bits(rx) - 1) + kSps / 2;
    rx->best = rx->best_near = -1;
}

// Every start from the middle of the last stop bit on is weighed; the best
// of those close together is taken half a bit after it, when nothing better
// has come. Where a start is predicted, all about it are weighed first, and
// one that fits there is taken before any that fits better elsewhere.
void hunt(FskRx* rx, int64_t s, std::vector<uint32_t>& codes) {
    double late = rx->expect + kSps / 2 + kWindow;
    if (rx->predicted && static_cast<double>(s) > late && rx->best < 0 && rx->best_near < 0) {
        rx->predicted = false;  // the stream has stopped or lost a character
        rx->held.clear();
        rx->blind = 0;
    }
    if (s < rx->hunt_from) return;
    bool near = near_prediction(rx, s);
    if (!rx->carrier && !(near && rx->blind < kBlind)) return;
    Fit f = fit_at(rx, s);
    bool sure = f.clear && rx->carrier;
    // A clear frame about the prediction is taken before any that is not.
    bool better = rx->best_near < 0 || (sure && !rx->best_near_sure) ||
                  (sure == rx->best_near_sure && f.score > rx->best_near_fit);
    if (near && (sure || rx->blind < kBlind) && bit_d(rx, s, 0) < 0 && f.score > kLockFit &&
        better) {
        rx->best_near = s;
        rx->best_near_fit = f.score;
        rx->best_near_sure = sure;
    }
    if (sure && f.framed && f.score > kHuntFit && (rx->best < 0 || f.score > rx->best_fit)) {
        rx->best = s;
        rx->best_fit = f.score;
    }
    if (rx->predicted && static_cast<double>(s) < late) return;
    bool near_wins =
        rx->best_near >= 0 && (rx->best < 0 || rx->best_fit < rx->best_near_fit + kFarMargin);
    if (near_wins) {
        take_frame(rx, rx->best_near, rx->best_near_sure, codes);
    } else if (rx->best >= 0 && s - rx->best >= kSps) {
        rx->held.clear();  // a new stream, or the old one found again elsewhere
        take_frame(rx, rx->best, true, codes);
    }
}

float envelope(const std::array<cf, kSps>& ring) {
    cf sum = 0;
    for (cf v : ring) sum += v;
    return std::abs(sum);
}

float psd_at(const std::vector<float>& psd, double hz, double fd) {
    auto nfft = static_cast<int>(psd.size());
    double bin = hz / fd * nfft + nfft / 2.0;
    auto i = static_cast<int>(std::floor(bin));
    if (i < 0 || i + 1 >= nfft) return 0;
    double t = bin - i;
    return static_cast<float>((1 - t) * psd[i] + t * psd[i + 1]);
}

// The power of both tones about an offset, summed over their width.
float tones_power(const FskRx* rx, const std::vector<float>& psd, double hz) {
    double half_shift = (rx->p.space_hz - rx->p.mark_hz) / 2;
    float sum = 0;
    for (double k = -kToneWidthHz; k <= kToneWidthHz; k += 2)
        sum += psd_at(psd, hz + k - half_shift, rx->fd) + psd_at(psd, hz + k + half_shift, rx->fd);
    return sum;
}

// The offset that puts the most power into both tones of the averaged
// spectrum, followed while they stand out from its noise floor.
void track_tones(FskRx* rx) {
    const std::vector<float>& psd = spectrum_update(rx->spectrum);
    double best_hz = rx->offset_hz;
    float best = 0;
    for (double hz = -kTrackHz; hz <= kTrackHz; hz += 1) {
        float sum = tones_power(rx, psd, hz);
        if (sum > best) {
            best = sum;
            best_hz = hz;
        }
    }
    double points = 2 * (2 * kToneWidthHz / 2 + 1);
    float floor = spectrum_floor(psd);
    if (best > points * kPeakOverFloor * floor)
        rx->offset_hz += kOffsetAlpha * (best_hz - rx->offset_hz);
    rx->lasting = tones_power(rx, psd, rx->offset_hz) > points * kStrongOverFloor * floor;
}

// Whether the tones stand out of the noise in the last few bits alone (a
// short transform, which tells soon after a signal has gone).
void watch_carrier(FskRx* rx) {
    const std::vector<float>& psd = spectrum_update(rx->presence);
    double points = 2 * (2 * kToneWidthHz / 2 + 1);
    float tones = tones_power(rx, psd, rx->offset_hz), floor = spectrum_floor(psd);
    rx->carrier = tones > points * kPeakOverFloor * floor;
    rx->strong = tones > points * kStrongOverFloor * floor;
    // The next signal starts afresh: the floors learnt under a strong one
    // (each tone's filter catches a little of the other) would stand above
    // the tones of a weaker one that follows.
    if (!rx->carrier) {
        rx->mark.heard = rx->space.heard = false;
        rx->mark.off = rx->space.off = 0;
    }
}

// A tone's references move only while the decision is clear: `on` while it
// is the one sent (rising fast, falling slowly), `off` while the other is.
// A tone not yet heard since the signal began is taken to be as strong as
// the other, and neither may fall more than kMaxTilt below the other.
void follow_refs(FskRx* rx, float am, float as) {
    bool mark = am > kClearShare * as, space = as > kClearShare * am;
    if (!mark && !space) return;
    ToneRef& sent = mark ? rx->mark : rx->space;
    ToneRef& other = mark ? rx->space : rx->mark;
    float heard = std::max((mark ? am : as) - sent.off, 1e-12f);
    sent.on += (heard > sent.on ? kRefAttack : kRefAlpha) * (heard - sent.on);
    sent.heard = true;
    other.off += kRefAlpha * ((mark ? as : am) - other.off);
    other.on = other.heard ? std::max(other.on, sent.on / kMaxTilt) : sent.on;
}

// The decision on one sample: positive for mark; and what a clean bit at the
// level heard would give, to measure it against.
float decision(const FskRx* rx, float am, float as, float& scale) {
    float xm = am - rx->mark.off, xs = as - rx->space.off;
    float a_m = std::max(rx->mark.on, 1e-12f), a_s = std::max(rx->space.on, 1e-12f);
    float g = std::max({xm / a_m, xs / a_s, 0.0f});
    scale = g * (a_m * a_m + a_s * a_s) / 2;
    return a_m * xm - a_s * xs - g * (a_m * a_m - a_s * a_s) / 2;
}

void decide(FskRx* rx, cf x, std::vector<uint32_t>& codes) {
    double half_shift = (rx->p.space_hz - rx->p.mark_hz) / 2;
    ++rx->n;
    auto ring = static_cast<size_t>(rx->n % kSps);
    rx->mark_ring[ring] = tone_mix(rx->mark_phase, rx->offset_hz - half_shift, rx->fd, x);
    rx->space_ring[ring] = tone_mix(rx->space_phase, rx->offset_hz + half_shift, rx->fd, x);
    float am = envelope(rx->mark_ring), as = envelope(rx->space_ring);
    if (rx->strong && rx->lasting) follow_refs(rx, am, as);
    float scale = 0;
    float d = decision(rx, am, as, scale);
    rx->d[slot(rx->n)] = d;
    rx->scale[slot(rx->n)] = scale;
    rx->won[slot(rx->n)] = d > 0 ? am : as;
    rx->lost[slot(rx->n)] = d > 0 ? as : am;
    // The resampler's first output is its filter settling: no frame there.
    int64_t s = rx->n - kSps * frame_bits(rx) + 1;
    if (s >= 2 * kSps) hunt(rx, s, codes);
}

}  // namespace

FskRx* fsk_rx_create(const FskParams& p) {
    auto* rx = new FskRx;
    rx->p = p;
    rx->fd = kSps * p.baud;
    rx->period = frame_samples(rx);
    rx->baseband = baseband_create(p.rate, (p.mark_hz + p.space_hz) / 2, rx->fd);
    rx->spectrum = spectrum_create(kNfft, 0.1f, kSpectrumEvery);
    rx->presence = spectrum_create(kPresenceNfft, 1, kPresenceEvery);
    return rx;
}

void fsk_rx_destroy(FskRx* rx) {
    if (rx == nullptr) return;
    baseband_destroy(rx->baseband);
    spectrum_destroy(rx->spectrum);
    spectrum_destroy(rx->presence);
    delete rx;
}

void fsk_rx_process(FskRx* rx, const float* x, size_t n, std::vector<uint32_t>& codes) {
    baseband_run(
        rx->baseband, rx->spectrum, x, n, [rx] { track_tones(rx); },
        [rx, &codes](cf v) {
            if (spectrum_push(rx->presence, v)) watch_carrier(rx);
            decide(rx, v, codes);
        });
}

double fsk_rx_offset_hz(const FskRx* rx) {
    return rx->offset_hz;
}
