// The RTTY tables on noise, offsets, drift and fading, and the CPU table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "modem_tables.h"
#include "signal_support.h"
#include "support/channel.h"
#include "text_match.h"

namespace {

// The receivers' CPU on about a minute of `mode` at 48 kHz, milliseconds a
// second of audio each.
Job cpu_job(const PeerMode& mode, uint32_t seed) {
    // The mode is captured by value, so the caller must finish setting its rate and arguments
    // before calling cpu_job.
    return [mode, seed] {
        std::mt19937 rng(seed);
        bool cw = mode.ours.starts_with("cw"), ascii = mode.ours == "ascii";
        // The lengths are chosen for about a minute of audio: 360 RTTY letters of 7.5 bits at
        // 45.45 baud last 59.4 s. Only CW gets spaces, after every fifth letter.
        std::string text = random_letters(cw ? 150 : ascii ? 600 : 360, rng, cw ? 5 : 0);
        std::vector<float> audio = transmit(mode.ours, text, mode.rate);
        add_noise(audio, mode.rate, cw ? 6 : 12, cw ? 0 : ascii ? 110 : kBaud, rng, 500);
        Heard h = hear(mode, audio);
        double seconds = static_cast<double>(audio.size()) / mode.rate;
        // CPU seconds become milliseconds a second of audio: 0.3 s spent on 60 s gives 5. fldigi
        // is divided by its own audio time, because its CPU figure also covers the silence fed
        // around the file. An absent receiver gives NaN, printed as "-".
        return JobResult{
            {1000 * h.ours_cpu / seconds, h.has_minimodem ? 1000 * h.minimodem_cpu / seconds : NAN,
             h.has_fldigi ? 1000 * h.fldigi_cpu / h.fldigi_audio_s : NAN, NAN, NAN, NAN}};
    };
}

}  // namespace

Table cpu_table(const Settings& s) {
    constexpr double kCpuRate = 48000;
    PeerMode rtty = rtty_peers(), ascii = rtty_peers(), cw = cw_peers(20);
    // ASCII starts from the RTTY peers and replaces what differs: minimodem gets the tone pair and
    // 110 baud spelled out, and the emptied fldigi modem leaves that column without a figure.
    ascii.ours = "ascii";
    ascii.minimodem = "-M 2125 -S 2295 110";
    ascii.fldigi.clear();
    for (PeerMode* m : {&rtty, &ascii, &cw}) m->rate = kCpuRate;
    Table t{
        "cpu", {cpu_job(rtty, s.seed), cpu_job(ascii, s.seed + 1), cpu_job(cw, s.seed + 2)}, {}};
    t.print = [](const JobResult* r) {
        std::printf(
            "\n### Receiver CPU for 1 s of 48 kHz audio, ms (about a minute of each mode; "
            "fldigi's process with its GUI under Xvfb)\n\n");
        std::printf("| mode %s QSOBENCH / minimodem | QSOBENCH / fldigi |\n|---%s---:|---:|\n",
                    kHeader, kRule);
        const char* names[] = {"RTTY 45.45, 12 dB", "ASCII 110, 12 dB",
                               "CW 20 WPM, +6 dB in 500 Hz"};
        // The ratios are QSOBENCH's CPU over the other receiver's, so below 1 means it used less:
        // 5 ms against 20 ms prints 0.25. NaN on either side carries through the division and
        // prints "-".
        for (int i = 0; i < 3; ++i)
            std::printf("| %s %s %s | %s |\n", names[i], three(r[i], 2).c_str(),
                        fixed(r[i].v[0] / r[i].v[1], 2).c_str(),
                        fixed(r[i].v[0] / r[i].v[2], 3).c_str());
    };
    return t;
}

Table awgn_table(const Settings& s) {
    std::vector<double> dbs;
    for (double db = 4; db <= 14; db += 1) dbs.push_back(db);
    Table t{"awgn", {}, {}};
    // Each point's seed is the table's base plus its index, here 100 to 110 above the setting. The
    // other tables start at other hundreds, so no two points share a random sequence under one
    // setting.
    for (size_t i = 0; i < dbs.size(); ++i)
        t.jobs.push_back(rtty_job(
            s.n, s.seed + 100 + static_cast<uint32_t>(i),
            [db = dbs[i]](std::vector<float>& a, std::mt19937& rng) { noise(a, db, rng); }));
    // The levels are copied into the printer, which runs after this function has returned.
    t.print = [dbs, n = s.n](const JobResult* r) {
        std::printf(
            "\n### RTTY 45.45 baud, 170 Hz, white Gaussian noise: CER (%zu random letters a "
            "point)\n\n",
            n);
        std::printf("| Eb/N0 dB %s theory |\n|---:%s---:|\n", kHeader, kRule);
        // One curve a receiver and the theory last, gathered while the rows print so that the
        // closing row can interpolate on them.
        std::vector<double> c[4];
        for (size_t i = 0; i < dbs.size(); ++i) {
            std::printf("| %.0f %s %s |\n", dbs[i], three(r[i]).c_str(),
                        fixed(theory_cer(dbs[i])).c_str());
            for (int k = 0; k < 3; ++k) c[k].push_back(r[i].v[k]);
            c[3].push_back(theory_cer(dbs[i]));
        }
        // Theory gives 0.0250 at 10 dB and 0.0069 at 11 dB, so its 1 % point comes out near 10.71
        // dB. A curve that does not cross 1 % within 4 to 14 dB, or belongs to an absent receiver,
        // shows "-".
        std::printf("| **1 %% CER at (dB)** | %s | %s | %s | %s |\n",
                    fixed(one_percent_db(dbs, c[0]), 2).c_str(),
                    fixed(one_percent_db(dbs, c[1]), 2).c_str(),
                    fixed(one_percent_db(dbs, c[2]), 2).c_str(),
                    fixed(one_percent_db(dbs, c[3]), 2).c_str());
    };
    return t;
}

namespace {

using Shift = std::function<double(double)>;
// A table row: its label and the tone offset in Hz as a function of the time in seconds. An empty
// function means the audio is left unshifted.
struct Named {
    std::string name;
    Shift hz;
};

// Common builder of the offset and drift tables: one job a row, all at 10 dB, differing only in
// the shift and the seed.
Table shift_table(const Settings& s, const std::string& key, const std::string& title,
                  std::vector<Named> rows, uint32_t seed) {
    Table t{key, {}, {}};
    for (size_t i = 0; i < rows.size(); ++i)
        t.jobs.push_back(rtty_job(s.n, seed + static_cast<uint32_t>(i),
                                  [hz = rows[i].hz](std::vector<float>& a, std::mt19937& rng) {
                                      // The shift comes before the noise, so only the signal moves
                                      // and the noise stays as generated. The in-tune row skips
                                      // channel_shift altogether.
                                      if (hz) a = channel_shift(a, kRate, hz);
                                      noise(a, 10, rng);
                                  }));
    t.print = [rows, title, n = s.n](const JobResult* r) {
        std::printf("\n### %s: CER at Eb/N0 10 dB (%zu letters each)\n\n", title.c_str(), n);
        std::printf("| tones %s\n|---%s\n", kHeader, kRule);
        for (size_t i = 0; i < rows.size(); ++i)
            std::printf("| %s %s\n", rows[i].name.c_str(), three(r[i]).c_str());
    };
    return t;
}

}  // namespace

Table offsets_table(const Settings& s) {
    return shift_table(s, "offsets", "RTTY 45.45, the tones off tune",
                       {{"in tune", nullptr},
                        {"+10 Hz", [](double) { return 10.0; }},
                        {"-10 Hz", [](double) { return -10.0; }},
                        {"+30 Hz", [](double) { return 30.0; }},
                        {"-30 Hz", [](double) { return -30.0; }}},
                       s.seed + 200);
}

Table drift_table(const Settings& s) {
    // The 1 Hz/s drift sweeps between -30 and +30 Hz (a triangle), so that a
    // long run stays within the range a receiver is meant to track.
    auto triangle = [](double t) {
        // The period is 120 s: -30 Hz at 0 s, 0 at 30 s, +30 at 60 s, 0 again at 90 s and back to
        // -30 at 120 s. Both branches meet at +30, so the frequency never jumps.
        double phase = std::fmod(t, 120.0);
        return phase < 60 ? -30 + phase : 90 - phase;
    };
    // The slow drift has no turning point, so its end depends on the letter count: 2000 letters
    // last about 330 s, which takes it from -15 Hz to about +18 Hz.
    return shift_table(s, "drift", "RTTY 45.45, the tones drifting",
                       {{"0.1 Hz/s from -15 Hz", [](double t) { return -15 + 0.1 * t; }},
                        {"1 Hz/s, swept -30..+30 Hz", triangle}},
                       s.seed + 300);
}

// Every channel is run at every level, with the levels varying fastest. The printer relies on that
// order to find a point's result.
Table fading_table(const Settings& s) {
    const Fading channels[] = {kFadingGood, kFadingModerate, kFadingPoor, kFadingFlutter};
    const double dbs[] = {10, 15, 20, 25, 30};
    Table t{"fading", {}, {}};
    uint32_t seed = s.seed + 400;
    for (const Fading& f : channels)
        for (double db : dbs)
            t.jobs.push_back(
                rtty_job(s.n, seed++, [f, db](std::vector<float>& a, std::mt19937& rng) {
                    // The fading's seed is drawn from the job's own generator before the noise
                    // uses it, so one job seed fixes both.
                    a = channel_fade(a, kRate, f, rng());
                    noise(a, db, rng);
                }));
    t.print = [n = s.n](const JobResult* r) {
        // These labels must stay in the order of the channels array above.
        const char* names[] = {"good (0.5 ms, 0.1 Hz)", "moderate (1 ms, 0.5 Hz)",
                               "poor (2 ms, 1 Hz)", "flutter (0.5 ms, 10 Hz)"};
        std::printf(
            "\n### RTTY 45.45 on the ITU-R F.1487 two-path fading channels: CER (%zu letters a "
            "point)\n\n",
            n);
        std::printf("| channel | Eb/N0 dB %s\n|---|---:%s\n", kHeader, kRule);
        // The bounds, the factor 5 and the 10 + 5i levels restate the two arrays above and must
        // change with them. Moderate at 20 dB, for example, is c = 1, i = 2 and reads r[7].
        for (size_t c = 0; c < 4; ++c)
            for (size_t i = 0; i < 5; ++i)
                std::printf("| %s | %.0f %s\n", names[c], 10.0 + 5 * static_cast<double>(i),
                            three(r[c * 5 + i]).c_str());
    };
    return t;
}

Table flat_table(const Settings& s) {
    Table t{"flat", {}, {}};
    // No noise is added here, so the errors in this row come from the fading alone.
    t.jobs.push_back(rtty_job(s.n, s.seed + 500, [](std::vector<float>& a, std::mt19937& rng) {
        a = channel_fade(a, kRate, kFadingFlat, rng());
    }));
    // The mark 20 dB above the space (a receiver's filter slope, or a
    // selective fade), about three levels: Eb/N0 20 dB for the space, for
    // the middle, and for the mark.
    for (double space_db : {0.0, -10.0, -20.0})
        t.jobs.push_back(rtty_job(s.n, s.seed + 502 + static_cast<uint32_t>(-space_db),
                                  [space_db](std::vector<float>& a, std::mt19937& rng) {
                                      a = channel_tilt(a, kRate, 2125, space_db + 20, 2295,
                                                       space_db);
                                      noise(a, 20, rng);
                                  }));
    t.print = [n = s.n](const JobResult* r) {
        std::printf("\n### RTTY 45.45, flat fading and tone imbalance: CER (%zu letters each)\n\n",
                    n);
        std::printf("| channel %s\n|---%s\n", kHeader, kRule);
        std::printf("| flat Rayleigh, 1 Hz spread, no noise %s\n", three(r[0]).c_str());
        const char* levels[] = {"the space", "the middle", "the mark"};
        // Result 0 is the flat fading row, so the tilt rows start at 1, and their labels follow
        // the order of space_db: 0, -10, -20.
        for (int i = 0; i < 3; ++i)
            std::printf("| mark 20 dB above space, Eb/N0 20 dB for %s %s\n", levels[i],
                        three(r[1 + i]).c_str());
    };
    return t;
}
