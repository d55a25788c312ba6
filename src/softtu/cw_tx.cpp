// The CW keyer: Morse at the set speed in PARIS timing (a dot is 1.2 / WPM
// seconds, a dash three dots, one dot between elements, three between
// letters, seven between words; or the gaps stretched for a lower overall
// speed), the tone keyed with raised-cosine edges so that the keying clicks
// stay out of the neighbours' passband.
#include <cmath>
#include <cstring>
#include <numbers>

#include "softtu/softtu.h"

namespace {

constexpr float kAmplitude = 0.5f;
constexpr double kEdgeSeconds = 0.005;

struct Morse {
    char ch;
    const char* pattern;
};
const Morse kMorse[] = {
    {'A', ".-"},      {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},
    {'F', "..-."},    {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},
    {'K', "-.-"},     {'L', ".-.."},   {'M', "--"},     {'N', "-."},     {'O', "---"},
    {'P', ".--."},    {'Q', "--.-"},   {'R', ".-."},    {'S', "..."},    {'T', "-"},
    {'U', "..-"},     {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},   {'Y', "-.--"},
    {'Z', "--.."},    {'0', "-----"},  {'1', ".----"},  {'2', "..---"},  {'3', "...--"},
    {'4', "....-"},   {'5', "....."},  {'6', "-...."},  {'7', "--..."},  {'8', "---.."},
    {'9', "----."},   {'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'/', "-..-."},
    {'=', "-...-"},   {'+', ".-.-."},  {'-', "-....-"}, {'(', "-.--."},  {')', "-.--.-"},
    {'\'', ".----."}, {':', "---..."}, {'"', ".-..-."}, {'@', ".--.-."}, {';', "-.-.-."},
};

double dot_samples(const CwTx& tx) {
    return 1.2 / tx.wpm * tx.rate;
}

long take_samples(CwTx& tx, double dots) {
    tx.clock += dots * dot_samples(tx);
    auto n = static_cast<long>(std::floor(tx.clock));
    tx.clock -= static_cast<double>(n);
    return n;
}

// The length of a spacing dot (of the letter and word gaps) in dots: longer
// than a dot in Farnsworth timing, where a word at the spacing speed takes
// the element time of PARIS at the element speed and the rest, 19 spacing
// dots, in its gaps.
double spacing_dot(const CwTx& tx) {
    if (tx.spacing_wpm <= 0 || tx.spacing_wpm >= tx.wpm) return 1;
    double word_s = 60 / tx.spacing_wpm, elements_s = 31 * 1.2 / tx.wpm;
    return (word_s - elements_s) / 19 / (1.2 / tx.wpm);
}

void silence(CwTx& tx, double dots, std::vector<float>& out) {
    out.insert(out.end(), static_cast<size_t>(take_samples(tx, dots)), 0.0f);
}

void keyed(CwTx& tx, double dots, std::vector<float>& out) {
    long n = take_samples(tx, dots);
    double edge = std::min(kEdgeSeconds * tx.rate, n / 2.0);
    double step = 2 * std::numbers::pi * tx.tone_hz / tx.rate;
    for (long i = 0; i < n; ++i) {
        double from_edge = std::min<double>(i, n - 1 - i);
        double shape =
            from_edge >= edge ? 1 : 0.5 - 0.5 * std::cos(std::numbers::pi * from_edge / edge);
        out.push_back(kAmplitude * static_cast<float>(shape * std::sin(tx.phase)));
        tx.phase = std::fmod(tx.phase + step, 2 * std::numbers::pi);
    }
}

}  // namespace

const char* cw_pattern(uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
    for (const Morse& m : kMorse)
        if (m.ch == static_cast<char>(ch)) return m.pattern;
    return "";
}

void cw_tx_char(CwTx& tx, uint8_t ch, std::vector<float>& out) {
    if (ch == ' ' || ch == '\r' || ch == '\n') {
        // A word gap: seven dots, three of which the last letter left.
        if (tx.gap_owed) silence(tx, 4 * spacing_dot(tx), out);
        tx.gap_owed = false;
        return;
    }
    const char* pattern = cw_pattern(ch);
    if (*pattern == 0) return;
    for (const char* p = pattern; *p != 0; ++p) {
        keyed(tx, *p == '-' ? 3 : 1, out);
        silence(tx, 1, out);
    }
    silence(tx, 3 * spacing_dot(tx) - 1, out);
    tx.gap_owed = true;
}
