// The software TU's receivers measured beside minimodem's and fldigi's
// (modem programs written by others) on the same recordings in the same
// run, each table printed as Markdown once its points are done:
//   cpu       receiver CPU for one second of 48 kHz audio;
//   awgn      RTTY 45.45 baud 170 Hz character error rate against Eb/N0,
//             4-14 dB, white Gaussian noise, with the 1 % points and the
//             theory of non-coherent FSK;
//   offsets   the tones off tune at 10 dB;   drift  the tones drifting;
//   fading    the ITU-R F.1487 two-path channels (good, moderate, poor,
//             flutter) at Eb/N0 10-30 dB;
//   flat      flat 1 Hz Rayleigh fading without noise, and the mark 20 dB
//             above the space at 20 dB;
//   steps     level steps of -40 to +40 dB and back;
//   pauses    20 pauses of silence and 20 of idle mark, 0-30 s, and pauses
//             before a weaker or stronger transmission;
//   framings  minimodem's transmissions in every stop length and ASCII
//             framing, exact or not;
//   cw        CW at +6 and +3 dB SNR in 500 Hz, on the poor channel, and a
//             Farnsworth sender;
//   cwspeed   a CW sender that goes from 15 to 30 WPM (QSOBENCH alone).
// Every point makes its own audio from its own seed (the channel model of
// tests/support/channel.h; --seed moves them all, to measure the spread of a
// figure) and runs in one of several worker processes, each
// with its own fldigi (fed 4 times faster than real time: at 8 a loaded
// machine left it behind on some long recordings). CER is the edit distance
// between the text sent and the best-matching stretch of the text printed,
// over the characters sent: what a receiver prints before or after the
// message (fldigi prints noise) is not counted against it. In RTTY
// each character is taken by its Baudot code, so that a shift made by the
// noise does not count against all the letters after it.
//
// Usage: modem_bench [N] [--tables a,b,...] [--jobs J] [--no-fldigi] [--fldigi-speed X]
//   N random characters an RTTY point (default 2000; CW points N/8).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "modem_peers.h"
#include "modem_pool.h"
#include "modem_tables.h"

namespace {

struct Options {
    Settings settings;
    std::set<std::string> tables;  // empty: all
    int jobs = 0;
    bool fldigi = true;
    double fldigi_speed = 4;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--tables" && i + 1 < argc) {
            std::istringstream in(argv[++i]);
            for (std::string key; std::getline(in, key, ',');) o.tables.insert(key);
        } else if (a == "--seed" && i + 1 < argc) {
            o.settings.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--jobs" && i + 1 < argc) {
            o.jobs = std::atoi(argv[++i]);
        } else if (a == "--fldigi-speed" && i + 1 < argc) {
            o.fldigi_speed = std::atof(argv[++i]);
        } else if (a == "--no-fldigi") {
            o.fldigi = false;
        } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
            o.settings.n = static_cast<size_t>(std::atol(a.c_str()));
        } else {
            return false;
        }
    }
    return o.settings.n > 0 && o.jobs >= 0 && o.fldigi_speed > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: modem_bench [N] [--tables cpu,awgn,offsets,drift,fading,flat,steps,"
            "pauses,framings,cw,cwspeed] [--seed S] [--jobs J] [--no-fldigi] [--fldigi-speed X]\n");
        return 2;
    }
    if (o.jobs == 0) o.jobs = static_cast<int>(std::clamp(sysconf(_SC_NPROCESSORS_ONLN), 1L, 6L));
    bool fldigi = o.fldigi && access("/usr/bin/fldigi", X_OK) == 0;
    peers_use_fldigi(fldigi, o.fldigi_speed);
    std::vector<Table> all = {
        cpu_table(o.settings),   awgn_table(o.settings),    offsets_table(o.settings),
        drift_table(o.settings), fading_table(o.settings),  flat_table(o.settings),
        steps_table(o.settings), pauses_table(o.settings),  framings_table(o.settings),
        cw_table(o.settings),    cw_speed_table(o.settings)};
    std::vector<Table> tables;
    for (Table& t : all)
        if (o.tables.empty() || o.tables.count(t.key) != 0) tables.push_back(std::move(t));
    std::printf(
        "minimodem: %s\nfldigi: %s\nworkers: %d\n",
        peers_have_minimodem() ? peers_minimodem_path().c_str()
                               : "not installed (its columns are empty)",
        fldigi
            ? "/usr/bin/fldigi, headless (Xvfb, a PulseAudio of its own), fed faster than real time"
            : "not used (its columns are empty)",
        o.jobs);
    if (fldigi) std::printf("fldigi fed at: %gx\n", o.fldigi_speed);
    std::vector<Job> jobs;
    std::vector<size_t> ends;
    for (const Table& t : tables) {
        jobs.insert(jobs.end(), t.jobs.begin(), t.jobs.end());
        ends.push_back(jobs.size());
    }
    size_t printed = 0;
    run_jobs(
        jobs, o.jobs,
        [&](size_t ready, const std::vector<JobResult>& results) {
            while (printed < tables.size() && ends[printed] <= ready) {
                tables[printed].print(results.data() + ends[printed] - tables[printed].jobs.size());
                std::fflush(stdout);
                ++printed;
            }
        },
        peers_stop_fldigi);
}
