// The software TU itself: the command set drives a queue of text to send,
// the transmitter key and the modem in use; received audio becomes text for
// the program, and every character sent is echoed to it as it goes out, as
// the hardware TU does.
#include <cmath>

#include "softtu/softtu.h"

namespace {

// Turns the host's bytes into actions that change one shared SoftTu, and moves audio between that
// state and the caller a block at a time. softtu_init comes first, since it builds the receiver
// for the mode. softtu_take parses and applies commands, and text waits in the queue until
// softtu_speak runs out of samples and has refill fetch the next piece. softtu_hear feeds
// whichever receiver the mode has built. In AMTOR the arq_tu functions are offered actions first,
// and in softtu_hear and softtu_speak a true result from them ends the call.
const char kSelcalNotFour[] = "\r\nAMTOR NEEDS A SELCAL OF FOUR LETTERS\r\n";
constexpr double kCwIdleSeconds = 0.01;

// The speed is kept in hundredths of a baud, so 4545 gives 45.45.
double rtty_baud(const SoftTu& tu) {
    return tu.rtty_centibaud / 100.0;
}

// The handles are cleared after they are destroyed because softtu_hear picks its receiver by which
// of them is set, and because the next rebuild comes through here again.
void receivers_free(SoftTu& tu) {
    fsk_rx_destroy(tu.fsk_rx);
    cw_rx_destroy(tu.cw_rx);
    amtor_demod_destroy(tu.amtor_demod);
    amtor_fec_rx_destroy(tu.fec_rx);
    amtor_listen_destroy(tu.listen);
    tu.listen = nullptr;
    arq_tu_stop(tu);
    tu.fsk_rx = nullptr;
    tu.cw_rx = nullptr;
    tu.amtor_demod = nullptr;
    tu.fec_rx = nullptr;
}

// Capitals only: "ABCD" passes, "abcd" and "ABC" do not.
bool four_letters(const std::string& s) {
    if (s.size() != 4) return false;
    for (char c : s)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

// Besides the receivers this sets the tone parameters of the transmitter, so that both directions
// agree on them; CW leaves those as they were.
void receivers_rebuild(SoftTu& tu) {
    receivers_free(tu);
    if (tu.mode == TuMode::kAmtor) {
        tu.amtor_demod = amtor_demod_create(tu.rate, tu.amtor_b_high);
        tu.fec_rx = amtor_fec_rx_create();
        tu.listen = amtor_listen_create();
        tu.fsk_tx.p = fsk_amtor(tu.rate);
        arq_tu_start(tu);
        return;
    }
    if (tu.mode == TuMode::kCw) {
        tu.cw_rx = cw_rx_create(tu.rate, tu.cw_wpm);
        return;
    }
    FskParams p = tu.mode == TuMode::kAscii ? fsk_ascii(tu.rate) : fsk_rtty(tu.rate, rtty_baud(tu));
    tu.fsk_rx = fsk_rx_create(p);
    tu.fsk_tx.p = p;
}

// The break goes in ahead of the character that would overrun the line, which then stands in
// column 1. CR and LF are not counted themselves.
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

// The Baudot shift state starts afresh for the next transmission, and with no gap owed a space
// sent first in CW makes no silence. The queue is left alone; a break clears it separately.
void unkey(SoftTu& tu) {
    tu.keyed = false;
    tu.unkey_when_done = false;
    tu.tx_audio.clear();
    tu.tx_pos = 0;
    tu.baudot_tx = BaudotTx{};
    tu.cw_tx.gap_owed = false;
}

void set_mode(SoftTu& tu, TuMode mode) {
    tu.mode = mode;
    tu.amtor_listen = false;
    tu.arq_refused = false;
    receivers_rebuild(tu);
}

void transmit(SoftTu& tu) {
    if (tu.arq_refused) return;  // nothing of a refused call goes out
    if (tu.mode == TuMode::kAmtor && !tu.keyed)
        amtor_fec_tx_start(tu.fec_tx, four_letters(tu.fec_call) ? tu.fec_call : "");
    // Only the change from receive to transmit sets the lead, so a repeated command puts no
    // silence into a running transmission. At 8000 samples a second, 100 ms is 800 samples.
    if (!tu.keyed) tu.lead_left = static_cast<size_t>(std::lround(tu.ptt_lead_ms * tu.rate / 1000));
    tu.keyed = true;
    tu.unkey_when_done = false;
}

void apply(SoftTu& tu, const TuAction& a, std::string& to_host) {
    // The mode must change before the action is offered to the link below, which is asked only in
    // AMTOR.
    if (a.act == TuAct::kArqCall && tu.mode != TuMode::kAmtor) set_mode(tu, TuMode::kAmtor);
    if (tu.mode == TuMode::kAmtor && arq_tu_apply(tu, a, to_host)) return;
    switch (a.act) {
        case TuAct::kText:
            if (!tu.arq_refused) queue_text(tu, static_cast<uint8_t>(a.value));
            break;
        case TuAct::kMode:
            set_mode(tu, static_cast<TuMode>(a.value));
            break;
        case TuAct::kRttyBaud:
            tu.rtty_centibaud = a.value;
            if (tu.mode == TuMode::kRtty) receivers_rebuild(tu);
            break;
        case TuAct::kCwWpm:
            if (a.value > 0) tu.cw_wpm = a.value;
            break;
        case TuAct::kAutoCr:
            tu.auto_cr = a.value != 0;
            break;
        case TuAct::kSelcal:
            // The text is stored even when it is refused here; softtu_hear checks it again and
            // passes an empty call in its place.
            tu.selcal = a.text;
            if (!four_letters(a.text)) to_host += kSelcalNotFour;
            break;
        case TuAct::kTransmit:
            transmit(tu);
            break;
        case TuAct::kReceive:
            tu.arq_refused = false;
            // Only a request: refill drops the key once the queue has run empty, whereas a break
            // drops it at once along with the text.
            if (tu.keyed) tu.unkey_when_done = true;
            break;
        case TuAct::kBreak:
        case TuAct::kCancel:
            tu.arq_refused = false;
            tu.queue.clear();
            unkey(tu);
            break;
        case TuAct::kLetters:
            tu.baudot_rx.figures = false;
            if (tu.fec_rx != nullptr) amtor_fec_rx_letters(tu.fec_rx);
            if (tu.listen != nullptr) amtor_listen_letters(tu.listen);
            break;
        case TuAct::kArqCall:
        case TuAct::kArqSelcal:
            break;  // the link's (arq_tu_apply)
        case TuAct::kArqListen:
            if (tu.mode != TuMode::kAmtor) set_mode(tu, TuMode::kAmtor);
            tu.amtor_listen = true;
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
        // Copied for every character, so a new speed holds from the next one on.
        tu.cw_tx.wpm = tu.cw_wpm;
        cw_tx_char(tu.cw_tx, ch, tu.tx_audio);
        // A character without a Morse pattern is used up in silence and not echoed.
        if (ch == ' ' || ch == '\r' || ch == '\n' || *cw_pattern(ch) != 0)
            to_host.push_back(static_cast<char>(upper(ch)));
        return;
    }
    std::vector<uint8_t> codes;
    baudot_encode(tu.baudot_tx, ch, codes);
    for (uint8_t code : codes) fsk_tx_frame(tu.fsk_tx, code, tu.tx_audio);
    if (!codes.empty()) to_host.push_back(static_cast<char>(upper(ch)));
}

// Something to play once the last piece is out: the next character, the
// idle tone, or nothing when the TU is to go back to receive.
void refill(SoftTu& tu, std::string& to_host) {
    if (tu.mode == TuMode::kAmtor) {
        int word = amtor_fec_tx_slot(tu.fec_tx, tu.queue, tu.unkey_when_done, to_host);
        tu.tx_audio.clear();
        tu.tx_pos = 0;
        if (word < 0)
            unkey(tu);
        else
            amtor_tx_word(tu.fsk_tx, tu.amtor_b_high, static_cast<uint8_t>(word), tu.tx_audio);
        return;
    }
    // Queued text goes before the check for unkeying, so what was typed ahead of a receive command
    // is still sent.
    if (!tu.queue.empty()) {
        uint8_t ch = tu.queue.front();
        tu.queue.pop_front();
        modulate(tu, ch, to_host);
        return;
    }
    if (tu.unkey_when_done) {
        unkey(tu);
        return;
    }
    tu.tx_audio.clear();
    tu.tx_pos = 0;
    // Idle silence comes in short pieces, 80 samples at a rate of 8000, so newly queued text waits
    // no longer than one piece.
    if (tu.mode == TuMode::kCw)
        tu.tx_audio.assign(static_cast<size_t>(kCwIdleSeconds * tu.rate), 0.0f);
    else
        fsk_tx_idle(tu.fsk_tx, 1, tu.tx_audio);
}

}  // namespace

void softtu_init(SoftTu& tu, double rate) {
    // Freed before the reset, which would otherwise lose the handles. The receiver handles must
    // therefore already be null or live on entry.
    softtu_free(tu);
    tu = SoftTu{};
    tu.rate = rate;
    receivers_rebuild(tu);
}

void softtu_free(SoftTu& tu) {
    receivers_free(tu);
}

void softtu_take(SoftTu& tu, const uint8_t* bytes, size_t n, std::string& to_host) {
    std::vector<TuAction> actions;
    for (size_t i = 0; i < n; ++i) tu_parse(tu.parser, bytes[i], actions);
    for (const TuAction& a : actions) apply(tu, a, to_host);
}

void softtu_hear(SoftTu& tu, const float* x, size_t n, std::string& to_host) {
    // The link is called even while keyed, with a null pointer for the audio and the sample count
    // unchanged. The other receivers hear nothing during transmission.
    if (arq_tu_hear(tu, tu.keyed ? nullptr : x, n, to_host)) return;
    if (tu.keyed) return;
    if (tu.amtor_demod != nullptr) {
        std::vector<AmtorUnit> units;
        amtor_demod_process(tu.amtor_demod, x, n, units);
        if (tu.amtor_listen)
            amtor_listen_units(tu.listen, units, to_host);
        else
            amtor_fec_rx_units(tu.fec_rx, units, four_letters(tu.selcal) ? tu.selcal : "", to_host);
        return;
    }
    if (tu.cw_rx != nullptr) {
        cw_rx_process(tu.cw_rx, x, n, to_host);
        return;
    }
    std::vector<uint32_t> codes;
    fsk_rx_process(tu.fsk_rx, x, n, codes);
    for (uint32_t code : codes) {
        if (tu.mode == TuMode::kAscii) {
            // The eighth bit is dropped and NULs are not passed on.
            if ((code & 0x7F) != 0) to_host.push_back(static_cast<char>(code & 0x7F));
            continue;
        }
        int ch = baudot_decode(tu.baudot_rx, static_cast<uint8_t>(code));
        if (ch >= 0) to_host.push_back(static_cast<char>(ch));
    }
}

void softtu_speak(SoftTu& tu, float* y, size_t n, std::string& to_host) {
    if (arq_tu_speak(tu, y, n, to_host)) return;
    for (size_t i = 0; i < n; ++i) {
        if (tu.keyed && tu.lead_left > 0) {
            --tu.lead_left;
            y[i] = 0.0f;
            continue;
        }
        // A character that yields no audio costs one zero sample, and the next is fetched on the
        // following pass. The key is tested again below because refill may have released it.
        if (tu.keyed && tu.tx_pos >= tu.tx_audio.size()) refill(tu, to_host);
        y[i] = tu.keyed && tu.tx_pos < tu.tx_audio.size() ? tu.tx_audio[tu.tx_pos++] : 0.0f;
    }
}
