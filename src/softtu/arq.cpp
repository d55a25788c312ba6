// The ARQ link's protocol, one cycle at a time: what this station sends in
// its slot and what it makes of the other station's burst. The ISS sends a
// block and takes the IRS's control signal as the verdict on it (the other
// one of CS1/CS2: received, the same: send it again, mutilated: ask with
// RQ RQ RQ); the IRS answers every block with the control signal that asks
// for the block it wants next.
#include "softtu/arq.h"

namespace {

bool is(const ArqWord& w, uint8_t code) {
    return w.ok && w.code == code;
}

bool is_block(const ArqWord* w, int n, uint8_t a, uint8_t b, uint8_t c) {
    return n == 3 && is(w[0], a) && is(w[1], b) && is(w[2], c);
}

bool all_ok(const ArqWord* w, int n) {
    for (int i = 0; i < n; ++i)
        if (!w[i].ok) return false;
    return n > 0;
}

bool is_cs(const ArqWord& w) {
    return is(w, kAmtorCs1) || is(w, kAmtorCs2) || is(w, kAmtorCs3);
}

uint8_t other_cs(uint8_t cs) {
    return cs == kAmtorCs1 ? kAmtorCs2 : kAmtorCs1;
}

// Follows the shift of a stream of words; true when "+?" has just ended.
bool ends_over(bool& figures, bool& plus, uint8_t word) {
    bool over = figures && plus && word == kArqQuestion;
    if (word == kAmtorFigures) figures = true;
    if (word == kAmtorLetters) figures = false;
    plus = figures && word == kArqPlus;
    return over;
}

ArqTx burst_of(uint8_t a, uint8_t b, uint8_t c) {
    ArqTx tx;
    tx.n = 3;
    tx.words[0] = a;
    tx.words[1] = b;
    tx.words[2] = c;
    return tx;
}

ArqTx signal_of(uint8_t cs) {
    ArqTx tx;
    tx.n = 1;
    tx.words[0] = cs;
    return tx;
}

void finish(ArqLink& l, ArqEvent e, ArqOut& out) {
    out.events.push_back(e);
    ArqLink idle;
    idle.t = l.t;
    idle.own_set = l.own_set;
    idle.own_name = l.own_name;
    idle.name = l.name;
    for (int i = 0; i < 4; ++i) idle.own[i] = l.own[i];
    l = idle;
}

// The next block from the queue: up to three words, ending early after
// "+?" so that nothing follows the hand-over in its block; beta fills.
void load_block(ArqLink& l) {
    l.block_words = 0;
    while (l.block_words < 3 && !l.queue.empty()) {
        uint8_t w = l.queue.front();
        l.queue.pop_front();
        l.block[l.block_words++] = w;
        if (ends_over(l.tx_figures, l.tx_plus, w)) break;
    }
    for (int i = l.block_words; i < 3; ++i) l.block[i] = kAmtorBeta;
}

void confirm_block(ArqLink& l, ArqOut& out) {
    for (int i = 0; i < l.block_words; ++i) out.confirmed.push_back(l.block[i]);
    l.block_words = 0;
}

// The block in hand arrived; `cs` asked for the next one.
void take_next(ArqLink& l, uint8_t cs, ArqOut& out) {
    confirm_block(l, out);
    l.asked = cs;
    if (l.end_wanted && l.queue.empty()) {
        l.step = ArqStep::kEnding;
        return;
    }
    load_block(l);
}

void become_iss(ArqLink& l) {
    l.iss = true;
    l.over_wanted = false;
    l.step = ArqStep::kOverTaking;
    l.asked = 0;
    l.block_words = 0;
}

void become_irs(ArqLink& l, uint8_t answer) {
    l.iss = false;
    l.step = ArqStep::kTraffic;
    l.answer = answer;
}

ArqTx iss_burst(const ArqLink& l) {
    switch (l.step) {
        case ArqStep::kOverSent:
            return burst_of(kAmtorBeta, kAmtorAlpha, kAmtorBeta);
        case ArqStep::kOverTaking:
            // The slave's slot holds one signal: RQ alone.
            return l.master ? burst_of(kAmtorRq, kAmtorRq, kAmtorRq) : signal_of(kAmtorRq);
        case ArqStep::kEnding:
            return burst_of(kAmtorAlpha, kAmtorAlpha, kAmtorAlpha);
        case ArqStep::kTraffic:
            break;
    }
    if (l.rq) return burst_of(kAmtorRq, kAmtorRq, kAmtorRq);
    return burst_of(l.block[0], l.block[1], l.block[2]);
}

// The ISS's verdict on what the IRS sent; true for a valid exchange that
// moved the link on.
bool iss_heard(ArqLink& l, const ArqWord* w, int n, ArqOut& out) {
    if (l.step == ArqStep::kOverSent) {
        if (n >= 1 && all_ok(w, n) && is(w[0], kAmtorRq)) {
            become_irs(l, kAmtorCs1);
            out.events.push_back(ArqEvent::kOver);
            return true;
        }
        if (n == 1 && is(w[0], kAmtorCs3)) return true;
        // CS1 or CS2, and the one that asks for the next block: the IRS
        // never asked for the turn (a control signal read off its place
        // passed for CS3), so the traffic goes on.
        if (n == 1 && is_cs(w[0]) && w[0].code != l.asked) {
            l.step = ArqStep::kTraffic;
            take_next(l, w[0].code, out);
            return true;
        }
        return false;
    }
    if (l.step == ArqStep::kOverTaking && is_block(w, n, kAmtorBeta, kAmtorAlpha, kAmtorBeta)) {
        return true;  // our RQ went unheard: it goes again
    }
    if (n != 1 || !is_cs(w[0])) {
        if (l.step == ArqStep::kTraffic) l.rq = true;
        return false;
    }
    l.rq = false;
    uint8_t cs = w[0].code;
    if (l.step == ArqStep::kOverTaking) {
        if (cs == kAmtorCs3) return false;
        l.step = ArqStep::kTraffic;
        out.events.push_back(ArqEvent::kOver);
        take_next(l, cs, out);
        return true;
    }
    if (l.step == ArqStep::kEnding) {
        if (cs != l.asked) finish(l, ArqEvent::kEnded, out);
        return true;
    }
    if (cs == kAmtorCs3) {
        confirm_block(l, out);
        l.step = ArqStep::kOverSent;
    } else if (cs != l.asked) {
        take_next(l, cs, out);
    } else {
        return false;  // the block again: no progress
    }
    return true;
}

// A good traffic block for the IRS: delivered, and answered with the next
// control signal, or with CS3 when the turn is wanted.
void irs_take_block(ArqLink& l, const ArqWord* w, ArqOut& out) {
    bool over = l.over_wanted;
    for (int i = 0; i < 3; ++i) {
        uint8_t c = w[i].code;
        if (c == kAmtorBeta || c == kAmtorAlpha || c == kAmtorRq) continue;
        out.received.push_back(c);
        if (ends_over(l.rx_figures, l.rx_plus, c)) over = true;
    }
    l.answer = over ? kAmtorCs3 : other_cs(l.answer);
}

// A block one word off a half of the own call: the master still calling,
// one word misread.
bool near_call(const ArqLink& l, const ArqWord* w) {
    const uint8_t halves[2][3] = {{l.own[0], kAmtorRq, l.own[1]}, {l.own[2], l.own[3], kAmtorRq}};
    for (const auto& h : halves) {
        int same = 0;
        for (int k = 0; k < 3; ++k) same += is(w[k], h[k]) ? 1 : 0;
        if (same >= 2) return true;
    }
    return false;
}

bool irs_heard(ArqLink& l, const ArqWord* w, int n, ArqOut& out) {
    if (n != 3 || !all_ok(w, n)) return false;
    if (l.call_echo > 0) --l.call_echo;
    // The ISS asks for the control signal again: no progress either. (A
    // beta beta beta block read a unit early reads so too, which the
    // rephase after 32 such cycles mends.)
    if (is_block(w, n, kAmtorRq, kAmtorRq, kAmtorRq)) return false;
    if (is_block(w, n, kAmtorBeta, kAmtorAlpha, kAmtorBeta)) {
        if (l.answer == kAmtorCs3) become_iss(l);
        return true;
    }
    if (is_block(w, n, kAmtorAlpha, kAmtorAlpha, kAmtorAlpha)) {
        l.answer = l.answer == kAmtorCs3 ? kAmtorCs1 : other_cs(l.answer);
        l.step = ArqStep::kEnding;
        return true;
    }
    if (arq_call_half(l, w, n) >= 0 || (l.call_echo > 0 && near_call(l, w))) {
        l.call_echo = kArqCallEcho;
        return true;
    }
    l.call_echo = 0;
    irs_take_block(l, w, out);
    return true;
}

bool calling_heard(ArqLink& l, const ArqWord* w, int n, ArqOut& out) {
    if (n != 1 || !is(w[0], kAmtorCs1)) return false;
    l.state = ArqState::kLinked;
    out.events.push_back(ArqEvent::kLinked);
    take_next(l, kAmtorCs1, out);
    return true;
}

// The master's rephasing call answered: the ISS takes the control signal as
// in traffic, the IRS hears CS3, the ISS's answer to a call.
bool rephase_heard(ArqLink& l, const ArqWord* w, int n, ArqOut& out) {
    if (n != 1 || !is_cs(w[0])) return false;
    if (!l.iss && !is(w[0], kAmtorCs3)) return false;
    l.state = ArqState::kLinked;
    if (l.iss) iss_heard(l, w, n, out);
    return true;
}

// The slave hears the master call while linked or rephasing: the link
// stands again, and the slave says where it was.
bool slave_recalled(ArqLink& l, const ArqWord* w, int n) {
    bool in_link = l.state == ArqState::kLinked || l.state == ArqState::kRephasing;
    if (l.master || !in_link || arq_call_half(l, w, n) < 0) return false;
    l.state = ArqState::kLinked;
    l.recall = true;
    return true;
}

void count_cycle(ArqLink& l, bool valid, ArqOut& out) {
    l.quiet = valid ? 0 : l.quiet + 1;
    if (l.state == ArqState::kCalling) {
        if (l.quiet >= kArqGiveUpCycles) finish(l, ArqEvent::kNoAnswer, out);
        return;
    }
    if (l.iss && l.step == ArqStep::kEnding && l.quiet >= kArqRephaseCycles) {
        finish(l, ArqEvent::kEnded, out);  // the acknowledgement of the end went unheard
    } else if (l.quiet >= kArqGiveUpCycles) {
        finish(l, ArqEvent::kLost, out);
    } else if (l.state == ArqState::kLinked && l.quiet >= kArqRephaseCycles) {
        l.state = ArqState::kRephasing;
        l.call_half = 0;
    }
}

}  // namespace

bool arq_may_end(const ArqLink& l) {
    return l.quiet + 1 >= kArqGiveUpCycles || (l.iss && l.step == ArqStep::kEnding);
}

int arq_call_half(const ArqLink& l, const ArqWord* w, int n) {
    if (!l.own_set) return -1;
    if (is_block(w, n, l.own[0], kAmtorRq, l.own[1])) return 0;
    if (is_block(w, n, l.own[2], l.own[3], kAmtorRq)) return 1;
    return -1;
}

void arq_init(ArqLink& l, const ArqTiming& t) {
    l = ArqLink{};
    l.t = t;
}

void arq_set_own(ArqLink& l, const uint8_t words[4], const std::string& name) {
    for (int i = 0; i < 4; ++i) l.own[i] = words[i];
    l.own_set = true;
    l.own_name = name;
}

void arq_clear_own(ArqLink& l) {
    l.own_set = false;
}

void arq_call(ArqLink& l, const uint8_t words[4], const std::string& name, int64_t start) {
    std::deque<uint8_t> queue = std::move(l.queue);
    ArqOut ignored;
    finish(l, ArqEvent::kEnded, ignored);
    l.queue = std::move(queue);
    for (int i = 0; i < 4; ++i) l.selcal[i] = words[i];
    l.name = name;
    l.state = ArqState::kCalling;
    l.master = true;
    l.iss = true;
    l.sync = start - l.t.cycle;
}

void arq_send(ArqLink& l, uint8_t word) {
    l.queue.push_back(word);
}

void arq_over(ArqLink& l) {
    if (l.state != ArqState::kStandby && !l.iss) l.over_wanted = true;
}

void arq_end(ArqLink& l) {
    if (l.state == ArqState::kStandby) return;
    l.end_wanted = true;
    arq_over(l);
}

void arq_drop(ArqLink& l) {
    l.queue.clear();
    if (l.state == ArqState::kCalling) {
        ArqOut ignored;
        finish(l, ArqEvent::kEnded, ignored);
    }
}

ArqTx arq_burst(ArqLink& l, ArqOut& out) {
    switch (l.state) {
        case ArqState::kStandby:
            return ArqTx{};
        case ArqState::kCalling:
        case ArqState::kRephasing: {
            if (!l.master) return ArqTx{};
            int half = l.call_half;
            l.call_half ^= 1;
            return half == 0 ? burst_of(l.selcal[0], kAmtorRq, l.selcal[1])
                             : burst_of(l.selcal[2], l.selcal[3], kAmtorRq);
        }
        case ArqState::kLinked:
            break;
    }
    if (l.recall) {
        l.recall = false;
        return signal_of(l.iss ? kAmtorCs3 : l.answer);
    }
    if (l.iss) return iss_burst(l);
    ArqTx tx = signal_of(l.answer);
    if (l.step == ArqStep::kEnding) finish(l, ArqEvent::kEnded, out);
    return tx;
}

void arq_heard(ArqLink& l, const ArqWord* w, int n, ArqOut& out) {
    bool valid = false;
    if (slave_recalled(l, w, n)) {
        valid = true;
    } else if (l.state == ArqState::kCalling) {
        valid = calling_heard(l, w, n, out);
    } else if (l.state == ArqState::kRephasing) {
        valid = l.master && rephase_heard(l, w, n, out);
    } else if (l.state == ArqState::kLinked) {
        valid = l.iss ? iss_heard(l, w, n, out) : irs_heard(l, w, n, out);
    } else {
        return;
    }
    if (l.state != ArqState::kStandby) count_cycle(l, valid, out);
}

int arq_burst_words(const ArqLink& l, ArqWord first) {
    if (l.state != ArqState::kLinked) {
        return l.master && l.state != ArqState::kStandby ? 1 : 3;  // the answer to a call
    }
    if (!l.iss) return 3;  // the ISS's block
    // Control signals are also characters: only the state tells a block
    // from a control signal, save in the two turns of a changeover.
    switch (l.step) {
        case ArqStep::kOverTaking:  // CS1, or beta alpha beta again
            if (first.ok) return is_cs(first) ? 1 : 3;
            return l.master ? 1 : 3;
        case ArqStep::kOverSent:  // RQ (RQ RQ RQ from a master), or CS3 again
            return !l.master && is(first, kAmtorRq) ? 3 : 1;
        default:
            return 1;
    }
}

std::string arq_event_line(const ArqLink& l, ArqEvent e) {
    switch (e) {
        case ArqEvent::kLinked:
            return "\r\n[ARQ LINKED " + l.name + "]\r\n";
        case ArqEvent::kNoAnswer:
            return "\r\n[ARQ NO ANSWER " + l.name + "]\r\n";
        case ArqEvent::kOver:
            return "\r\n[ARQ OVER]\r\n";
        case ArqEvent::kLost:
            return "\r\n[ARQ LOST]\r\n";
        case ArqEvent::kEnded:
            return "\r\n[ARQ ENDED]\r\n";
    }
    return {};
}
