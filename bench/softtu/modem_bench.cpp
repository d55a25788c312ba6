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
//   pauses    20 pauses of silence and 20 of idle mark, 0-30 s;
//   framings  minimodem's transmissions in every stop length and ASCII
//             framing, exact or not;
//   cw        CW at +6 and +3 dB SNR in 500 Hz, on the poor channel, and a
//             Farnsworth sender;
//   cwspeed   a CW sender that goes from 15 to 30 WPM (QSOBENCH alone).
// Every point makes its own audio from its own seed (the channel model of
// tests/support/channel.h) and runs in one of several worker processes, each
// with its own fldigi (fed 8 times faster than real time). CER is the edit
// distance between the text sent and the best-matching stretch of the text
// printed, over the characters sent: what a receiver prints before or after
// the message (fldigi prints noise) is not counted against it. In RTTY
// each character is taken by its Baudot code, so that a shift made by the
// noise does not count against all the letters after it.
//
// Usage: modem_bench [N] [--tables a,b,...] [--jobs J] [--no-fldigi] [--fldigi-speed X]
//   N random characters an RTTY point (default 2000; CW points N/8).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "modem_peers.h"
#include "modem_pool.h"
#include "signal_support.h"
#include "support/channel.h"
#include "text_match.h"

namespace {

constexpr double kRate = 8000;
constexpr double kBaud = 45.45;
constexpr double kTonePower = 0.5 * 0.5 / 2;  // the TU's tone, amplitude 0.5

// ---- Text and scoring --------------------------------------------------

std::string random_letters(size_t n, std::mt19937& rng, size_t word = 0) {
    std::uniform_int_distribution<int> letter('A', 'Z');
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (word > 0 && i > 0 && i % word == 0) s.push_back(' ');
        s.push_back(static_cast<char>(letter(rng)));
    }
    return s;
}

std::string letters_only(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') out.push_back(c);
    }
    return out;
}

// The letter of each received character's Baudot code, figures included:
// random letters carry no space to unshift on, so a letters-to-figures shift
// made by the noise would otherwise count against every character after it.
std::string baudot_letters(const std::string& s) {
    char letter_of[128] = {};
    for (uint8_t code = 0; code < 32; ++code) {
        char l = kBaudotLetterRow[code], f = kBaudotFigureRow[code];
        if (l >= 'A' && l <= 'Z') {
            letter_of[static_cast<uint8_t>(l)] = l;
            if (f > 0) letter_of[static_cast<uint8_t>(f)] = l;
        }
    }
    // minimodem and fldigi print the US teleprinter's figures where ITA2 has
    // others.
    for (auto [figure, letter] : {std::pair{'\a', 'S'},
                                  {'\'', 'J'},
                                  {'"', 'Z'},
                                  {';', 'V'},
                                  {'!', 'F'},
                                  {'&', 'G'},
                                  {'#', 'H'},
                                  {'$', 'D'}})
        if (letter_of[static_cast<uint8_t>(figure)] == 0)
            letter_of[static_cast<uint8_t>(figure)] = letter;
    std::string out;
    for (char c : s)
        if (c > 0 && letter_of[static_cast<uint8_t>(c)] != 0)
            out.push_back(letter_of[static_cast<uint8_t>(c)]);
    return out;
}

double rtty_cer(const std::string& text, const std::string& heard) {
    std::string sent = baudot_letters(text);
    return static_cast<double>(match_errors(sent, baudot_letters(heard))) /
           static_cast<double>(sent.size());
}

double cw_cer(const std::string& text, const std::string& heard) {
    std::string sent = letters_only(text);
    return static_cast<double>(match_errors(sent, letters_only(heard))) /
           static_cast<double>(sent.size());
}

// The three receivers' scores, NaN where a receiver was not there.
JobResult scores(const Heard& h, const std::function<double(const std::string&)>& score) {
    return {{score(h.ours), h.has_minimodem ? score(h.minimodem) : NAN,
             h.has_fldigi ? score(h.fldigi) : NAN, NAN, NAN, NAN}};
}

double theory_cer(double db) {
    double ebn0 = std::pow(10.0, db / 10);
    double ber = 0.5 * std::exp(-ebn0 / 2);
    return 1 - std::pow(1 - ber, 7.5);
}

// Where a falling CER curve crosses 1 %, by straight lines in log CER.
double one_percent_db(const std::vector<double>& db, const std::vector<double>& c) {
    for (size_t i = 1; i < db.size(); ++i) {
        if (c[i - 1] >= 0.01 && c[i] < 0.01) {
            double a = std::log(std::max(c[i - 1], 1e-6)), b = std::log(std::max(c[i], 1e-6));
            return db[i - 1] + (std::log(0.01) - a) / (b - a) * (db[i] - db[i - 1]);
        }
    }
    return NAN;
}

std::string fixed(double v, int decimals = 4) {
    if (std::isnan(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// ---- Tables ----------------------------------------------------------------

struct Table {
    std::string key;
    std::vector<Job> jobs;
    std::function<void(const JobResult*)> print;
};

struct Settings {
    size_t n = 2000;
    uint32_t seed = 2026;
};

const char kHeader[] = "| QSOBENCH | minimodem | fldigi |";
const char kRule[] = "|---:|---:|---:|";

std::string three(const JobResult& r, int decimals = 4) {
    return "| " + fixed(r.v[0], decimals) + " | " + fixed(r.v[1], decimals) + " | " +
           fixed(r.v[2], decimals) + " |";
}

// RTTY of `n` random letters through `channel` (which adds the noise).
Job rtty_job(size_t n, uint32_t seed,
             std::function<void(std::vector<float>&, std::mt19937&)> channel) {
    return [=] {
        std::mt19937 rng(seed);
        std::string text = random_letters(n, rng);
        std::vector<float> audio = transmit("rtty45", text, kRate);
        channel(audio, rng);
        Heard h = hear(rtty_peers(), audio);
        return scores(h, [&](const std::string& got) { return rtty_cer(text, got); });
    };
}

void noise(std::vector<float>& audio, double db, std::mt19937& rng) {
    add_noise(audio, kRate, db, kBaud, rng);
}

Table cpu_table(const Settings& s) {
    Job job = [seed = s.seed] {
        constexpr double kCpuRate = 48000;
        std::mt19937 rng(seed);
        std::string text = random_letters(360, rng);  // about a minute of RTTY
        std::vector<float> audio = transmit("rtty45", text, kCpuRate);
        add_noise(audio, kCpuRate, 12, kBaud, rng);
        PeerMode mode = rtty_peers();
        mode.rate = kCpuRate;
        Heard h = hear(mode, audio);
        double seconds = static_cast<double>(audio.size()) / kCpuRate;
        std::vector<float> cw = transmit("cw20", random_letters(150, rng, 5), kCpuRate);
        add_noise(cw, kCpuRate, 6, 0, rng, 500);
        PeerMode cw_mode = cw_peers(20);
        cw_mode.minimodem.clear();
        cw_mode.fldigi.clear();
        cw_mode.rate = kCpuRate;
        Heard c = hear(cw_mode, cw);
        double cw_seconds = static_cast<double>(cw.size()) / kCpuRate;
        return JobResult{{1000 * h.ours_cpu / seconds, 1000 * c.ours_cpu / cw_seconds,
                          h.has_minimodem ? 1000 * h.minimodem_cpu / seconds : NAN,
                          h.has_fldigi ? 1000 * h.fldigi_cpu / h.fldigi_audio_s : NAN,
                          rtty_cer(text, h.ours), NAN}};
    };
    auto print = [](const JobResult* r) {
        const JobResult& c = r[0];
        std::printf("\n### Receiver CPU for 1 s of 48 kHz audio (about a minute of each)\n\n");
        std::printf("| receiver | ms a second | ratio to minimodem |\n|---|---:|---:|\n");
        auto row = [&](const char* name, double ms) {
            std::printf("| %s | %s | %s |\n", name, fixed(ms, 2).c_str(),
                        fixed(ms / c.v[2], 2).c_str());
        };
        row("QSOBENCH RTTY 45.45 (12 dB)", c.v[0]);
        row("QSOBENCH CW 20 WPM (+6 dB in 500 Hz)", c.v[1]);
        row("minimodem RTTY, same file", c.v[2]);
        row("fldigi RTTY, same file (its process, GUI under Xvfb included)", c.v[3]);
        std::printf("\nQSOBENCH's RTTY CER on that file: %s\n", fixed(c.v[4]).c_str());
    };
    return {"cpu", {job}, print};
}

Table awgn_table(const Settings& s) {
    std::vector<double> dbs;
    for (double db = 4; db <= 14; db += 1) dbs.push_back(db);
    Table t{"awgn", {}, {}};
    for (size_t i = 0; i < dbs.size(); ++i)
        t.jobs.push_back(rtty_job(
            s.n, s.seed + 100 + static_cast<uint32_t>(i),
            [db = dbs[i]](std::vector<float>& a, std::mt19937& rng) { noise(a, db, rng); }));
    t.print = [dbs, n = s.n](const JobResult* r) {
        std::printf(
            "\n### RTTY 45.45 baud, 170 Hz, white Gaussian noise: CER (%zu random letters a "
            "point)\n\n",
            n);
        std::printf("| Eb/N0 dB %s theory |\n|---:%s---:|\n", kHeader, kRule);
        std::vector<double> c[4];
        for (size_t i = 0; i < dbs.size(); ++i) {
            std::printf("| %.0f %s %s |\n", dbs[i], three(r[i]).c_str(),
                        fixed(theory_cer(dbs[i])).c_str());
            for (int k = 0; k < 3; ++k) c[k].push_back(r[i].v[k]);
            c[3].push_back(theory_cer(dbs[i]));
        }
        std::printf("| **1 %% CER at (dB)** | %s | %s | %s | %s |\n",
                    fixed(one_percent_db(dbs, c[0]), 2).c_str(),
                    fixed(one_percent_db(dbs, c[1]), 2).c_str(),
                    fixed(one_percent_db(dbs, c[2]), 2).c_str(),
                    fixed(one_percent_db(dbs, c[3]), 2).c_str());
    };
    return t;
}

using Shift = std::function<double(double)>;
struct Named {
    std::string name;
    Shift hz;
};

Table shift_table(const Settings& s, const std::string& key, const std::string& title,
                  std::vector<Named> rows, uint32_t seed) {
    Table t{key, {}, {}};
    for (size_t i = 0; i < rows.size(); ++i)
        t.jobs.push_back(rtty_job(s.n, seed + static_cast<uint32_t>(i),
                                  [hz = rows[i].hz](std::vector<float>& a, std::mt19937& rng) {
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
        double phase = std::fmod(t, 120.0);
        return phase < 60 ? -30 + phase : 90 - phase;
    };
    return shift_table(s, "drift", "RTTY 45.45, the tones drifting",
                       {{"0.1 Hz/s from -15 Hz", [](double t) { return -15 + 0.1 * t; }},
                        {"1 Hz/s, swept -30..+30 Hz", triangle}},
                       s.seed + 300);
}

Table fading_table(const Settings& s) {
    const Fading channels[] = {kFadingGood, kFadingModerate, kFadingPoor, kFadingFlutter};
    const double dbs[] = {10, 15, 20, 25, 30};
    Table t{"fading", {}, {}};
    uint32_t seed = s.seed + 400;
    for (const Fading& f : channels)
        for (double db : dbs)
            t.jobs.push_back(
                rtty_job(s.n, seed++, [f, db](std::vector<float>& a, std::mt19937& rng) {
                    a = channel_fade(a, kRate, f, rng());
                    noise(a, db, rng);
                }));
    t.print = [n = s.n](const JobResult* r) {
        const char* names[] = {"good (0.5 ms, 0.1 Hz)", "moderate (1 ms, 0.5 Hz)",
                               "poor (2 ms, 1 Hz)", "flutter (0.5 ms, 10 Hz)"};
        std::printf(
            "\n### RTTY 45.45 on the ITU-R F.1487 two-path fading channels: CER (%zu letters a "
            "point)\n\n",
            n);
        std::printf("| channel | Eb/N0 dB %s\n|---|---:%s\n", kHeader, kRule);
        for (size_t c = 0; c < 4; ++c)
            for (size_t i = 0; i < 5; ++i)
                std::printf("| %s | %.0f %s\n", names[c], 10.0 + 5 * static_cast<double>(i),
                            three(r[c * 5 + i]).c_str());
    };
    return t;
}

Table flat_table(const Settings& s) {
    Table t{"flat", {}, {}};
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
        for (int i = 0; i < 3; ++i)
            std::printf("| mark 20 dB above space, Eb/N0 20 dB for %s %s\n", levels[i],
                        three(r[1 + i]).c_str());
    };
    return t;
}

// Where the frame of `full`'s character after `prefix` begins: the first
// sample where the two transmissions differ.
double frame_start_s(const std::string& prefix, const std::string& full) {
    std::vector<float> a = transmit("rtty45", prefix, kRate), b = transmit("rtty45", full, kRate);
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return static_cast<double>(i) / kRate;
}

Table steps_table(const Settings& s) {
    const double dbs[] = {-40, -30, -20, -10, -6, -4, 4, 6, 10, 20, 30, 40};
    constexpr size_t kStretch = 40;  // letters before, at the new level, and after the return
    constexpr size_t kAllowed = 4;   // the character at each step and the first after it
    Table t{"steps", {}, {}};
    uint32_t seed = s.seed + 600;
    for (double db : dbs)
        t.jobs.push_back([db, seed = seed++] {
            std::mt19937 rng(seed);
            std::string a = random_letters(kStretch, rng), b = random_letters(kStretch, rng),
                        c = random_letters(kStretch, rng);
            std::string text = a + b + c;
            double frame = 7.5 / kBaud;
            double t1 = frame_start_s(a, a + b) + 0.4 * frame,
                   t2 = frame_start_s(a + b, text) + 0.4 * frame;
            std::vector<float> audio = transmit("rtty45", text, kRate);
            channel_level_steps(audio, kRate, {{0, 0}, {t1, db}, {t2, 0}});
            // The noise 60 dB below the first level (Eb/N0), so 20 dB below
            // the lowest.
            noise(audio, 60, rng);
            Heard h = hear(rtty_peers(), audio);
            return scores(h, [&](const std::string& got) {
                size_t e = match_errors(text, baudot_letters(got));
                return static_cast<double>(e > kAllowed ? e - kAllowed : 0);
            });
        });
    t.print = [dbs](const JobResult* r) {
        std::printf(
            "\n### RTTY 45.45, level steps at Eb/N0 60 dB: characters lost after the first "
            "following each step\n\n"
            "(%zu letters, %zu at the new level, %zu after the return; the character during "
            "each step and the one after it are free)\n\n",
            kStretch, kStretch, kStretch);
        std::printf("| step %s\n|---:%s\n", kHeader, kRule);
        for (size_t i = 0; i < std::size(dbs); ++i)
            std::printf("| %+.0f dB and back %s\n", dbs[i], three(r[i], 0).c_str());
    };
    return t;
}

const double kPauses[] = {0, 0.01, 0.05, 0.13, 0.29, 0.5, 0.77, 0.98, 1.3, 2,
                          3, 4.4,  6,    8,    10,   13,  17,   21,   25,  30};

Table pauses_table(const Settings& s) {
    Table t{"pauses", {}, {}};
    uint32_t seed = s.seed + 700;
    for (bool silence : {true, false})
        for (double gap : kPauses)
            t.jobs.push_back([gap, silence, seed = seed++] {
                std::vector<float> audio = transmit("rtty45", "FIRST PART\r\n", kRate, 0.5);
                if (silence) {
                    audio.resize(audio.size() + static_cast<size_t>(gap * kRate), 0.0f);
                } else {
                    FskTx idle{fsk_rtty(kRate, kBaud)};
                    fsk_tx_idle(idle, gap * kBaud, audio);
                }
                std::vector<float> second = transmit("rtty45", "SECOND PART\r\n", kRate, 0.5);
                audio.insert(audio.end(), second.begin(), second.end());
                std::mt19937 rng(seed);
                noise(audio, 25, rng);
                Heard h = hear(rtty_peers(), audio);
                return scores(h, [](const std::string& got) {
                    return got.find("SECOND PART") != std::string::npos ? 1.0 : 0.0;
                });
            });
    t.print = [](const JobResult* r) {
        size_t n = std::size(kPauses);
        std::printf(
            "\n### RTTY 45.45, pauses at Eb/N0 25 dB: the line after the pause right from its "
            "first character, in N of %zu\n\n"
            "(two transmissions, each with 0.5 s of idle before it; pauses of 0, 0.01 ... 30 "
            "s)\n\n",
            n);
        std::printf("| pause %s QSOBENCH missed after |\n|---%s---|\n", kHeader, kRule);
        for (int kind = 0; kind < 2; ++kind) {
            double got[3] = {0, 0, 0};
            std::string missed;
            bool known[3] = {true, true, true};
            for (size_t i = 0; i < n; ++i) {
                const JobResult& x = r[static_cast<size_t>(kind) * n + i];
                for (int k = 0; k < 3; ++k) {
                    if (std::isnan(x.v[k])) known[k] = false;
                    got[k] += std::isnan(x.v[k]) ? 0 : x.v[k];
                }
                if (x.v[0] == 0)
                    missed += (missed.empty() ? "" : ", ") + fixed(kPauses[i], 2) + " s";
            }
            std::printf("| %s", kind == 0 ? "silence (with the noise)" : "idle mark");
            for (int k = 0; k < 3; ++k)
                std::printf(" | %s",
                            known[k] ? (fixed(got[k], 0) + "/" + std::to_string(n)).c_str() : "-");
            std::printf(" | %s |\n", missed.empty() ? "none" : missed.c_str());
        }
    };
    return t;
}

struct Framing {
    const char* name;
    const char* minimodem_mode;  // rtty or 110
    const char* stop_bits;
    bool even_parity;         // 7E: the 8th bit of each byte made the parity
    const char* fldigi_stop;  // RTTYSTOP: 0 one, 1 one and a half, 2 two
};
const Framing kFramings[] = {
    {"RTTY 45.45, 1 stop bit", "rtty", "1", false, "0"},
    {"RTTY 45.45, 1.5 stop bits", "rtty", "1.5", false, "1"},
    {"RTTY 45.45, 2 stop bits", "rtty", "2", false, "2"},
    {"ASCII 110, 8N1", "110", "1", false, "0"},
    {"ASCII 110, 8N2", "110", "2", false, "2"},
    {"ASCII 110, 7E1", "110", "1", true, "0"},
    {"ASCII 110, 7E2", "110", "2", true, "2"},
};

std::string with_even_parity(const std::string& text) {
    std::string out;
    for (char c : text) {
        int ones = __builtin_popcount(static_cast<unsigned>(c) & 0x7F);
        out.push_back(static_cast<char>((c & 0x7F) | ((ones & 1) != 0 ? 0x80 : 0)));
    }
    return out;
}

// Each run of spaces and line ends as one space (fldigi wraps its lines
// where a space was), and for minimodem, which has no parity setting, the
// 8th bit left out.
std::string framing_text(const std::string& s, bool strip_8th) {
    std::string out;
    for (char c : s) {
        if (strip_8th) c = static_cast<char>(c & 0x7F);
        if (c == '\r' || c == '\n') c = ' ';
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out.push_back(c);
    }
    return out;
}

Table framings_table(const Settings&) {
    Table t{"framings", {}, {}};
    for (const Framing& f : kFramings)
        t.jobs.push_back([f] {
            JobResult none{{NAN, NAN, NAN, NAN, NAN, NAN}};
            if (!peers_have_minimodem()) return none;
            bool ascii = std::string(f.minimodem_mode) == "110";
            std::string line = ascii ? "Hello, World! cq de w1xyz {599} 73 ~#$%&*+=@[]^_`|\r\n"
                                     : "CQ CQ DE W1XYZ W1XYZ RYRYRY THE QUICK BROWN FOX 599 73 "
                                       "1234567890 -?:(),./\n";
            std::string text = line + line + line;
            std::string txt = bench_temp_path("framing.txt"), wav = bench_temp_path("framing.wav");
            if (FILE* out = std::fopen(txt.c_str(), "wb")) {
                std::string sent = f.even_parity ? with_even_parity(text) : text;
                std::fwrite(sent.data(), 1, sent.size(), out);
                std::fclose(out);
            }
            std::string tones =
                std::string("-M 2125 -S 2295 --stopbits ") + f.stop_bits + " " + f.minimodem_mode;
            std::string command =
                peers_minimodem_path() + " --tx -R 8000 -f " + wav + " " + tones + " < " + txt;
            if (std::system(command.c_str()) != 0) return none;
            PeerMode mode = rtty_peers();
            mode.ours = ascii ? "ascii" : "rtty45";
            mode.minimodem = tones;
            mode.config = {{"RTTYBAUD", ascii ? "6" : "1"},
                           {"RTTYSHIFT", "3"},
                           {"RTTYBITS", !ascii          ? "0"
                                        : f.even_parity ? "1"
                                                        : "2"},
                           {"RTTYPARITY", f.even_parity ? "1" : "0"},
                           {"RTTYSTOP", f.fldigi_stop}};
            Heard h = hear_file(mode, wav);
            unlink(txt.c_str());
            unlink(wav.c_str());
            std::string want = framing_text(text, false);
            JobResult r = none;
            r.v[0] = static_cast<double>(match_errors(want, framing_text(h.ours, false)));
            if (h.has_minimodem)
                r.v[1] = static_cast<double>(match_errors(want, framing_text(h.minimodem, true)));
            if (h.has_fldigi)
                r.v[2] = static_cast<double>(match_errors(want, framing_text(h.fldigi, false)));
            return r;
        });
    t.print = [](const JobResult* r) {
        std::printf(
            "\n### Framings: minimodem's transmission (three lines), decoded: exact, or the "
            "characters wrong\n\n"
            "(each receiver told the framing; spaces and line ends compared as one space; "
            "minimodem, which has no parity "
            "setting, with the 8th bit stripped)\n\n");
        std::printf("| framing %s\n|---%s\n", kHeader, kRule);
        auto cell = [](double v) {
            return std::isnan(v) ? std::string("-")
                   : v == 0      ? std::string("exact")
                                 : fixed(v, 0) + " wrong";
        };
        for (size_t i = 0; i < std::size(kFramings); ++i)
            std::printf("| %s | %s | %s | %s |\n", kFramings[i].name, cell(r[i].v[0]).c_str(),
                        cell(r[i].v[1]).c_str(), cell(r[i].v[2]).c_str());
    };
    return t;
}

// CW at `char_wpm` with the letters and words spaced as at `spacing_wpm`
// (Farnsworth timing, the ARRL's formula).
std::vector<float> farnsworth(const std::string& text, double char_wpm, double spacing_wpm) {
    CwTx tx;
    tx.rate = kRate;
    tx.wpm = char_wpm;
    double delay = (60 * char_wpm - 37.2 * spacing_wpm) / (char_wpm * spacing_wpm);
    double letter_gap = 3 * delay / 19, word_gap = 7 * delay / 19, dot = 1.2 / char_wpm;
    std::vector<float> audio(static_cast<size_t>(0.3 * kRate), 0.0f);
    for (char c : text) {
        double gap = word_gap - letter_gap;
        if (c != ' ') {
            cw_tx_char(tx, static_cast<uint8_t>(c), audio);
            gap = letter_gap - 3 * dot;  // the keyer left three dots
        }
        audio.resize(audio.size() + static_cast<size_t>(gap * kRate), 0.0f);
    }
    audio.resize(audio.size() + static_cast<size_t>(0.5 * kRate), 0.0f);
    return audio;
}

std::string letters_or_spaces(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\r' || c == '\n') out.push_back(' ');
        if (std::isalpha(static_cast<unsigned char>(c)) != 0)
            out += letters_only(std::string(1, c));
    }
    return out;
}

// Word breaks printed over word breaks sent.
double word_breaks(const std::string& text, const std::string& heard) {
    auto breaks = [](const std::string& s) {
        std::istringstream in(letters_or_spaces(s));
        size_t words = 0;
        for (std::string w; in >> w;) ++words;
        return words > 0 ? static_cast<double>(words - 1) : 0.0;
    };
    return breaks(heard) / breaks(text);
}

struct CwRow {
    std::string name;
    int wpm;
    double db;
    const Fading* fading;
    bool farnsworth;
};

Table cw_table(const Settings& s) {
    std::vector<CwRow> rows;
    for (double db : {6.0, 3.0})
        for (int wpm : {10, 20, 30}) rows.push_back({"white noise", wpm, db, nullptr, false});
    rows.push_back({"white noise", 20, 0, nullptr, false});
    for (double db : {6.0, 12.0, 20.0})
        rows.push_back({"F.1487 poor", 20, db, &kFadingPoor, false});
    rows.push_back({"Farnsworth, letters 20 spaced as 10", 20, 6, nullptr, true});
    size_t letters = std::max<size_t>(s.n / 8, 25);
    Table t{"cw", {}, {}};
    uint32_t seed = s.seed + 800;
    for (const CwRow& row : rows)
        t.jobs.push_back([row, letters, seed = seed++] {
            std::mt19937 rng(seed);
            std::string text = random_letters(letters, rng, 5);
            std::vector<float> audio = row.farnsworth
                                           ? farnsworth(text, row.wpm, 10)
                                           : transmit("cw" + std::to_string(row.wpm), text, kRate);
            if (row.fading != nullptr) audio = channel_fade(audio, kRate, *row.fading, rng());
            add_noise(audio, kRate, row.db, 0, rng, 500);
            Heard h = hear(cw_peers(row.wpm), audio);
            return JobResult{{cw_cer(text, h.ours), h.has_fldigi ? cw_cer(text, h.fldigi) : NAN,
                              word_breaks(text, h.ours),
                              h.has_fldigi ? word_breaks(text, h.fldigi) : NAN, NAN, NAN}};
        });
    t.print = [rows, letters](const JobResult* r) {
        std::printf(
            "\n### CW: CER (%zu random letters in five-letter groups a point; minimodem has no "
            "CW)\n\n"
            "(SNR in 500 Hz; word breaks: the spaces printed over those sent, 1 when every word "
            "gap and nothing else is printed as one)\n\n",
            letters);
        std::printf(
            "| channel | WPM | SNR dB | QSOBENCH | fldigi | QSOBENCH word breaks | fldigi word "
            "breaks |\n|---|---:|---:|---:|---:|---:|---:|\n");
        for (size_t i = 0; i < rows.size(); ++i)
            std::printf("| %s | %d | %+.0f | %s | %s | %s | %s |\n", rows[i].name.c_str(),
                        rows[i].wpm, rows[i].db, fixed(r[i].v[0]).c_str(), fixed(r[i].v[1]).c_str(),
                        fixed(r[i].v[2], 2).c_str(), fixed(r[i].v[3], 2).c_str());
    };
    return t;
}

// The sender goes from 15 to 30 WPM; the receiver was set to 15. Beside it
// the same letters sent at a steady 15 WPM, so that what the change costs
// stands out; ten sets of letters, as the loss depends on which letters come
// just after the change. The software TU's receiver alone.
Table cw_speed_table(const Settings& s) {
    constexpr int kRuns = 10;
    Table t{"cwspeed", {}, {}};
    for (int second : {15, 30})
        t.jobs.push_back([second, seed = s.seed + 900] {
            std::mt19937 letters(seed);
            std::vector<double> lost;
            double wpm = 0;
            for (int run = 0; run < kRuns; ++run) {
                std::string slow = random_letters(100, letters, 5),
                            fast = random_letters(100, letters, 5);
                std::vector<float> audio =
                    transmit_cw_stretches({{15, slow}, {second, fast}}, kRate);
                std::mt19937 noise_rng(static_cast<unsigned>(run));
                add_noise(audio, kRate, 10, 0, noise_rng, 500);
                CwRx* rx = cw_rx_create(kRate, 15);
                std::string heard;
                cw_rx_process(rx, audio.data(), audio.size(), heard);
                lost.push_back(static_cast<double>(
                    edit_distance(letters_only(slow + fast), letters_only(heard))));
                wpm += cw_rx_wpm(rx) / kRuns;
                cw_rx_destroy(rx);
            }
            std::sort(lost.begin(), lost.end());
            return JobResult{{lost[kRuns / 2], lost.front(), lost.back(), wpm, NAN, NAN}};
        });
    t.print = [](const JobResult* r) {
        std::printf(
            "\n### CW speed change 15 -> 30 WPM at +10 dB SNR in 500 Hz, QSOBENCH's receiver set "
            "to 15 WPM\n\n(characters lost or wrong of 100 letters at 15 and 100 after, %d sets "
            "of letters)\n\n",
            kRuns);
        std::printf(
            "| sender | median | best | worst | speed estimate at the end, WPM |\n"
            "|---|---:|---:|---:|---:|\n");
        const char* names[] = {"steady 15 WPM", "15 then 30 WPM"};
        for (int i = 0; i < 2; ++i)
            std::printf("| %s | %s | %s | %s | %s |\n", names[i], fixed(r[i].v[0], 0).c_str(),
                        fixed(r[i].v[1], 0).c_str(), fixed(r[i].v[2], 0).c_str(),
                        fixed(r[i].v[3], 1).c_str());
    };
    return t;
}

struct Options {
    Settings settings;
    std::set<std::string> tables;  // empty: all
    int jobs = 0;
    bool fldigi = true;
    double fldigi_speed = 8;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--tables" && i + 1 < argc) {
            std::istringstream in(argv[++i]);
            for (std::string key; std::getline(in, key, ',');) o.tables.insert(key);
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
        std::fprintf(stderr,
                     "usage: modem_bench [N] [--tables cpu,awgn,offsets,drift,fading,flat,steps,"
                     "pauses,framings,cw,cwspeed] [--jobs J] [--no-fldigi] [--fldigi-speed X]\n");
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
