// ITA2 Baudot with letters and figures shifts and unshift on space. The
// figures row is ITA2's ("+" and "=" are there, which the program sends);
// where ITA2 leaves a figure to national use, the US teleprinter's is taken
// (! & # $), as amateur stations use them.
#include "softtu/softtu.h"

// Indexed by code; 0 where the code carries no character in that row.
const char kBaudotLetterRow[33] = "\0E\nA SIU\rDRJNFCKTZLWHYPQOBG\0MXV\0";
const char kBaudotFigureRow[33] =
    "\0"
    "3\n- '87\r$4\a,!:(5+)2#6019?&\0./=\0";

namespace {

constexpr const char* kLetters = kBaudotLetterRow;
constexpr const char* kFigures = kBaudotFigureRow;
constexpr uint8_t kSpaceCode = 0x04;

int code_in(const char* row, uint8_t ch) {
    for (int code = 1; code < 32; ++code)
        if (row[code] == static_cast<char>(ch)) return code;
    return -1;
}

uint8_t upper(uint8_t ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch;
}

}  // namespace

void baudot_encode(BaudotTx& tx, uint8_t ch, std::vector<uint8_t>& codes) {
    ch = upper(ch);
    int letter = code_in(kLetters, ch);
    int figure = code_in(kFigures, ch);
    // Space, CR and LF are in both rows: no shift needed.
    if (letter >= 0 && letter == figure) {
        codes.push_back(static_cast<uint8_t>(letter));
        if (letter == kSpaceCode) tx.figures = false;  // the far end unshifts
        return;
    }
    if (letter >= 0) {
        if (tx.figures || !tx.known) codes.push_back(kBaudotLetters);
        tx.figures = false;
        codes.push_back(static_cast<uint8_t>(letter));
    } else if (figure >= 0) {
        if (!tx.figures || !tx.known) codes.push_back(kBaudotFigures);
        tx.figures = true;
        codes.push_back(static_cast<uint8_t>(figure));
    } else {
        return;
    }
    tx.known = true;
}

int baudot_decode(BaudotRx& rx, uint8_t code) {
    code &= 0x1F;
    if (code == kBaudotLetters) {
        rx.figures = false;
        return -1;
    }
    if (code == kBaudotFigures) {
        rx.figures = true;
        return -1;
    }
    if (code == kSpaceCode) rx.figures = false;
    char ch = rx.figures ? kFigures[code] : kLetters[code];
    return ch == 0 ? -1 : static_cast<uint8_t>(ch);
}
