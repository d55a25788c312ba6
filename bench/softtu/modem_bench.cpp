// The software TU's modems measured, with minimodem (a modem written by
// others) on the same files in the same run where it applies, and the
// theory of non-coherent FSK beside them:
//   - RTTY 45.45 baud 170 Hz: character error rate against Eb/N0, 4-14 dB,
//     2000 random letters a point, white Gaussian noise, 8000 samples/s;
//   - the tones off by +-30 Hz, and drifting at 1 Hz/s, at 10 dB;
//   - CW at 10 and 30 WPM against the SNR in 500 Hz, and the characters
//     lost when the sender goes from 15 to 30 WPM;
//   - receiver CPU for one second of 48 kHz audio, against the second it
//     covers (and minimodem's on the same file).
// CER is the edit distance between the text sent and the text decoded, over
// the characters sent; in RTTY each character is taken by its Baudot code
// (see baudot_letters). Usage: modem_bench [characters a point, default 2000]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "signal_support.h"

namespace {

constexpr double kRate = 8000;
constexpr double kBaud = 45.45;

std::string minimodem_path() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/minimodem";
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

const std::string kMinimodem = minimodem_path();

std::string random_letters(size_t n, std::mt19937& rng, size_t word = 0) {
    std::uniform_int_distribution<int> letter('A', 'Z');
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (word > 0 && i > 0 && i % word == 0) s.push_back(' ');
        s.push_back(static_cast<char>(letter(rng)));
    }
    return s;
}

// Signal and noise scaled together to fit a 16-bit file, as a sound card
// would record them.
void fit_to_file(std::vector<float>& audio) {
    float peak = 0;
    for (float v : audio) peak = std::max(peak, std::fabs(v));
    if (peak > 0.9f)
        for (float& v : audio) v *= 0.9f / peak;
}

std::string temp_wav(const char* name) {
    return "/tmp/qsobench_modem_bench_" + std::to_string(getpid()) + "_" + name + ".wav";
}

double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double own_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string minimodem_decode(const std::string& wav, double* cpu = nullptr) {
    if (kMinimodem.empty()) return "";
    std::string command = kMinimodem + " --rx -q -f " + wav + " -M 2125 -S 2295 rtty";
    double before = children_cpu_seconds();
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p != nullptr) pclose(p);
    if (cpu != nullptr) *cpu = children_cpu_seconds() - before;
    return out;
}

// Spaces and line ends the receivers add are not part of the letters.
std::string letters_only(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c >= 'A' && c <= 'Z') out.push_back(c);
    return out;
}

// The letter of each received character's Baudot code, figures included:
// random letters carry no space to unshift on, so a letters-to-figures shift
// made by the noise would otherwise count against every character after it,
// for both receivers alike.
std::string baudot_letters(const std::string& s) {
    char letter_of[128] = {};
    for (uint8_t code = 0; code < 32; ++code) {
        BaudotRx letters, figures;
        figures.figures = true;
        int l = baudot_decode(letters, code), f = baudot_decode(figures, code);
        if (l >= 'A' && l <= 'Z') letter_of[l] = static_cast<char>(l);
        if (l >= 'A' && l <= 'Z' && f > 0 && f < 128) letter_of[f] = static_cast<char>(l);
    }
    // minimodem prints the US teleprinter's figures where ITA2 has others.
    for (auto [figure, letter] : {std::pair{'\a', 'S'}, {'\'', 'J'}, {'"', 'Z'}, {';', 'V'}})
        letter_of[static_cast<uint8_t>(figure)] = letter;
    std::string out;
    for (char c : s)
        if (c > 0 && letter_of[static_cast<uint8_t>(c)] != 0)
            out.push_back(letter_of[static_cast<uint8_t>(c)]);
    return out;
}

double cer(const std::string& sent, const std::string& got) {
    return static_cast<double>(edit_distance(sent, got)) / static_cast<double>(sent.size());
}

double theory_cer(double db) {
    double ebn0 = std::pow(10.0, db / 10);
    double ber = 0.5 * std::exp(-ebn0 / 2);
    return 1 - std::pow(1 - ber, 7.5);
}

struct Pair {
    double ours, theirs;
};

// Both receivers on the same noisy recording of the same letters.
Pair rtty_point(const std::string& text, double db, std::mt19937& rng,
                const std::function<double(double)>& offset = nullptr) {
    std::vector<float> audio = transmit("rtty45", text, kRate);
    if (offset) audio = shift_frequency(audio, kRate, offset);
    add_noise(audio, kRate, db, kBaud, rng);
    fit_to_file(audio);
    std::string wav = temp_wav("rtty"), error;
    wav_write(wav, audio, kRate, error);
    std::vector<float> back;
    double rate = 0;
    wav_read(wav, back, rate, error);
    Pair p{cer(text, baudot_letters(receive("rtty45", back, rate))),
           kMinimodem.empty() ? NAN : cer(text, baudot_letters(minimodem_decode(wav)))};
    unlink(wav.c_str());
    return p;
}

std::string percent(double v) {
    if (std::isnan(v)) return "      -";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%6.2f%%", 100 * v);
    return buf;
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

void rtty_table(size_t n, std::mt19937& rng) {
    std::printf("\nRTTY 45.45 baud, 170 Hz shift, %zu random letters a point, AWGN, %g samples/s\n",
                n, kRate);
    std::printf("Eb/N0 dB   QSOBENCH   minimodem   theory (non-coherent FSK, 7.5 bits)\n");
    std::vector<double> dbs, ours, theirs, theory;
    for (double db = 4; db <= 14; db += 1) {
        Pair p = rtty_point(random_letters(n, rng), db, rng);
        dbs.push_back(db);
        ours.push_back(p.ours);
        theirs.push_back(p.theirs);
        theory.push_back(theory_cer(db));
        std::printf("  %4.1f    %s    %s     %s\n", db, percent(p.ours).c_str(),
                    percent(p.theirs).c_str(), percent(theory_cer(db)).c_str());
        std::fflush(stdout);
    }
    double t = one_percent_db(dbs, theory);
    std::printf(
        "1 %% CER at: QSOBENCH %.2f dB, minimodem %.2f dB, theory %.2f dB "
        "(QSOBENCH %+.2f dB from theory, minimodem %+.2f dB)\n",
        one_percent_db(dbs, ours), one_percent_db(dbs, theirs), t, one_percent_db(dbs, ours) - t,
        one_percent_db(dbs, theirs) - t);
}

void offset_table(size_t n, std::mt19937& rng) {
    std::printf("\nRTTY 45.45 baud at Eb/N0 10 dB, the tones off tune (%zu letters each)\n", n);
    std::printf("offset                          QSOBENCH   minimodem\n");
    struct Row {
        const char* name;
        std::function<double(double)> hz;
    };
    // The drift sweeps 1 Hz/s between -30 and +30 Hz (a triangle), so that a
    // long run stays within the range a receiver is meant to track.
    auto triangle = [](double t) {
        double phase = std::fmod(t, 120.0);
        return phase < 60 ? -30 + phase : 90 - phase;
    };
    Row rows[] = {{"none", nullptr},
                  {"+30 Hz", [](double) { return 30.0; }},
                  {"-30 Hz", [](double) { return -30.0; }},
                  {"drift 1 Hz/s, -30..+30 Hz", triangle}};
    double base = NAN;
    for (const Row& r : rows) {
        Pair p = rtty_point(random_letters(n, rng), 10, rng, r.hz);
        if (std::isnan(base)) base = p.ours;
        std::printf("%-30s  %s    %s   (%.2f x the CER in tune)\n", r.name, percent(p.ours).c_str(),
                    percent(p.theirs).c_str(), base > 0 ? p.ours / base : NAN);
        std::fflush(stdout);
    }
}

void cw_table(size_t n, std::mt19937& rng) {
    std::printf(
        "\nCW, %zu random letters in five-letter groups, SNR in 500 Hz (minimodem has no CW)\n", n);
    std::printf("SNR dB     10 WPM     30 WPM\n");
    for (double db = -6; db <= 12; db += 3) {
        std::printf("  %5.1f", db);
        for (const char* mode : {"cw10", "cw30"}) {
            std::string text = random_letters(n, rng, 5);
            std::vector<float> audio = transmit(mode, text, kRate);
            add_noise(audio, kRate, db, 0, rng, 500);
            std::printf("   %s",
                        percent(cer(letters_only(text), letters_only(receive(mode, audio, kRate))))
                            .c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

// The sender goes from 15 to 30 WPM; the receiver was set to 15. Beside it
// the same letters sent at a steady 15 WPM, so that what the change costs
// stands out; ten sets of letters, as the loss depends on which letters
// come just after the change.
void cw_speed_change(std::mt19937& rng) {
    constexpr int kRuns = 10;
    std::printf(
        "\nCW speed change 15 -> 30 WPM at 10 dB SNR in 500 Hz, receiver set to 15 WPM:\n"
        "characters lost or wrong (edit distance) of 100 letters at 15 and 100 after,\n"
        "%d sets of letters\n",
        kRuns);
    for (auto [name, second] : {std::pair{"steady 15 WPM ", 15}, {"15 then 30 WPM", 30}}) {
        std::mt19937 letters(rng());
        std::vector<size_t> lost;
        double wpm = 0;
        for (int run = 0; run < kRuns; ++run) {
            std::string slow = random_letters(100, letters, 5),
                        fast = random_letters(100, letters, 5);
            std::vector<float> audio = transmit_cw_stretches({{15, slow}, {second, fast}}, kRate);
            std::mt19937 noise(static_cast<unsigned>(run));
            add_noise(audio, kRate, 10, 0, noise, 500);
            CwRx* rx = cw_rx_create(kRate, 15);
            std::string heard;
            cw_rx_process(rx, audio.data(), audio.size(), heard);
            lost.push_back(edit_distance(letters_only(slow + fast), letters_only(heard)));
            wpm += cw_rx_wpm(rx) / kRuns;
            cw_rx_destroy(rx);
        }
        std::sort(lost.begin(), lost.end());
        std::printf(
            "  %s  median %3zu, best %3zu, worst %3zu   (speed estimate at the end %.1f WPM on "
            "average)\n",
            name, lost[kRuns / 2], lost.front(), lost.back(), wpm);
    }
}

void cpu_table(std::mt19937& rng) {
    constexpr double kCpuRate = 48000;
    std::string text = random_letters(360, rng);  // about a minute of RTTY
    std::vector<float> audio = transmit("rtty45", text, kCpuRate);
    add_noise(audio, kCpuRate, 12, kBaud, rng);
    fit_to_file(audio);
    double seconds = static_cast<double>(audio.size()) / kCpuRate;
    double start = own_cpu_seconds();
    std::string heard = receive("rtty45", audio, kCpuRate);
    double ours = own_cpu_seconds() - start;
    std::vector<float> cw = transmit("cw20", random_letters(150, rng, 5), kCpuRate);
    double cw_seconds = static_cast<double>(cw.size()) / kCpuRate;
    start = own_cpu_seconds();
    receive("cw20", cw, kCpuRate);
    double cw_cpu = own_cpu_seconds() - start;
    std::string wav = temp_wav("cpu"), error;
    wav_write(wav, audio, kCpuRate, error);
    double theirs = NAN;
    if (!kMinimodem.empty()) minimodem_decode(wav, &theirs);
    unlink(wav.c_str());
    std::printf("\nReceiver CPU for 1 s of 48 kHz audio (%.0f s of RTTY at 12 dB, %.0f s of CW):\n",
                seconds, cw_seconds);
    std::printf("  QSOBENCH RTTY %6.2f ms a second (ratio %.4f of the time covered; %s)\n",
                1000 * ours / seconds, ours / seconds,
                letters_only(heard) == text ? "all decoded" : "with errors");
    std::printf("  QSOBENCH CW   %6.2f ms a second (ratio %.4f)\n", 1000 * cw_cpu / cw_seconds,
                cw_cpu / cw_seconds);
    if (!std::isnan(theirs))
        std::printf("  minimodem     %6.2f ms a second (ratio %.4f), on the same file\n",
                    1000 * theirs / seconds, theirs / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 2000;
    std::mt19937 rng(2026);

    std::printf("minimodem: %s\n",
                kMinimodem.empty() ? "not installed (its columns are empty)" : kMinimodem.c_str());
    cpu_table(rng);
    rtty_table(n, rng);
    offset_table(n, rng);
    cw_table(n / 4, rng);
    cw_speed_change(rng);
}
