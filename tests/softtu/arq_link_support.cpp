#include "arq_link_support.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <numbers>

namespace {

constexpr double kStepSeconds = 0.005;
constexpr unsigned kHilbertM = 32;  // the analytic signal's filter: 4 m + 1 taps, 2 m samples late
constexpr double kGainRate = 400;   // samples a second of the fading paths' gains
constexpr double kTonePower = 0.5 * 0.5 / 2;  // the transmitter's tone, amplitude 0.5
const uint8_t kSelcals[2][4] = {{0x47, 0x47, 0x47, 0x47}, {0x72, 0x72, 0x72, 0x72}};
const char* const kNames[2] = {"AAAA", "BBBB"};

}  // namespace

// The sender's samples go in at its clock; the receiver reads them at its
// own, `ratio` of the sender's samples a sample, `delay` later.
struct LinkChannel {
    ChannelSettings s;
    double rate = 8000;
    std::deque<float> line;  // sent samples from `base` on
    int64_t base = 0;
    double read = 0;  // the next sample to read, in the sender's samples
    double ratio = 1;
    firhilbf hilbert = nullptr;
    bool analytic = false;  // the signal goes through the analytic filter
    double phase = 0;
    std::vector<std::complex<float>> gain[2];  // the fading paths' gains
    std::deque<std::complex<float>> recent;    // the analytic signal, for the second path
    int64_t pushed = 0;
    std::mt19937 rng;
    std::normal_distribution<float> noise{0, 1};
};

namespace {

LinkChannel* channel_create(const ChannelSettings& s, double rate) {
    auto* c = new LinkChannel;
    c->s = s;
    c->rate = rate;
    c->ratio = 1 / (1 + s.clock_ppm * 1e-6);
    // Fading and a frequency offset work on the analytic signal, whose filter
    // is part of the delay (it cannot be less); a plain channel goes without.
    c->analytic = s.fading != nullptr || s.offset_hz != 0;
    double filter = c->analytic ? 2.0 * kHilbertM : 0;
    c->read = -std::max(0.0, s.delay_ms * rate / 1000 - filter);
    c->hilbert = firhilbf_create(kHilbertM, 60);
    if (s.fading != nullptr) {
        auto n = static_cast<size_t>(s.fading_seconds * kGainRate);
        for (int path = 0; path < s.fading->paths; ++path)
            c->gain[path] = channel_path_gain(n, kGainRate, s.fading->spread_hz,
                                              s.seed * 2654435761u + static_cast<uint32_t>(path));
    }
    c->rng.seed(s.seed);
    double sigma2 =
        std::isinf(s.snr_db) ? 0 : kTonePower / std::pow(10.0, s.snr_db / 10) * (rate / 2) / 2500;
    c->noise = std::normal_distribution<float>(0, static_cast<float>(std::sqrt(sigma2)));
    return c;
}

std::complex<float> gain_at(const std::vector<std::complex<float>>& g, double t) {
    double x = t * kGainRate;
    auto k = static_cast<size_t>(x);
    if (k + 1 >= g.size()) return g.empty() ? 0 : g.back();
    auto f = static_cast<float>(x - static_cast<double>(k));
    return (1 - f) * g[k] + f * g[k + 1];
}

// The analytic signal of one sample through the fading paths and turned by
// the offset; its real part goes on the line.
float channel_sample(LinkChannel* c, float v) {
    if (!c->analytic) return v;
    std::complex<float> a;
    firhilbf_r2c_execute(c->hilbert, v, &a);
    if (c->s.fading != nullptr) {
        const Fading& f = *c->s.fading;
        auto lag = static_cast<size_t>(std::lround(f.delay_ms / 1000 * c->rate));
        c->recent.push_front(a);
        if (c->recent.size() > lag + 1) c->recent.pop_back();
        double t = static_cast<double>(c->pushed) / c->rate;
        auto share = static_cast<float>(std::sqrt(1.0 / f.paths));
        std::complex<float> late = c->recent.size() > lag ? c->recent[lag] : 0;
        a = share *
            (gain_at(c->gain[0], t) * a + (f.paths > 1 ? gain_at(c->gain[1], t) * late : 0));
    }
    c->phase =
        std::fmod(c->phase + 2 * std::numbers::pi * c->s.offset_hz / c->rate, 2 * std::numbers::pi);
    ++c->pushed;
    return static_cast<float>(a.real() * std::cos(c->phase) - a.imag() * std::sin(c->phase));
}

void channel_push(LinkChannel* c, const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) c->line.push_back(channel_sample(c, x[i]));
}

float sent_at(const LinkChannel* c, int64_t i) {
    if (i < c->base || i >= c->base + static_cast<int64_t>(c->line.size())) return 0;
    return c->line[static_cast<size_t>(i - c->base)];
}

void channel_pull(LinkChannel* c, float* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        auto k = static_cast<int64_t>(std::floor(c->read));
        auto f = static_cast<float>(c->read - static_cast<double>(k));
        y[i] = (1 - f) * sent_at(c, k) + f * sent_at(c, k + 1) + c->noise(c->rng);
        c->read += c->ratio;
    }
    auto keep = static_cast<int64_t>(std::floor(c->read)) - 4;
    while (c->base < keep && !c->line.empty()) {
        c->line.pop_front();
        ++c->base;
    }
}

}  // namespace

void arq_pair_init(ArqPair& p, double rate, const ChannelSettings& a_to_b,
                   const ChannelSettings& b_to_a) {
    p.rate = rate;
    for (int i = 0; i < 2; ++i) {
        arq_station_init(p.st[i], rate, false, arq_timing(rate));
        arq_set_own(p.st[i].link, kSelcals[i], kNames[i]);
    }
    p.ch[0] = channel_create(a_to_b, rate);
    p.ch[1] = channel_create(b_to_a, rate);
    p.ch[1]->ratio = 1 + a_to_b.clock_ppm * 1e-6;  // the same two clocks the other way
    p.clock[0] = 0;
    p.clock[1] = a_to_b.clock_ppm;
}

void arq_pair_free(ArqPair& p) {
    for (int i = 0; i < 2; ++i) {
        arq_station_free(p.st[i]);
        if (p.ch[i] != nullptr) firhilbf_destroy(p.ch[i]->hilbert);
        delete p.ch[i];
        p.ch[i] = nullptr;
    }
}

void arq_pair_call(ArqPair& p, int from) {
    ArqStation& s = p.st[from];
    arq_call(s.link, kSelcals[1 - from], kNames[1 - from], s.spoken + s.link.t.ptt_lead);
}

namespace {

// Records the bursts keyed since the last look, and which of them are to
// be lost.
void note_bursts(ArqPair& p, int i) {
    for (const ArqBurstAudio& b : p.st[i].tx) {
        if (!p.sent[i].empty() && p.sent[i].back().at >= b.at) continue;
        ArqTx tx = b.sent;
        int index = static_cast<int>(p.sent[i].size());
        p.sent[i].push_back(tx);
        bool blackout = false;
        double at_s = static_cast<double>(tx.at) / p.rate;
        for (const auto& [from, to] : p.blackouts)
            blackout = blackout || (at_s >= from && at_s < to);
        if (blackout || (p.lose && p.lose(i, index, tx)))
            p.lost[i].push_back({tx.at, tx.at + static_cast<int64_t>(b.audio.size())});
    }
}

void note_keyed(ArqPair& p, int i, int64_t from, size_t n) {
    for (int64_t t = from; t < from + static_cast<int64_t>(n); ++t) {
        if (!arq_station_keyed(p.st[i], t)) continue;
        if (!p.keyed[i].empty() && p.keyed[i].back().second == t)
            ++p.keyed[i].back().second;
        else
            p.keyed[i].push_back({t, t + 1});
    }
}

void silence_lost(ArqPair& p, int i, int64_t from, std::vector<float>& buf) {
    for (const auto& [on, off] : p.lost[i]) {
        for (size_t k = 0; k < buf.size(); ++k) {
            int64_t t = from + static_cast<int64_t>(k);
            if (t >= on && t < off) buf[k] = 0;
        }
    }
}

// One step: each station sends its samples of the step, then hears them.
void pair_step(ArqPair& p) {
    size_t n[2];
    std::vector<float> buf[2], listener_copy[2];
    for (int i = 0; i < 2; ++i) {
        double want = kStepSeconds * p.rate * (1 + p.clock[i] * 1e-6) + p.owed[i];
        n[i] = static_cast<size_t>(std::floor(want));
        p.owed[i] = want - static_cast<double>(n[i]);
        buf[i].resize(n[i]);
        ArqOut out;
        int64_t from = p.st[i].spoken;
        arq_station_speak(p.st[i], buf[i].data(), n[i], out);
        note_bursts(p, i);
        note_keyed(p, i, from, n[i]);
        if (p.listener) listener_copy[i] = buf[i];  // a burst lost between them is heard here
        silence_lost(p, i, from, buf[i]);
        channel_push(p.ch[i], buf[i].data(), n[i]);
        arq_station_text(p.st[i], out, p.received[i], p.confirmed[i]);
        p.events[i].insert(p.events[i].end(), out.events.begin(), out.events.end());
    }
    if (p.listener) {
        size_t at = p.heard_by_listener.size(), both = std::min(n[0], n[1]);
        p.heard_by_listener.resize(at + both);
        for (size_t k = 0; k < both; ++k)
            p.heard_by_listener[at + k] = listener_copy[0][k] + listener_copy[1][k];
    }
    for (int i = 0; i < 2; ++i) {
        channel_pull(p.ch[1 - i], buf[i].data(), n[i]);
        ArqOut out;
        arq_station_hear(p.st[i], buf[i].data(), n[i], out);
        arq_station_text(p.st[i], out, p.received[i], p.confirmed[i]);
        p.events[i].insert(p.events[i].end(), out.events.begin(), out.events.end());
    }
    p.seconds += kStepSeconds;
}

}  // namespace

void arq_pair_run(ArqPair& p, double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += kStepSeconds) pair_step(p);
}

int arq_pair_count(const ArqPair& p, int i, ArqEvent e) {
    int c = 0;
    for (ArqEvent x : p.events[i]) c += x == e;
    return c;
}

int arq_pair_sent(const ArqPair& p, int i, const std::vector<uint8_t>& words) {
    int c = 0;
    for (const ArqTx& tx : p.sent[i]) {
        bool same = tx.n == static_cast<int>(words.size());
        for (int k = 0; same && k < tx.n; ++k) same = tx.words[k] == words[static_cast<size_t>(k)];
        c += same;
    }
    return c;
}

void arq_pair_blackout(ArqPair& p, double from_s, double to_s) {
    p.blackouts.push_back({from_s, to_s});
}
