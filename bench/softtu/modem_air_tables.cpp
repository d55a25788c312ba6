// What the air does besides noise: level steps, pauses, and every framing
// a sender uses.
#include <unistd.h>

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

// Where the frame of `full`'s character after `prefix` begins: the first
// sample where the two transmissions differ.
double frame_start_s(const std::string& prefix, const std::string& full) {
    std::vector<float> a = transmit("rtty45", prefix, kRate), b = transmit("rtty45", full, kRate);
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return static_cast<double>(i) / kRate;
}

}  // namespace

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

namespace {

const double kPauses[] = {0, 0.01, 0.05, 0.13, 0.29, 0.5, 0.77, 0.98, 1.3, 2,
                          3, 4.4,  6,    8,    10,   13,  17,   21,   25,  30};
// The second transmission at another level after a pause of silence.
const double kLevels[] = {-20, -6, 6, 20};
const double kLevelPauses[] = {0, 0.5, 5, 30};

struct PauseCase {
    double gap_s;
    bool silence;     // or the idle mark
    double level_db;  // of the second transmission against the first
    double noise_db;  // Eb/N0 of the first
};

// Two transmissions, each with 0.5 s of idle before it, joined by a pause:
// 1 for each receiver that prints the second line from its first character.
Job pause_job(PauseCase c, uint32_t seed) {
    return [c, seed] {
        std::vector<float> audio = transmit("rtty45", "FIRST PART\r\n", kRate, 0.5);
        if (c.silence) {
            audio.resize(audio.size() + static_cast<size_t>(c.gap_s * kRate), 0.0f);
        } else {
            FskTx idle{fsk_rtty(kRate, kBaud)};
            fsk_tx_idle(idle, c.gap_s * kBaud, audio);
        }
        std::vector<float> second = transmit("rtty45", "SECOND PART\r\n", kRate, 0.5);
        auto gain = static_cast<float>(std::pow(10.0, c.level_db / 20));
        for (float v : second) audio.push_back(gain * v);
        std::mt19937 rng(seed);
        noise(audio, c.noise_db, rng);
        Heard h = hear(rtty_peers(), audio);
        return scores(h, [](const std::string& got) {
            return got.find("SECOND PART") != std::string::npos ? 1.0 : 0.0;
        });
    };
}

// One row: in how many of the cases each receiver was right, and where
// QSOBENCH was not.
void print_pause_row(const std::string& name, const JobResult* r, const double* gaps, size_t n) {
    double got[3] = {0, 0, 0};
    bool known[3] = {true, true, true};
    std::string missed;
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            if (std::isnan(r[i].v[k])) known[k] = false;
            got[k] += std::isnan(r[i].v[k]) ? 0 : r[i].v[k];
        }
        if (r[i].v[0] == 0) missed += (missed.empty() ? "" : ", ") + fixed(gaps[i], 2) + " s";
    }
    std::printf("| %s", name.c_str());
    for (int k = 0; k < 3; ++k)
        std::printf(" | %s", known[k] ? (fixed(got[k], 0) + "/" + std::to_string(n)).c_str() : "-");
    std::printf(" | %s |\n", missed.empty() ? "none" : missed.c_str());
}

}  // namespace

Table pauses_table(const Settings& s) {
    Table t{"pauses", {}, {}};
    uint32_t seed = s.seed + 700;
    for (bool silence : {true, false})
        for (double gap : kPauses) t.jobs.push_back(pause_job({gap, silence, 0, 25}, seed++));
    for (double level : kLevels)
        for (double gap : kLevelPauses) t.jobs.push_back(pause_job({gap, true, level, 45}, seed++));
    t.print = [](const JobResult* r) {
        size_t n = std::size(kPauses), m = std::size(kLevelPauses);
        std::printf(
            "\n### RTTY 45.45, pauses: the line after the pause right from its first character, "
            "in N of the pauses\n\n"
            "(two transmissions, each with 0.5 s of idle before it; %zu pauses of 0, 0.01 ... 30 s "
            "at Eb/N0 25 dB; the second transmission at another level after %zu pauses of 0, "
            "0.5, 5 and 30 s of silence, Eb/N0 45 dB for the first)\n\n",
            n, m);
        std::printf("| pause %s QSOBENCH missed after |\n|---%s---|\n", kHeader, kRule);
        print_pause_row("silence (with the noise)", r, kPauses, n);
        print_pause_row("idle mark", r + n, kPauses, n);
        for (size_t i = 0; i < std::size(kLevels); ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "silence, then %+.0f dB", kLevels[i]);
            print_pause_row(name, r + 2 * n + i * m, kLevelPauses, m);
        }
    };
    return t;
}

namespace {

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

}  // namespace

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
            // A line the receivers may settle on, not scored (a fldigi just
            // started loses the first line of its first transmission).
            std::string preamble = ascii ? "UUUUUUUUUUUUUUUU\r\n" : "RYRYRYRYRYRYRYRY\n";
            std::string txt = bench_temp_path("framing.txt"), wav = bench_temp_path("framing.wav");
            if (FILE* out = std::fopen(txt.c_str(), "wb")) {
                std::string sent =
                    f.even_parity ? with_even_parity(preamble + text) : preamble + text;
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
            "\n### Framings: minimodem's transmission (three lines after a line of RYRY or UUUU "
            "that is not scored), decoded: exact, or the characters wrong\n\n"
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
