// The CW tables.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "modem_tables.h"
#include "signal_support.h"
#include "support/channel.h"
#include "text_match.h"

namespace {

// CW at `char_wpm` with the letters and words spaced as at `spacing_wpm`
// (Farnsworth timing, the ARRL's formula).
std::vector<float> farnsworth(const std::string& text, double char_wpm, double spacing_wpm) {
    // With letters at 20 and spacing as at 10 WPM, delay is (1200 - 372) / 200 = 4.14 s, the
    // silence to share out over one standard word. The letter gap gets 3/19 of it, 0.65 s, and the
    // word gap 7/19, 1.53 s; a dot is 0.06 s. The spacing speed must not exceed the letter speed:
    // at equal speeds the added letter gap is zero, and above that it would be negative, which a
    // sample count cannot hold.
    CwTx tx;
    tx.rate = kRate;
    tx.wpm = char_wpm;
    double delay = (60 * char_wpm - 37.2 * spacing_wpm) / (char_wpm * spacing_wpm);
    double letter_gap = 3 * delay / 19, word_gap = 7 * delay / 19, dot = 1.2 / char_wpm;
    std::vector<float> audio(static_cast<size_t>(0.3 * kRate), 0.0f);
    for (char c : text) {
        // The letter before a space has already been followed by a full letter gap, so a space
        // adds just the rest of the word gap, 0.87 s in the 20 and 10 WPM case.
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

// The letters and the spaces and line ends between them.
std::string letters_or_spaces(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\r' || c == '\n') out.push_back(' ');
        // Digits and signs vanish without leaving a space, so "AB5CD" stays one word. The cast is
        // needed because isalpha is undefined for negative char values.
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) out.push_back(c);
    }
    return out;
}

// Word breaks printed over word breaks sent.
double word_breaks(const std::string& text, const std::string& heard) {
    // Runs of spaces count as one break, and there is one break fewer than words. With four words
    // sent and the first two run together in print, the ratio is 2 / 3; stray letters printed as
    // words of their own push it above 1. The text sent must have at least two words, or the
    // divisor is zero.
    auto breaks = [](const std::string& s) {
        std::istringstream in(letters_or_spaces(s));
        size_t words = 0;
        for (std::string w; in >> w;) ++words;
        return words > 0 ? static_cast<double>(words - 1) : 0.0;
    };
    return breaks(heard) / breaks(text);
}

// Its two words also guarantee word_breaks a break to divide by, whatever letters follow. The
// space at the end keeps it apart from the first scored group.
constexpr char kPreamble[] = "VVV VVV ";

struct CwRow {
    std::string name;
    int wpm;
    double db;
    // Null leaves the signal unfaded.
    const Fading* fading;
    bool farnsworth;
};

}  // namespace

Table cw_table(const Settings& s) {
    // The order of the rows is the order of the jobs and so of the results: the printer pairs
    // rows[i] with r[i].
    std::vector<CwRow> rows;
    for (double db : {6.0, 3.0})
        for (int wpm : {10, 20, 30}) rows.push_back({"white noise", wpm, db, nullptr, false});
    rows.push_back({"white noise", 20, 0, nullptr, false});
    for (double db : {6.0, 12.0, 20.0})
        rows.push_back({"F.1487 poor", 20, db, &kFadingPoor, false});
    rows.push_back({"Farnsworth, letters 20 spaced as 10", 20, 6, nullptr, true});
    // A small N still gives five groups of five: N = 80 would make 10 letters and is raised to 25.
    size_t letters = std::max<size_t>(s.n / 8, 25);
    Table t{"cw", {}, {}};
    uint32_t seed = s.seed + 800;
    for (const CwRow& row : rows)
        t.jobs.push_back([row, letters, seed = seed++] {
            std::mt19937 rng(seed);
            std::string text = random_letters(letters, rng, 5);
            // A preamble the receivers may settle on, not scored (fldigi
            // loses the first letters of a transmission).
            std::string sent = std::string(kPreamble) + text;
            std::vector<float> audio = row.farnsworth
                                           ? farnsworth(sent, row.wpm, 10)
                                           : transmit("cw" + std::to_string(row.wpm), sent, kRate);
            // Fading comes before the noise so that the noise keeps its level while the signal
            // fades.
            if (row.fading != nullptr) audio = channel_fade(audio, kRate, *row.fading, rng());
            add_noise(audio, kRate, row.db, 0, rng, 500);
            Heard h = hear(cw_peers(row.wpm), audio);
            // The error rate is taken against the text without the preamble, the word breaks
            // against everything sent. NAN marks a figure fldigi did not supply, and the last two
            // places are not used by this table.
            return JobResult{{cw_cer(text, h.ours), h.has_fldigi ? cw_cer(text, h.fldigi) : NAN,
                              word_breaks(sent, h.ours),
                              h.has_fldigi ? word_breaks(sent, h.fldigi) : NAN, NAN, NAN}};
        });
    // The rows and the letter count are copied into the printer, which runs after this function
    // has returned.
    t.print = [rows, letters](const JobResult* r) {
        std::printf(
            "\n### CW: CER (%zu random letters in five-letter groups a point after \"%s\", which "
            "is not scored; minimodem has no CW)\n\n"
            "(SNR in 500 Hz; word breaks: the spaces printed over those sent, 1 when every word "
            "gap and nothing else is printed as one)\n\n",
            letters, kPreamble);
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
    // Both jobs get the same seed, so the steady and the changing sender send the same letters in
    // each run and the difference comes from the speed. The printer relies on this order, 15
    // first.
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
                // Seeding by the run number starts the noise alike for both senders.
                std::mt19937 noise_rng(static_cast<unsigned>(run));
                add_noise(audio, kRate, 10, 0, noise_rng, 500);
                // A new receiver for each run, so that the speed it reached in one run does not
                // help or hurt the next.
                CwRx* rx = cw_rx_create(kRate, 15);
                std::string heard;
                cw_rx_process(rx, audio.data(), audio.size(), heard);
                // The distance is over the whole printout, so extra letters count as errors as
                // well as lost and wrong ones.
                lost.push_back(static_cast<double>(
                    edit_distance(letters_only(slow + fast), letters_only(heard))));
                // Each run adds a tenth of its final estimate, which leaves the mean. It has to be
                // read before the receiver is destroyed.
                wpm += cw_rx_wpm(rx) / kRuns;
                cw_rx_destroy(rx);
            }
            std::sort(lost.begin(), lost.end());
            // With ten runs the index is 5, the sixth smallest loss, so the upper of the two
            // middle values is taken as the median. The sort also puts the best run at the front
            // and the worst at the back.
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
