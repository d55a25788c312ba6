// The AMTOR ARQ link measured: two stations on the software TU's modem,
// joined sample by sample through the test support's channel in simulated
// time, 10 ms each way. Station A calls B and sends random letters and
// spaces without end; after the link stands, the characters B receives in
// a fixed time give the net throughput (characters a minute) and, against
// the text A sent, the rate of wrong characters (edit distance over the
// characters received). White Gaussian noise and the F.1487 moderate and
// poor fading channels, SNR in 2500 Hz from -10 to +10 dB; beside them the
// figures of a block-level Monte Carlo with hard decisions (300 000
// cycles). Then the longest one-way delay at which the link still carries
// text. Usage: arq_bench [seconds of traffic a point, default 120]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "arq_link_support.h"
#include "signal_support.h"

namespace {

constexpr double kRate = 8000;

struct Anchor {
    double snr;
    double chars_min;
    double wrong;
};
// The hard-decision block-level figures.
constexpr Anchor kAnchors[] = {{-8, 66, 6e-2},  {-7, 132, 2.1e-2}, {-6, 222, 5.5e-3},
                               {-5, 308, 1e-3}, {-4, 364, 1.3e-4}, {-2, 398, 0},
                               {0, 400, 0}};

const Anchor* anchor_at(double snr) {
    for (const Anchor& a : kAnchors)
        if (a.snr == snr) return &a;
    return nullptr;
}

std::string letters(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string t;
    for (size_t i = 0; i < n; ++i) {
        unsigned r = rng() % 27;
        t += r == 26 ? ' ' : static_cast<char>('A' + r);
    }
    return t;
}

struct Result {
    bool linked = false;
    double chars_min = 0;
    double wrong = 0;
    size_t received = 0;
    int lost = 0;
};

Result measure(double snr, const Fading* fading, double delay_ms, double seconds, uint32_t seed) {
    ChannelSettings a{delay_ms, snr, 0, 0, seed, fading, seconds + 120};
    ChannelSettings b{delay_ms, snr, 0, 0, seed + 1000, fading, seconds + 120};
    ArqPair p;
    arq_pair_init(p, kRate, a, b);
    std::string text = letters(static_cast<size_t>(seconds / 60 * 400 + 200), seed);
    arq_station_send(p.st[0], text);
    arq_pair_call(p, 0);
    Result r;
    r.linked = arq_pair_run_until(p, 60, [&] {
        return arq_pair_count(p, 0, ArqEvent::kLinked) > 0 &&
               arq_pair_count(p, 1, ArqEvent::kLinked) > 0;
    });
    if (r.linked) {
        size_t before = p.received[1].size();
        arq_pair_run(p, seconds);
        std::string got = p.received[1];
        r.received = got.size() - before;
        r.chars_min = static_cast<double>(r.received) / seconds * 60;
        size_t errors = edit_distance(text.substr(0, got.size()), got);
        r.wrong = got.empty() ? 0 : static_cast<double>(errors) / static_cast<double>(got.size());
        r.lost = arq_pair_count(p, 0, ArqEvent::kLost) + arq_pair_count(p, 1, ArqEvent::kLost);
    }
    arq_pair_free(p);
    return r;
}

void table(const char* name, const Fading* fading, double seconds) {
    std::printf("\n%s, 10 ms each way, %.0f s of traffic a point\n", name, seconds);
    std::printf("  SNR dB  chars/min  wrong rate  links lost | hard-decision chars/min  wrong\n");
    for (double snr = -10; snr <= 10; snr += 1) {
        if (snr > 0 && static_cast<int>(snr) % 2 != 0) continue;
        Result r = measure(snr, fading, 10, seconds, 7 + static_cast<uint32_t>(snr + 20));
        std::printf("  %6.0f  ", snr);
        if (r.linked) {
            std::printf("%9.1f  %10.2e  %10d |", r.chars_min, r.wrong, r.lost);
        } else {
            std::printf("%9s  %10s  %10s |", "no link", "-", "-");
        }
        const Anchor* a = fading == nullptr ? anchor_at(snr) : nullptr;
        if (a != nullptr) std::printf(" %23.0f  %.1e", a->chars_min, a->wrong);
        std::printf("\n");
        std::fflush(stdout);
    }
}

void delay_limit(double seconds) {
    std::printf("\nOne-way delay, white noise at +10 dB, %.0f s of traffic a point\n", seconds);
    std::printf("  delay ms  chars/min\n");
    for (double d : {0.0, 10.0, 20.0, 30.0, 40.0, 45.0, 46.0, 47.0, 48.0, 49.0, 50.0, 55.0}) {
        Result r = measure(10, nullptr, d, seconds, 99);
        if (r.linked) {
            std::printf("  %8.0f  %9.1f\n", d, r.chars_min);
        } else {
            std::printf("  %8.0f  %9s\n", d, "no link");
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 120;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: arq_bench [seconds of traffic a point]\n");
        return 2;
    }
    table("White Gaussian noise", nullptr, seconds);
    table("Fading, F.1487 moderate (1 ms, 0.5 Hz)", &kFadingModerate, seconds);
    table("Fading, F.1487 poor (2 ms, 1 Hz)", &kFadingPoor, seconds);
    delay_limit(seconds / 4);
    return 0;
}
