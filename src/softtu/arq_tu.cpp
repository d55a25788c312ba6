// The ARQ link as the TU's command set drives it. In AMTOR mode the station
// stands by: a call to the own selcal is answered. 01, a selcal and CR LF
// call that station; the text that follows waits for the link. While a call
// or a link is under way the transmitter's bytes belong to it: 02 (and 03)
// as IRS ask for the turn, 03 and 18 as ISS drop what is queued, 04 sends
// the rest and ends the link (as IRS after taking the turn). Each character
// sent is echoed once the other station has acknowledged its block, each
// received one once, and the link's events are one line each.
#include "softtu/arq.h"

namespace {

const char kCallNotFour[] = "\r\nAN ARQ CALL NEEDS A SELCAL OF FOUR LETTERS\r\n";

// The words of a selcal of four letters; false for anything else.
bool selcal_words(const std::string& selcal, uint8_t words[4]) {
    if (selcal.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        char c = selcal[static_cast<size_t>(i)];
        if (c < 'A' || c > 'Z') return false;
        AmtorTx letters;
        letters.known = true;
        std::vector<uint8_t> w;
        amtor_encode(letters, static_cast<uint8_t>(c), w);
        words[i] = w.at(0);
    }
    return true;
}

void set_own(ArqStation& s, const std::string& selcal) {
    uint8_t words[4];
    if (selcal_words(selcal, words))
        arq_set_own(s.link, words, selcal);
    else
        arq_clear_own(s.link);
}

// Text and events for the program; a link that is over starts the next
// one's shifts afresh.
void report(ArqStation& s, ArqOut& out, std::string& to_host) {
    std::vector<ArqEvent> events = std::move(out.events);
    out.events.clear();
    for (ArqEvent e : events)
        if (e == ArqEvent::kLinked) to_host += arq_event_line(s.link, e);
    ArqOut text = std::move(out);
    text.events = events;
    arq_station_text(s, text, to_host, to_host);
    for (ArqEvent e : events) {
        if (e == ArqEvent::kLinked) continue;
        to_host += arq_event_line(s.link, e);
        if (e != ArqEvent::kOver) {
            s.encoder = AmtorTx{};
            s.echo = AmtorRx{};
        }
    }
}

// The link's answer to a byte while a call or a link is under way.
bool apply_in_link(ArqStation& s, const TuAction& a) {
    ArqLink& l = s.link;
    switch (a.act) {
        case TuAct::kText:
            arq_station_send(s, std::string(1, static_cast<char>(a.value)));
            return true;
        case TuAct::kTransmit:
            arq_over(l);
            return true;
        case TuAct::kBreak:
        case TuAct::kCancel:
            if (l.state == ArqState::kCalling) {
                // The call is given up and its burst cut; the TU then drops
                // its own queue and key as at any break.
                arq_drop(l);
                s.tx.clear();
                s.encoder = AmtorTx{};
                return false;
            }
            if (l.iss || a.act == TuAct::kCancel) {
                arq_drop(l);
                s.encoder = AmtorTx{};  // the dropped words may have held a shift
            } else {
                arq_over(l);
            }
            return true;
        case TuAct::kReceive:
            arq_end(l);
            return true;
        default:
            return false;
    }
}

}  // namespace

void arq_tu_start(SoftTu& tu) {
    arq_tu_stop(tu);
    tu.arq = new ArqStation;
    // The answer gap holds the key's lead and the receiver's decision.
    double lead = tu.ptt_lead_ms;
    arq_station_init(*tu.arq, tu.rate, tu.amtor_b_high,
                     arq_timing(tu.rate, lead + kArqDecisionMs, lead));
    set_own(*tu.arq, tu.selcal);
}

void arq_tu_stop(SoftTu& tu) {
    if (tu.arq == nullptr) return;
    if (tu.arq->on_air) tu.keyed = false;  // a mode left in a call: the link's key goes
    arq_station_free(*tu.arq);
    delete tu.arq;
    tu.arq = nullptr;
}

bool arq_tu_active(const SoftTu& tu) {
    return tu.arq != nullptr && tu.arq->link.state != ArqState::kStandby;
}

bool arq_tu_apply(SoftTu& tu, const TuAction& a, std::string& to_host) {
    if (tu.arq == nullptr) return false;
    ArqStation& s = *tu.arq;
    switch (a.act) {
        case TuAct::kArqCall:
            return true;  // the selcal follows
        case TuAct::kArqSelcal: {
            uint8_t words[4];
            if (!selcal_words(a.text, words)) {
                to_host += kCallNotFour;
                tu.arq_refused = true;  // its text is dropped until 04, 03 or 18
                return true;
            }
            arq_call(s.link, words, a.text, s.spoken + s.link.t.ptt_lead);
            return true;
        }
        case TuAct::kSelcal:
            set_own(s, a.text);
            return false;  // the TU keeps it too
        case TuAct::kMode:
            // AMTOR again (the program says its mode with each contact):
            // the call or link under way goes on.
            return a.value == static_cast<int>(TuMode::kAmtor) && arq_tu_active(tu);
        default:
            return arq_tu_active(tu) && apply_in_link(s, a);
    }
}

bool arq_tu_hear(SoftTu& tu, const float* x, size_t n, std::string& to_host) {
    if (tu.arq == nullptr) return false;
    std::vector<float> silence;
    if (x == nullptr) {
        silence.assign(n, 0.0f);
        x = silence.data();
    }
    ArqOut out;
    arq_station_hear(*tu.arq, x, n, out);
    report(*tu.arq, out, to_host);
    return arq_tu_active(tu);
}

bool arq_tu_speak(SoftTu& tu, float* y, size_t n, std::string& to_host) {
    if (tu.arq == nullptr) return false;
    ArqStation& s = *tu.arq;
    ArqOut out;
    int64_t from = s.spoken;
    arq_station_speak(s, y, n, out);
    report(s, out, to_host);
    bool keyed = arq_station_keyed(s, from) || arq_station_keyed(s, s.spoken - 1) ||
                 arq_station_keyed(s, s.spoken + s.link.t.ptt_lead);
    bool was = s.on_air;
    s.on_air = arq_tu_active(tu) || keyed;
    if (s.on_air || was) tu.keyed = keyed;  // the key is the link's, or given back unkeyed
    return s.on_air;
}
