// The FEC transmitter's slots: each symbol is a DX word and the RX word that
// repeats it two symbols (five slots, 280 ms after its end) later.
#include "softtu/softtu.h"

namespace {

struct Symbol {
    uint8_t dx, rx;
    bool over;
};

constexpr Symbol kPhasingPair{kAmtorRq, kAmtorAlpha, false};

uint8_t letter_word(char c) {
    for (int code = 0; code < 32; ++code)
        if (kBaudotLetterRow[code] == c) return kAmtorWord[code];
    return kAmtorAlpha;
}

// The next character's words from the queue, skipping what the code cannot
// carry.
void take_character(AmtorFecTx& tx, std::deque<uint8_t>& queue, std::string& echo) {
    while (tx.words.empty() && !queue.empty()) {
        uint8_t ch = queue.front();
        queue.pop_front();
        std::vector<uint8_t> words;
        amtor_encode(tx.code, ch, words);
        if (words.empty()) continue;
        echo.push_back(static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch));
        for (uint8_t w : words) tx.words.push_back(tx.call.empty() ? w : amtor_invert(w));
    }
}

Symbol next_symbol(AmtorFecTx& tx, std::deque<uint8_t>& queue, bool ending, std::string& echo) {
    if (tx.phasing > 0) {
        --tx.phasing;
        return kPhasingPair;
    }
    if (tx.end < 0) take_character(tx, queue, echo);
    if (!tx.words.empty()) {
        uint8_t w = tx.words.front();
        tx.words.pop_front();
        return {w, w, false};
    }
    if (!ending) return kPhasingPair;  // idle: the rhythm goes on
    if (tx.end < 0) tx.end = kAmtorFecEndAlphas;
    if (tx.end == 0) return {0, 0, true};
    --tx.end;
    return {kAmtorAlpha, kAmtorAlpha, false};
}

}  // namespace

void amtor_fec_tx_start(AmtorFecTx& tx, const std::string& call) {
    tx = AmtorFecTx{};
    tx.call = call;
    for (char c : call) tx.words.push_back(amtor_invert(letter_word(c)));
}

int amtor_fec_tx_slot(AmtorFecTx& tx, std::deque<uint8_t>& queue, bool ending, std::string& echo) {
    if (tx.rx_slot) {
        tx.rx_slot = false;
        uint8_t w = tx.repeats[0];
        tx.repeats[0] = tx.repeats[1];
        tx.repeats[1] = tx.pending_repeat;
        return w;
    }
    Symbol s = next_symbol(tx, queue, ending, echo);
    if (s.over) return -1;
    tx.rx_slot = true;
    tx.pending_repeat = s.rx;
    return s.dx;
}
