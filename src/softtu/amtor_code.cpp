// The AMTOR seven-unit code: the ITA2 characters and the service signals as
// the 35 words with four B units, shifts sent and taken explicitly.
#include <bit>

#include "softtu/softtu.h"

const uint8_t kAmtorWord[kAmtorWords] = {
    // ITA2 codes 0-31: blank (combination 32), E, LF, A, space, S, I, U,
    0x6A, 0x56, 0x6C, 0x47, 0x5C, 0x4B, 0x4D, 0x4E,
    // CR, D, R, J, N, F, C, K,
    0x78, 0x53, 0x55, 0x17, 0x59, 0x1B, 0x1D, 0x1E,
    // T, Z, L, W, H, Y, P, Q,
    0x74, 0x63, 0x65, 0x27, 0x69, 0x2B, 0x2D, 0x2E,
    // O, B, G, figures, M, X, V, letters;
    0x71, 0x72, 0x35, 0x36, 0x39, 0x3A, 0x3C, 0x5A,
    // then alpha, beta, RQ.
    kAmtorAlpha, kAmtorBeta, kAmtorRq};

namespace {

constexpr int kIta2Codes = 32;

uint8_t upper(uint8_t ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch;
}

// The TU's AMTOR bytes for bell and apostrophe against the RTTY rows.
uint8_t exchange_bell(uint8_t ch) {
    if (ch == 0x07) return 0x27;
    if (ch == 0x27) return 0x07;
    return ch;
}

int code_in(const char* row, uint8_t ch) {
    if (ch == 0) return -1;  // the rows' empty places
    for (int code = 1; code < kIta2Codes; ++code)
        if (row[code] == static_cast<char>(ch)) return code;
    return -1;
}

}  // namespace

bool amtor_valid(uint8_t word) {
    return word < 0x80 && std::popcount(word) == 4;
}

uint8_t amtor_invert(uint8_t word) {
    return static_cast<uint8_t>(~word & 0x7F);
}

int amtor_ita2(uint8_t word) {
    for (int code = 0; code < kIta2Codes; ++code)
        if (kAmtorWord[code] == word) return code;
    return -1;
}

void amtor_encode(AmtorTx& tx, uint8_t ch, std::vector<uint8_t>& words) {
    ch = exchange_bell(upper(ch));
    int letter = code_in(kBaudotLetterRow, ch);
    int figure = code_in(kBaudotFigureRow, ch);
    if (letter >= 0 && letter == figure) {  // space, CR, LF: in both rows
        words.push_back(kAmtorWord[letter]);
        return;
    }
    bool figures = letter < 0;
    int code = figures ? figure : letter;
    if (code < 0) return;
    if (figures != tx.figures || !tx.known)
        words.push_back(figures ? kAmtorFigures : kAmtorLetters);
    tx.figures = figures;
    tx.known = true;
    words.push_back(kAmtorWord[code]);
}

int amtor_decode(AmtorRx& rx, uint8_t word) {
    if (word == kAmtorLetters || word == kAmtorFigures) {
        rx.figures = word == kAmtorFigures;
        return -1;
    }
    int code = amtor_ita2(word);
    if (code <= 0) return -1;
    char ch = (rx.figures ? kBaudotFigureRow : kBaudotLetterRow)[code];
    return ch == 0 ? -1 : exchange_bell(static_cast<uint8_t>(ch));
}
