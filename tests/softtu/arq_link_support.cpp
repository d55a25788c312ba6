#include "arq_link_support.h"

#include <liquid/liquid.h>

#include <numbers>

namespace {

constexpr double kStepSeconds = 0.005;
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
    double phase = 0;
    std::mt19937 rng;
    std::normal_distribution<float> noise{0, 1};
};

namespace {

LinkChannel* channel_create(const ChannelSettings& s, double rate) {
    auto* c = new LinkChannel;
    c->s = s;
    c->rate = rate;
    c->ratio = 1 / (1 + s.clock_ppm * 1e-6);
    c->read = -s.delay_ms * rate / 1000;
    c->hilbert = firhilbf_create(32, 60);
    c->rng.seed(s.seed);
    double sigma2 =
        std::isinf(s.snr_db) ? 0 : kTonePower / std::pow(10.0, s.snr_db / 10) * (rate / 2) / 2500;
    c->noise = std::normal_distribution<float>(0, static_cast<float>(std::sqrt(sigma2)));
    return c;
}

void channel_push(LinkChannel* c, const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        float v = x[i];
        if (c->s.offset_hz != 0) {
            std::complex<float> a;
            firhilbf_r2c_execute(c->hilbert, v, &a);
            c->phase = std::fmod(c->phase + 2 * std::numbers::pi * c->s.offset_hz / c->rate,
                                 2 * std::numbers::pi);
            v = static_cast<float>(a.real() * std::cos(c->phase) - a.imag() * std::sin(c->phase));
        }
        c->line.push_back(v);
    }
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

// One step: each station sends its samples of the step, then hears them.
static void pair_step(ArqPair& p) {
    size_t n[2];
    std::vector<float> buf[2];
    for (int i = 0; i < 2; ++i) {
        double want = kStepSeconds * p.rate * (1 + p.clock[i] * 1e-6) + p.owed[i];
        n[i] = static_cast<size_t>(std::floor(want));
        p.owed[i] = want - static_cast<double>(n[i]);
        buf[i].resize(n[i]);
        ArqOut out;
        arq_station_speak(p.st[i], buf[i].data(), n[i], out);
        channel_push(p.ch[i], buf[i].data(), n[i]);
        arq_station_text(p.st[i], out, p.received[i], p.confirmed[i]);
        p.events[i].insert(p.events[i].end(), out.events.begin(), out.events.end());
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

void arq_pair_run(ArqPair& p, double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += kStepSeconds) pair_step(p);
}

int arq_pair_count(const ArqPair& p, int i, ArqEvent e) {
    int c = 0;
    for (ArqEvent x : p.events[i]) c += x == e;
    return c;
}
