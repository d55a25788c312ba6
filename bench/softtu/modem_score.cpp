#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "modem_tables.h"
#include "signal_support.h"
#include "support/channel.h"
#include "text_match.h"

// ---- Text and scoring --------------------------------------------------

std::string random_letters(size_t n, std::mt19937& rng, size_t word) {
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

std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string three(const JobResult& r, int decimals) {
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
