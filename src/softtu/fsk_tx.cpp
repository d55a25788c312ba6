// The FSK modulator: continuous-phase mark and space tones, the bit clock
// carried in fractions of a sample so that long runs keep the exact baud rate.
#include <cmath>
#include <numbers>

#include "softtu/softtu.h"

namespace {

constexpr float kAmplitude = 0.5f;

void tone(FskTx& tx, double hz, double bits, std::vector<float>& out) {
    // At 48000 samples/s and 110 baud a bit is 436.36 samples: the first two bits get 436 and the
    // third 437, as the fractions left in the clock add up past one.
    tx.clock += bits * tx.p.rate / tx.p.baud;
    auto n = static_cast<long>(std::floor(tx.clock));
    tx.clock -= static_cast<double>(n);
    double step = 2 * std::numbers::pi * hz / tx.p.rate;
    for (long i = 0; i < n; ++i) {
        out.push_back(kAmplitude * static_cast<float>(std::sin(tx.phase)));
        // The phase stays in tx between calls, so the next tone starts where this one stopped,
        // without a jump; wrapping it keeps the sine's argument small in long runs.
        tx.phase = std::fmod(tx.phase + step, 2 * std::numbers::pi);
    }
}

}  // namespace

// Data bits, stop bits and tones keep FskParams' defaults.
FskParams fsk_rtty(double rate, double baud) {
    FskParams p;
    p.rate = rate;
    p.baud = baud;
    return p;
}

FskParams fsk_ascii(double rate) {
    FskParams p;
    p.rate = rate;
    p.baud = 110;
    p.data_bits = 8;
    p.stop_bits = 1;
    return p;
}

void fsk_tx_frame(FskTx& tx, uint32_t code, std::vector<float>& out) {
    tone(tx, tx.p.space_hz, 1, out);
    // Lowest bit first: with 8 data bits, 0x41 goes out as 1,0,0,0,0,0,1,0; higher bits of code
    // are ignored.
    for (int bit = 0; bit < tx.p.data_bits; ++bit)
        tone(tx, (code >> bit) & 1 ? tx.p.mark_hz : tx.p.space_hz, 1, out);
    tone(tx, tx.p.mark_hz, tx.p.stop_bits, out);
}

void fsk_tx_idle(FskTx& tx, double bits, std::vector<float>& out) {
    tone(tx, tx.p.mark_hz, bits, out);
}

void fsk_tx_tone(FskTx& tx, bool mark, double bits, std::vector<float>& out) {
    tone(tx, mark ? tx.p.mark_hz : tx.p.space_hz, bits, out);
}
