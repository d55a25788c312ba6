// The ARQ link's clock: when each burst goes out and which burst heard
// belongs to which cycle. The master opens every cycle with its burst and
// takes what it hears before its next one as the answer. The slave times
// its cycle from the master's bursts as it hears them and answers a fixed
// gap after each; a burst it misses is answered at the expected time as
// mutilated, so that both keep the cycle.
#include <cmath>
#include <cstdlib>

#include "softtu/arq.h"

namespace {

void answer_after(ArqLink& l, int64_t start, int n, ArqOut& out) {
    l.sync = start;
    l.next = arq_burst(l, out);
    l.answer_at = start + n * l.t.word + l.t.answer_gap;
    l.answering = true;
}

bool master_poll(ArqLink& l, int64_t now, int64_t ahead, ArqTx& tx, ArqOut& out) {
    int64_t next = l.sync + l.t.cycle;
    if (now + ahead < next) return false;
    if (l.waiting) {
        l.waiting = false;
        arq_heard(l, nullptr, 0, out);
        if (l.state == ArqState::kStandby) return false;
    }
    l.sync = next;
    tx = arq_burst(l, out);
    tx.at = next;
    l.waiting = true;
    return tx.n > 0;
}

bool expected(const ArqLink& l, int64_t start) {
    return std::llabs(start - l.sync - l.t.cycle) <= l.t.slack;
}

bool slave_poll(ArqLink& l, int64_t now, int64_t ahead, ArqTx& tx, ArqOut& out) {
    bool begun = l.first_at >= 0 && expected(l, l.first_at);
    int words = begun ? l.first_words : arq_burst_words(l, ArqWord{});
    int64_t due = l.sync + l.t.cycle + words * l.t.word + l.t.answer_gap;
    if (now + ahead < due) return false;
    l.sync += l.t.cycle;
    arq_heard(l, nullptr, 0, out);
    tx = arq_burst(l, out);
    tx.at = due;
    return tx.n > 0;
}

// Standby: the two halves of the own call in following cycles link this
// station as the slave and IRS; it answers CS1.
void standby_hear(ArqLink& l, int64_t start, const ArqWord* w, int n, ArqOut& out) {
    int half = arq_call_half(l, w, n);
    if (half < 0) return;
    bool pair = l.heard_half == 1 - half && std::llabs(start - l.heard_at - l.t.cycle) <= l.t.slack;
    l.heard_half = half;
    l.heard_at = start;
    if (!pair) return;
    l.heard_half = -1;
    l.state = ArqState::kLinked;
    l.master = false;
    l.iss = false;
    l.answer = kAmtorCs1;
    l.call_echo = kArqCallEcho;
    l.name = l.own_name;
    out.events.push_back(ArqEvent::kLinked);
    answer_after(l, start, n, out);
}

}  // namespace

ArqTiming arq_timing(double rate, double answer_gap_ms, double ptt_lead_ms) {
    auto samples = [rate](double ms) {
        return static_cast<int64_t>(std::llround(rate * ms / 1000));
    };
    ArqTiming t;
    t.word = samples(70);
    t.cycle = samples(450);
    t.answer_gap = samples(answer_gap_ms);
    t.ptt_lead = samples(ptt_lead_ms);
    t.slack = samples(10);
    return t;
}

bool arq_poll(ArqLink& l, int64_t now, int64_t ahead, ArqTx& tx, ArqOut& out) {
    if (l.answering) {
        if (now + ahead < l.answer_at) return false;
        l.answering = false;
        tx = l.next;
        tx.at = l.answer_at;
        return tx.n > 0;
    }
    if (l.state == ArqState::kStandby) return false;
    return l.master ? master_poll(l, now, ahead, tx, out) : slave_poll(l, now, ahead, tx, out);
}

int64_t arq_due(const ArqLink& l) {
    if (!l.master || l.state == ArqState::kStandby || arq_may_end(l)) return -1;
    return l.sync + l.t.cycle;
}

void arq_hear(ArqLink& l, int64_t start, const ArqWord* w, int n, ArqOut& out) {
    if (l.state == ArqState::kStandby) {
        standby_hear(l, start, w, n, out);
    } else if (l.master) {
        if (!l.waiting || start <= l.sync) return;
        l.waiting = false;
        arq_heard(l, w, n, out);
    } else if (!l.answering) {
        bool call = arq_call_half(l, w, n) >= 0;
        if (!expected(l, start) && !(call && l.state == ArqState::kRephasing)) return;
        l.sync = start;
        arq_heard(l, w, n, out);
        answer_after(l, start, n, out);
    }
}

void arq_hear_first(ArqLink& l, int64_t start, ArqWord first) {
    if (l.master || l.answering || l.state != ArqState::kLinked) return;
    l.first_at = start;
    l.first_words = arq_burst_words(l, first);
}
