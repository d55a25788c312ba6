// The software TU's AMTOR FEC receiver measured, with fldigi's SITOR-B
// receiver (a modem program written by others) on the same audio where it
// is installed, and the hard-decision figure beside them:
//   - character error rate against the SNR in 2500 Hz, -10 to 0 dB
//     (Eb/N0 = SNR + 13.98 dB), N random characters a point (default 2000),
//     white Gaussian noise, 8000 samples/s;
//   - at -6 dB: the tones 30 Hz off, and the F.1487 moderate and poor
//     two-path fading channels of the test support (tests/support/channel.h);
//   - receiver CPU for one second of 48 kHz audio, against the RTTY
//     receiver's on audio of the same length in the same run.
// The hard-decision figure is the chance that both copies of a character are
// mutilated (received as no valid word) with independent unit errors
// p = 1/2 exp(-Eb/2N0); a copy is valid when no unit is wrong or as many B
// as Y units are: (1-p)^7 + 12 p^2 (1-p)^5 + 18 p^4 (1-p)^3 + 4 p^6 (1-p).
// CER is the edit distance between the characters sent and those printed
// (error symbols count as errors), leading and trailing extras free (fldigi
// prints noise before and after a signal), spaces and line ends left out
// (fldigi wraps its lines). Each printed character is taken by its code:
// a figure counts as the letter on the same code, so that one lost shift
// does not count as a whole run of errors. Usage: amtor_bench [N]
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "signal_support.h"
#include "support/channel.h"
#include "support/fldigi.h"
#include "text_match.h"

namespace {

constexpr double kRate = 8000;
constexpr double kSignalPower = 0.5 * 0.5 / 2;  // the TU's tone, amplitude 0.5
constexpr double kEbn0OverSnr = 13.98;          // 10 log10(2500 / 100)

std::string random_text(size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> letter('A', 'Z');
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && i % 5 == 0) s.push_back(' ');
        s.push_back(static_cast<char>(letter(rng)));
    }
    return s;
}

// Letters by code, figures as the letter on their code, the error symbol
// kept; spaces and line ends dropped.
std::string by_code(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || c == kAmtorErrorSymbol) {
            out.push_back(c);
            continue;
        }
        for (int code = 1; code < 32 && c != ' ' && c != '\r' && c != '\n'; ++code)
            if (kBaudotFigureRow[code] == c && kBaudotLetterRow[code] >= 'A') {
                out.push_back(kBaudotLetterRow[code]);
                break;
            }
    }
    return out;
}

double cer(const std::string& sent, const std::string& got) {
    std::string s = by_code(sent);
    return static_cast<double>(match_errors(s, by_code(got))) / static_cast<double>(s.size());
}

double hard_figure(double snr_db) {
    double ebn0 = std::pow(10.0, (snr_db + kEbn0OverSnr) / 10);
    double p = 0.5 * std::exp(-ebn0 / 2);
    double q = 1 - p;
    double valid = std::pow(q, 7) + 12 * std::pow(p, 2) * std::pow(q, 5) +
                   18 * std::pow(p, 4) * std::pow(q, 3) + 4 * std::pow(p, 6) * q;
    return (1 - valid) * (1 - valid);
}

// Signal and noise scaled together to fit a 16-bit file, as a sound card
// would record them.
void fit_to_file(std::vector<float>& audio) {
    float peak = 0;
    for (float v : audio) peak = std::max(peak, std::fabs(v));
    if (peak > 0.9f)
        for (float& v : audio) v *= 0.9f / peak;
}

struct Point {
    double ours, fldigi;
};

Point measure(const std::string& text, std::vector<float> audio, Fldigi* fldigi) {
    fit_to_file(audio);
    Point p{cer(text, receive("amtor", audio, kRate)), NAN};
    if (fldigi != nullptr && fldigi->clear_received() && fldigi->feed(audio))
        p.fldigi = cer(text, fldigi->received());
    return p;
}

std::string column(double v) {
    char b[32];
    if (std::isnan(v))
        std::snprintf(b, sizeof b, "%10s", "-");
    else
        std::snprintf(b, sizeof b, "%10.4f", v);
    return b;
}

void snr_table(size_t n, std::mt19937& rng, Fldigi* fldigi) {
    std::printf("\nFEC character error rate, white noise, %zu random characters a point:\n", n);
    std::printf("  SNR 2500 Hz  Eb/N0   QSOBENCH    fldigi  hard both-lost\n");
    for (int snr = -10; snr <= 0; ++snr) {
        std::string text = random_text(n, rng);
        std::vector<float> audio = transmit("amtor", text, kRate);
        channel_awgn(audio, kRate, kSignalPower, snr, 2500, rng());
        Point p = measure(text, audio, fldigi);
        std::printf("  %6d dB  %6.2f dB %s%s%s\n", snr, snr + kEbn0OverSnr, column(p.ours).c_str(),
                    column(p.fldigi).c_str(), column(hard_figure(snr)).c_str());
        std::fflush(stdout);
    }
}

void channel_table(size_t n, std::mt19937& rng, Fldigi* fldigi) {
    constexpr double kSnr = -6;
    std::printf(
        "\nFEC at %.0f dB SNR in 2500 Hz, %zu characters (hard figure without fading %.4f):\n",
        kSnr, n, hard_figure(kSnr));
    std::printf("  channel                        QSOBENCH    fldigi\n");
    struct Row {
        const char* name;
        double offset_hz;
        const Fading* fading;
    };
    for (Row r : {Row{"tones 30 Hz off", 30, nullptr},
                  Row{"F.1487 moderate (1 ms, 0.5 Hz)", 0, &kFadingModerate},
                  Row{"F.1487 poor (2 ms, 1 Hz)", 0, &kFadingPoor}}) {
        std::string text = random_text(n, rng);
        std::vector<float> audio = transmit("amtor", text, kRate);
        if (r.offset_hz != 0) audio = channel_shift(audio, kRate, r.offset_hz);
        if (r.fading != nullptr) audio = channel_fade(audio, kRate, *r.fading, rng());
        channel_awgn(audio, kRate, kSignalPower, kSnr, 2500, rng());
        Point p = measure(text, audio, fldigi);
        std::printf("  %-30s %s%s\n", r.name, column(p.ours).c_str(), column(p.fldigi).c_str());
        std::fflush(stdout);
    }
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU a receiver takes for the audio, in milliseconds a second of it.
double ms_a_second(const std::string& mode, const std::vector<float>& audio, double rate,
                   std::string& heard) {
    double start = cpu_seconds();
    heard = receive(mode, audio, rate);
    return 1000 * (cpu_seconds() - start) / (static_cast<double>(audio.size()) / rate);
}

void cpu_table(std::mt19937& rng) {
    constexpr double kCpuRate = 48000;
    std::string text = random_text(400, rng);  // about a minute of FEC
    std::vector<float> fec = transmit("amtor", text, kCpuRate);
    channel_awgn(fec, kCpuRate, kSignalPower, -4, 2500, rng());
    std::vector<float> rtty = transmit("rtty45", random_text(400, rng), kCpuRate);
    rtty.resize(fec.size(), 0.0f);
    channel_awgn(rtty, kCpuRate, kSignalPower, -4, 2500, rng());
    std::string heard, ignored;
    double amtor = ms_a_second("amtor", fec, kCpuRate, heard);
    double reference = ms_a_second("rtty45", rtty, kCpuRate, ignored);
    std::printf("\nReceiver CPU for 1 s of 48 kHz audio (%.0f s of audio each):\n",
                static_cast<double>(fec.size()) / kCpuRate);
    std::printf("  AMTOR FEC %6.2f ms a second (CER %.4f at -4 dB)\n", amtor, cer(text, heard));
    std::printf("  RTTY 45   %6.2f ms a second, the reference; AMTOR/RTTY = %.2f\n", reference,
                amtor / reference);
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 2000;
    std::mt19937 rng(2026);
    Fldigi fldigi;
    bool have_fldigi = fldigi.start({kRate, {}}) && fldigi.set_modem("SITORB") &&
                       fldigi.set_carrier(2210) && fldigi.set_reverse(true);
    std::printf("fldigi: %s\n", have_fldigi ? "SITOR-B, reverse (B on 2125 Hz)"
                                            : ("not used: " + fldigi.error()).c_str());
    Fldigi* peer = have_fldigi ? &fldigi : nullptr;
    cpu_table(rng);
    snr_table(n, rng, peer);
    channel_table(n, rng, peer);
}
