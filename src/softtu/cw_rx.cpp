// The CW receiver. The audio is mixed down about the expected tone and
// resampled to 500 samples a second (liquid-dsp's NCO and resampler), the
// tone is found within +-60 Hz in an averaged spectrum (liquid-dsp's
// periodogram) and mixed to zero, and a coherent integrator over about half a
// dot -- the matched filter of a keyed tone -- gives the envelope. The key
// state is the envelope against a threshold halfway between the tracked
// signal and noise levels, with hysteresis; the signal level follows a
// signal that grows or weakens within a character, so that fades and level
// steps cost at most the character they fall in and the next. Elements are
// told apart by the dot length, which is re-estimated from the recent marks
// so that the receiver follows the sender from 5 to 60 WPM.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <deque>
#include <numbers>

#include "softtu/softtu.h"

namespace {

using cf = std::complex<float>;

constexpr double kRate = 500;  // samples a second after resampling
constexpr int kNfft = 128;
constexpr int kSpectrumEvery = 32;
constexpr double kTrackHz = 60;
constexpr int kSpectraBeforeTracking = 6;
constexpr float kPeakOverFloor = 6;
// Level tracking, as the part of the way to the envelope gone in a dot.
constexpr double kAttackPerDot = 1.5, kSettlePerDot = 0.3;
// While the key is down the level settles faster the further the signal
// stands above kFastSettleAt times its noise level, up to kFastSettle times
// as fast: a clear signal is followed through a fade within a dash, a weak
// one is not pulled about by the noise on it.
constexpr float kFastSettleAt = 8, kFastSettle = 4;
// A clear sound below the threshold for longer than an edge: the signal
// level is brought down to this much above it.
constexpr float kOverWeaker = 1.3f;
constexpr float kClearSound = 2.5f;  // envelope over the noise level: not noise
constexpr int kEdgeSamples = 4;      // the resampler's share of a falling edge
constexpr int kWarmup = 64;
// A change of key state shorter than a third of a dot is noise, but never
// more than 12 ms is taken for noise: a dot estimate running high after the
// sender speeds up must not filter away the new, shorter dots. A dip inside
// a mark must last half a dot (at most 20 ms) to end it: the gaps within a
// letter are a whole dot, and a shorter dip that ended a dash would split
// its letter in two.
constexpr int64_t kGlitchMax = 6, kDipMax = 10;
constexpr double kGlitchDots = 1.0 / 3, kDipDots = 0.5;
// The key goes down above the middle between the levels and up below it by
// this part of their distance either side: enough that the noise on the
// threshold does not chatter the key, little enough that a mark's noise does
// not end it.
constexpr float kHysteresis = 0.07f;
// The signal level over the noise level before the key is read, and while
// it goes on being read (lower: a fade or a step down does not close it).
constexpr float kClear = 4, kStayOpen = 3;
constexpr double kMinWpm = 5, kMaxWpm = 60;
constexpr size_t kMarksKept = 12;
constexpr int kMaxIntegrator = 160;
// A word ends after five dots of key-up, or between the two kinds of gap the
// sender makes where its letters are spaced wider (Farnsworth timing). Gaps
// longer than kLongestGap dots are pauses, not spacing.
constexpr double kWordGap = 5, kLongestGap = 100;
constexpr size_t kGapsKept = 16;
constexpr double kGapKinds = 1.6;  // word gap over letter gap, at least

}  // namespace

struct CwRx {
    double rate = 48000;
    double tone_hz = 700;
    double offset_hz = 0;
    double phase = 0;
    Baseband* baseband = nullptr;
    Spectrum* spectrum = nullptr;
    int spectra = 0;  // averaged so far, up to kSpectraBeforeTracking
    double dot = 0;   // samples (at kRate)
    std::array<cf, kMaxIntegrator> ring{};
    size_t ring_pos = 0;
    float signal = 0, noise = 0;  // tracked envelope levels
    int warmup = 0;               // samples seen, up to kWarmup
    bool open = false;            // the signal stands clear of the noise
    bool key_down = false;
    int under = 0;        // samples of a clear sound below the threshold, key up
    int64_t pending = 0;  // samples the key has seemed to be in the other state
    int64_t run = 0;      // samples in the present key state
    std::string pattern;
    bool word_sent = true;
    std::deque<double> marks;    // recent mark lengths in samples
    std::deque<double> gaps;     // recent letter and word gaps, in dots
    double word_gap = kWordGap;  // dots of key-up that end a word
};

namespace {

double dot_for_wpm(double wpm) {
    return 1.2 / wpm * kRate;
}

int integrator_length(const CwRx* rx) {
    return std::clamp(static_cast<int>(std::lround(rx->dot * 0.5)), 2, kMaxIntegrator);
}

char letter_for(const std::string& pattern) {
    for (int ch = 32; ch < 127; ++ch)
        if (pattern == cw_pattern(static_cast<uint8_t>(ch))) return static_cast<char>(ch);
    return 0;
}

double median(const std::vector<double>& sorted, size_t from, size_t to) {
    return sorted[from + (to - from - 1) / 2];
}

// The dot length from the recent marks: where they split into two groups of
// two or more (the largest ratio between neighbours in length order), dots
// and dashes, each group taken at its median so that a stray mark does not
// pull it; where they do not, they are all dots or all dashes, whichever the
// present estimate makes them.
void estimate_speed(CwRx* rx) {
    if (rx->marks.size() < 4) return;
    std::vector<double> m(rx->marks.begin(), rx->marks.end());
    std::sort(m.begin(), m.end());
    size_t split = 0;
    double widest = 1.8;
    for (size_t i = 2; i + 2 <= m.size(); ++i)
        if (m[i] / m[i - 1] > widest) {
            widest = m[i] / m[i - 1];
            split = i;
        }
    double dot;
    if (split > 0) {
        dot = (median(m, 0, split) + median(m, split, m.size()) / 3) / 2;
    } else {
        double middle = median(m, 0, m.size());
        dot = middle < 2 * rx->dot ? middle : middle / 3;
    }
    rx->dot = std::clamp(dot, dot_for_wpm(kMaxWpm), dot_for_wpm(kMinWpm));
}

void end_mark(CwRx* rx) {
    double len = static_cast<double>(rx->run);
    rx->pattern.push_back(len < 2 * rx->dot ? '.' : '-');
    rx->marks.push_back(len);
    if (rx->marks.size() > kMarksKept) rx->marks.pop_front();
    estimate_speed(rx);
}

// The key-up that ends a word, from the recent letter and word gaps: where
// they split into two groups (the first step up by kGapKinds or more in
// length order, so that a pause does not count as a kind of gap), between
// the shorter group's median and the shortest of the longer group; where they
// do not, they are letter gaps, and a word gap is kGapKinds times theirs.
// Never less than the five dots that the element speed gives.
double word_gap_for(const std::deque<double>& gaps) {
    if (gaps.size() < 4) return kWordGap;
    std::vector<double> g(gaps.begin(), gaps.end());
    std::sort(g.begin(), g.end());
    size_t split = 2;
    while (split < g.size() && g[split] / g[split - 1] < kGapKinds) ++split;
    double letters = median(g, 0, split);
    double words = split < g.size() ? g[split] : letters * kGapKinds * kGapKinds;
    return std::max(kWordGap, std::sqrt(letters * words));
}

void end_gap(CwRx* rx) {
    double dots = static_cast<double>(rx->run) / rx->dot;
    if (dots <= 2 || dots > kLongestGap) return;
    rx->gaps.push_back(dots);
    if (rx->gaps.size() > kGapsKept) rx->gaps.pop_front();
    rx->word_gap = word_gap_for(rx->gaps);
}

// Key up: the letter ends after two dots, the word after the word gap.
void key_up_for(CwRx* rx, std::string& text) {
    if (!rx->pattern.empty() && rx->run > 2 * rx->dot) {
        char ch = letter_for(rx->pattern);
        if (ch != 0) text.push_back(ch);
        rx->pattern.clear();
        rx->word_sent = false;
    }
    if (!rx->word_sent && rx->run > rx->word_gap * rx->dot) {
        text.push_back(' ');
        rx->word_sent = true;
    }
}

// The first few spectra are too few averaged to tell a tone from a peak of
// the noise: a false tone would mix the first real dots away.
void track_tone(CwRx* rx) {
    const std::vector<float>& psd = spectrum_update(rx->spectrum);
    if (rx->spectra < kSpectraBeforeTracking) {
        ++rx->spectra;
        return;
    }
    float floor = spectrum_floor(psd);
    int lo = kNfft / 2 - static_cast<int>(kTrackHz / kRate * kNfft);
    int hi = kNfft / 2 + static_cast<int>(kTrackHz / kRate * kNfft);
    int peak = lo;
    for (int i = lo; i <= hi; ++i)
        if (psd[i] > psd[peak]) peak = i;
    if (psd[peak] < kPeakOverFloor * floor || peak == lo || peak == hi) return;
    // A parabola through the peak and its neighbours places it between bins.
    float a = psd[peak - 1], b = psd[peak], c = psd[peak + 1];
    float shift = 0.5f * (a - c) / (a - 2 * b + c);
    rx->offset_hz = (peak + shift - kNfft / 2.0) * kRate / kNfft;
}

float envelope(CwRx* rx, cf x) {
    cf z =
        x * cf(static_cast<float>(std::cos(rx->phase)), static_cast<float>(-std::sin(rx->phase)));
    rx->phase =
        std::fmod(rx->phase + 2 * std::numbers::pi * rx->offset_hz / kRate, 2 * std::numbers::pi);
    rx->ring[rx->ring_pos] = z;
    rx->ring_pos = (rx->ring_pos + 1) % kMaxIntegrator;
    int len = integrator_length(rx);
    cf sum = 0;
    for (int i = 1; i <= len; ++i)
        sum += rx->ring[(rx->ring_pos + kMaxIntegrator - i) % kMaxIntegrator];
    return std::abs(sum) / static_cast<float>(len);
}

// The signal level rises fast, so that the first dot of a new signal is not
// lost, and settles to the marks' level while the key is down. While the key
// is up it holds -- a gap is no reason to forget the signal -- unless a clear
// sound below the threshold is heard: then the signal got weaker (a fade, a
// level step) and the level is brought down to it once it has lasted longer
// than an edge. The noise level is the average envelope while the key is up,
// once the falling edge of the last mark has passed the integrator, of the
// envelope that is not a clear sound: a weaker signal is not taken for noise
// while the threshold comes down to it, and noise that rises still pulls the
// level up by its own dips.
void track_levels(CwRx* rx, float env, float middle) {
    if (rx->warmup < kWarmup) {
        // Both start at the mean of the first sound heard once the resampler
        // has filled: nothing is read as keyed until the two have come apart.
        if (++rx->warmup > kWarmup / 2) rx->noise += env / (kWarmup / 2);
        rx->signal = rx->noise;
        return;
    }
    auto rate = [rx](double per_dot) {
        return static_cast<float>(std::min(1.0, per_dot / rx->dot));
    };
    if (env > rx->signal) {
        rx->signal += rate(kAttackPerDot) * (env - rx->signal);
        return;
    }
    if (rx->key_down) {
        double clear = std::clamp(rx->signal / (kFastSettleAt * rx->noise), 1.0f, kFastSettle);
        rx->signal += rate(kSettlePerDot * clear) * (env - rx->signal);
        return;
    }
    // Past the falling edge of the last mark, and (for a clear sound) past
    // the rising edge of a mark the key has not yet gone down for.
    int edge = integrator_length(rx) + kEdgeSamples;
    if (rx->run <= edge || env > middle) {
        rx->under = 0;
        return;
    }
    if (env > kClearSound * rx->noise) {
        if (++rx->under > edge) rx->signal = std::min(rx->signal, kOverWeaker * env);
    } else {
        // A dip of the noise on a weak signal does not start the count again.
        rx->under = std::max(0, rx->under - 2);
        rx->noise += rate(kSettlePerDot) * (env - rx->noise);
    }
}

// A change of key state counts once it has lasted a third of a dot (at most
// kGlitchMax), the end of a mark once it has lasted half a dot (at most
// kDipMax): shorter ones are noise.
void step(CwRx* rx, cf x, std::string& text) {
    float env = envelope(rx, x);
    float middle = 0.5f * (rx->signal + rx->noise);
    float hysteresis = kHysteresis * (rx->signal - rx->noise);
    bool above = env > (rx->key_down ? middle - hysteresis : middle + hysteresis);
    track_levels(rx, env, middle);
    rx->open = rx->signal > (rx->open ? kStayOpen : kClear) * rx->noise;
    bool down = above && rx->open;
    ++rx->run;
    if (down == rx->key_down) {
        rx->pending = 0;
        if (!down) key_up_for(rx, text);
        return;
    }
    double dots = rx->key_down ? kDipDots : kGlitchDots;
    int64_t most = rx->key_down ? kDipMax : kGlitchMax;
    if (++rx->pending < std::clamp<int64_t>(std::lround(rx->dot * dots), 2, most)) return;
    rx->run -= rx->pending;
    if (rx->key_down)
        end_mark(rx);
    else
        end_gap(rx);
    rx->key_down = down;
    rx->run = rx->pending;
    rx->pending = 0;
}

}  // namespace

CwRx* cw_rx_create(double rate, double wpm, double tone_hz) {
    auto* rx = new CwRx;
    rx->rate = rate;
    rx->tone_hz = tone_hz;
    rx->dot = dot_for_wpm(wpm);
    rx->baseband = baseband_create(rate, tone_hz, kRate);
    rx->spectrum = spectrum_create(kNfft, 0.2f, kSpectrumEvery);
    return rx;
}

void cw_rx_destroy(CwRx* rx) {
    if (rx == nullptr) return;
    baseband_destroy(rx->baseband);
    spectrum_destroy(rx->spectrum);
    delete rx;
}

void cw_rx_process(CwRx* rx, const float* x, size_t n, std::string& text) {
    baseband_run(
        rx->baseband, rx->spectrum, x, n, [rx] { track_tone(rx); },
        [rx, &text](cf v) { step(rx, v, text); });
}

double cw_rx_wpm(const CwRx* rx) {
    return 1.2 * kRate / rx->dot;
}

double cw_rx_tone_hz(const CwRx* rx) {
    return rx->tone_hz + rx->offset_hz;
}
