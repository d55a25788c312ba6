// Two ARQ stations joined sample by sample through a radio channel each
// way, in simulated time: a delay, white Gaussian noise at an SNR in
// 2500 Hz, the test support's fading paths (their gains from
// channel_path_gain, applied to the analytic signal as it streams), a
// frequency offset, and the receiving station's sample clock off the
// sender's by some parts a million; bursts lost on demand. Both stations run in steps of a few
// milliseconds: each sends its step's samples, then hears its step's.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "softtu/arq.h"
#include "support/channel.h"

struct ChannelSettings {
    double delay_ms = 10;      // at least the analytic filter's 8 ms with fading or an offset
    double snr_db = INFINITY;  // in 2500 Hz, against the transmitter's tone
    double offset_hz = 0;
    double clock_ppm = 0;  // station 1's clock against station 0's (A to B only)
    uint32_t seed = 1;
    const Fading* fading = nullptr;  // the fading channel of the test support, or none
    double fading_seconds = 900;     // how long its path gains are made for
};

struct LinkChannel;

struct ArqPair {
    double rate = 8000;
    ArqStation st[2];
    LinkChannel* ch[2] = {nullptr, nullptr};  // ch[i] carries station i's audio
    double clock[2] = {0, 0};                 // station clocks against the simulation's, ppm
    double owed[2] = {0, 0};                  // fractions of a sample
    std::string received[2], confirmed[2];
    std::vector<ArqEvent> events[2];
    std::vector<ArqTx> sent[2];  // every burst each station keyed
    // Bursts that never reach the other station: station `from`'s burst
    // number `index`, from zero.
    std::function<bool(int from, int index, const ArqTx& tx)> lose;
    std::vector<std::pair<double, double>> blackouts;   // seconds
    std::vector<std::pair<int64_t, int64_t>> lost[2];   // samples silenced
    std::vector<std::pair<int64_t, int64_t>> keyed[2];  // each station's keyed samples
    double seconds = 0;                                 // simulated so far
    // Both stations' audio as a third station near them hears it, kept
    // when `listener` is set.
    bool listener = false;
    std::vector<float> heard_by_listener;
};

// Station 0 has selcal "AAAA", station 1 "BBBB". `ch[i]` is the channel
// from station i to the other; station 1's clock runs `ch[0].clock_ppm` off
// station 0's.
void arq_pair_init(ArqPair& p, double rate, const ChannelSettings& a_to_b,
                   const ChannelSettings& b_to_a);
void arq_pair_free(ArqPair& p);
// Station `from` calls the other.
void arq_pair_call(ArqPair& p, int from);
void arq_pair_run(ArqPair& p, double seconds);
// Runs until `done` holds; false when `seconds` ran out first.
template <typename F>
bool arq_pair_run_until(ArqPair& p, double seconds, F done) {
    for (double t = 0; t < seconds; t += 0.05) {
        arq_pair_run(p, 0.05);
        if (done()) return true;
    }
    return false;
}
int arq_pair_count(const ArqPair& p, int i, ArqEvent e);
// How many of station i's bursts held exactly these words.
int arq_pair_sent(const ArqPair& p, int i, const std::vector<uint8_t>& words);
// Nothing gets through either way from `from_s` to `to_s` (simulated).
void arq_pair_blackout(ArqPair& p, double from_s, double to_s);
