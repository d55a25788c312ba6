// The modem benchmark's tables: each is a list of jobs (one a point, each
// making its own audio from its own seed) and a printer that takes their
// results in order, and the scoring they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "modem_peers.h"
#include "modem_pool.h"

constexpr double kRate = 8000;
constexpr double kBaud = 45.45;

struct Table {
    std::string key;  // what --tables names it
    std::vector<Job> jobs;
    std::function<void(const JobResult*)> print;
};

struct Settings {
    size_t n = 2000;  // random characters an RTTY point
    uint32_t seed = 2026;
};

Table cpu_table(const Settings& s);
Table awgn_table(const Settings& s);
Table offsets_table(const Settings& s);
Table drift_table(const Settings& s);
Table fading_table(const Settings& s);
Table flat_table(const Settings& s);
Table steps_table(const Settings& s);
Table pauses_table(const Settings& s);
Table framings_table(const Settings& s);
Table cw_table(const Settings& s);
Table cw_speed_table(const Settings& s);

// ---- Text and scoring ----------------------------------------------------

// Random capital letters, a space after every `word` of them (0: none).
std::string random_letters(size_t n, std::mt19937& rng, size_t word = 0);
// The letters, capitalised, and nothing else.
std::string letters_only(const std::string& s);
// The letter on each character's Baudot code (a figure as the letter on its
// code), everything else left out.
std::string baudot_letters(const std::string& s);
// Character error rates against the best-matching stretch of the text
// printed: RTTY by Baudot code, CW by letters.
double rtty_cer(const std::string& text, const std::string& heard);
double cw_cer(const std::string& text, const std::string& heard);
// The three receivers' scores in v[0..2], NaN where a receiver was not there.
JobResult scores(const Heard& h, const std::function<double(const std::string&)>& score);
// Non-coherent FSK's CER at `db` Eb/N0, 7.5 bits a character.
double theory_cer(double db);
// Where a falling CER curve crosses 1 %, NaN where it does not.
double one_percent_db(const std::vector<double>& db, const std::vector<double>& c);

// ---- Printing --------------------------------------------------------------

constexpr char kHeader[] = "| QSOBENCH | minimodem | fldigi |";
constexpr char kRule[] = "|---:|---:|---:|";
// The value with `decimals` decimals, "-" for NaN.
std::string fixed(double v, int decimals = 4);
// The cells of v[0..2] of a result, each closed by "|".
std::string three(const JobResult& r, int decimals = 4);

// ---- Audio -------------------------------------------------------------------

// White Gaussian noise at `db` Eb/N0 for the TU's tone at 45.45 baud.
void noise(std::vector<float>& audio, double db, std::mt19937& rng);
// RTTY of `n` random letters through `channel` (which adds the noise),
// scored by rtty_cer.
Job rtty_job(size_t n, uint32_t seed,
             std::function<void(std::vector<float>&, std::mt19937&)> channel);
