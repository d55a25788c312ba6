// The software TU itself: the command set drives a queue of text to send,
// the transmitter key and the modem in use; received audio becomes text for
// the program, and every character sent is echoed to it as it goes out, as
// the hardware TU does.
#include "softtu/softtu.h"

namespace {

const char kAmtorMissing[] = "\r\nAMTOR IS NOT IN THIS SOFTWARE TU YET\r\n";
// One stretch of CW idle silence: at 48000 samples a second, 480 samples. Text that arrives during
// it waits for the stretch to end, so this bounds the delay.
constexpr double kCwIdleSeconds = 0.01;

// The speed is kept in hundredths of a baud, so 4545 gives 45.45.
double rtty_baud(const SoftTu& tu) {
    return tu.rtty_centibaud / 100.0;
}

// Leaves just one receiver in place, the other pointer null; softtu_hear picks its path by that. A
// new receiver starts without the sync and tone offset of the old one.
void receivers_rebuild(SoftTu& tu) {
    fsk_rx_destroy(tu.fsk_rx);
    cw_rx_destroy(tu.cw_rx);
    tu.fsk_rx = nullptr;
    tu.cw_rx = nullptr;
    if (tu.mode == TuMode::kCw) {
        tu.cw_rx = cw_rx_create(tu.rate, tu.cw_wpm);
        return;
    }
    FskParams p = tu.mode == TuMode::kAscii ? fsk_ascii(tu.rate) : fsk_rtty(tu.rate, rtty_baud(tu));
    tu.fsk_rx = fsk_rx_create(p);
    // The transmitter takes the same tones, speed and framing as the receiver. Only p is replaced,
    // so its tone phase and bit clock run on.
    tu.fsk_tx.p = p;
}

// The column counts even while auto_cr is off. With it on, the character after kTuLineWidth others
// gets CR LF put before it and becomes column 1 of the new line.
void queue_text(SoftTu& tu, uint8_t byte) {
    if (byte == '\r' || byte == '\n') {
        tu.line_col = 0;
    } else if (tu.auto_cr && tu.line_col >= kTuLineWidth) {
        tu.queue.push_back('\r');
        tu.queue.push_back('\n');
        tu.line_col = 0;
    }
    if (byte != '\r' && byte != '\n') ++tu.line_col;
    tu.queue.push_back(byte);
}

// Drops the audio not yet played but leaves the queue alone; a caller that wants the text gone
// clears it first. The Baudot shift state and the owed CW word gap are reset so that the next
// transmission does not inherit them.
void unkey(SoftTu& tu) {
    tu.keyed = false;
    tu.unkey_when_done = false;
    tu.tx_audio.clear();
    tu.tx_pos = 0;
    tu.baudot_tx = BaudotTx{};
    tu.cw_tx.gap_owed = false;
}

void apply(SoftTu& tu, const TuAction& a, std::string& to_host) {
    switch (a.act) {
        case TuAct::kText:
            queue_text(tu, static_cast<uint8_t>(a.value));
            break;
        case TuAct::kMode:
            tu.mode = static_cast<TuMode>(a.value);
            receivers_rebuild(tu);
            break;
        case TuAct::kRttyBaud:
            tu.rtty_centibaud = a.value;
            // ASCII runs at a fixed 110 baud and CW has its own speed, so in those modes the value
            // just waits for the next change to RTTY.
            if (tu.mode == TuMode::kRtty) receivers_rebuild(tu);
            break;
        case TuAct::kCwWpm:
            if (a.value > 0) tu.cw_wpm = a.value;
            break;
        case TuAct::kAutoCr:
            tu.auto_cr = a.value != 0;
            break;
        case TuAct::kSelcal:
            tu.selcal = a.text;
            break;
        case TuAct::kTransmit:
            tu.keyed = true;
            tu.unkey_when_done = false;
            break;
        case TuAct::kReceive:
            // Only a request: refill unkeys once the queue is empty, so text already queued still
            // goes out. A kTransmit before then withdraws it.
            if (tu.keyed) tu.unkey_when_done = true;
            break;
        case TuAct::kBreak:
        case TuAct::kCancel:
            tu.queue.clear();
            unkey(tu);
            break;
        case TuAct::kLetters:
            tu.baudot_rx.figures = false;
            break;
        case TuAct::kAmtor:
            to_host += kAmtorMissing;
            break;
    }
}

uint8_t upper(uint8_t ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch;
}

// The audio of one character, and its echo.
void modulate(SoftTu& tu, uint8_t ch, std::string& to_host) {
    tu.tx_audio.clear();
    tu.tx_pos = 0;
    if (tu.mode == TuMode::kAscii) {
        fsk_tx_frame(tu.fsk_tx, ch & 0x7F, tu.tx_audio);
        to_host.push_back(static_cast<char>(ch & 0x7F));
        return;
    }
    if (tu.mode == TuMode::kCw) {
        tu.cw_tx.rate = tu.rate;
        // Set for each character, so a new speed applies from the next one sent.
        tu.cw_tx.wpm = tu.cw_wpm;
        cw_tx_char(tu.cw_tx, ch, tu.tx_audio);
        if (ch == ' ' || ch == '\r' || ch == '\n' || *cw_pattern(ch) != 0)
            to_host.push_back(static_cast<char>(upper(ch)));
        return;
    }
    std::vector<uint8_t> codes;
    baudot_encode(tu.baudot_tx, ch, codes);
    // One character may need several codes; their frames follow one another, but the echo is a
    // single character.
    for (uint8_t code : codes) fsk_tx_frame(tu.fsk_tx, code, tu.tx_audio);
    if (!codes.empty()) to_host.push_back(static_cast<char>(upper(ch)));
}

// Something to play once the last piece is out: the next character, the
// idle tone, or nothing when the TU is to go back to receive.
void refill(SoftTu& tu, std::string& to_host) {
    if (!tu.queue.empty()) {
        uint8_t ch = tu.queue.front();
        tu.queue.pop_front();
        modulate(tu, ch, to_host);
        return;
    }
    // Tested after the queue, so that pending text goes first.
    if (tu.unkey_when_done) {
        unkey(tu);
        return;
    }
    tu.tx_audio.clear();
    tu.tx_pos = 0;
    if (tu.mode == TuMode::kCw)
        tu.tx_audio.assign(static_cast<size_t>(kCwIdleSeconds * tu.rate), 0.0f);
    else
        fsk_tx_idle(tu.fsk_tx, 1, tu.tx_audio);
}

}  // namespace

void softtu_init(SoftTu& tu, double rate) {
    // Frees before the assignment below overwrites the pointers, so tu must hold null or live
    // receivers on entry.
    softtu_free(tu);
    tu = SoftTu{};
    tu.rate = rate;
    receivers_rebuild(tu);
}

void softtu_free(SoftTu& tu) {
    fsk_rx_destroy(tu.fsk_rx);
    cw_rx_destroy(tu.cw_rx);
    tu.fsk_rx = nullptr;
    tu.cw_rx = nullptr;
}

void softtu_take(SoftTu& tu, const uint8_t* bytes, size_t n, std::string& to_host) {
    std::vector<TuAction> actions;
    for (size_t i = 0; i < n; ++i) tu_parse(tu.parser, bytes[i], actions);
    for (const TuAction& a : actions) apply(tu, a, to_host);
}

void softtu_hear(SoftTu& tu, const float* x, size_t n, std::string& to_host) {
    // Half duplex: what is heard while keyed is dropped.
    if (tu.keyed) return;
    if (tu.cw_rx != nullptr) {
        cw_rx_process(tu.cw_rx, x, n, to_host);
        return;
    }
    std::vector<uint32_t> codes;
    fsk_rx_process(tu.fsk_rx, x, n, codes);
    for (uint32_t code : codes) {
        if (tu.mode == TuMode::kAscii) {
            // The eighth bit is discarded, and NUL gives no text.
            if ((code & 0x7F) != 0) to_host.push_back(static_cast<char>(code & 0x7F));
            continue;
        }
        int ch = baudot_decode(tu.baudot_rx, static_cast<uint8_t>(code));
        if (ch >= 0) to_host.push_back(static_cast<char>(ch));
    }
}

void softtu_speak(SoftTu& tu, float* y, size_t n, std::string& to_host) {
    for (size_t i = 0; i < n; ++i) {
        // Runs at most once a sample. A character without audio, such as one Morse lacks,
        // therefore costs one zero sample before the next is tried.
        if (tu.keyed && tu.tx_pos >= tu.tx_audio.size()) refill(tu, to_host);
        y[i] = tu.keyed && tu.tx_pos < tu.tx_audio.size() ? tu.tx_audio[tu.tx_pos++] : 0.0f;
    }
}
