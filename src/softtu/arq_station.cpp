// The ARQ link on the AMTOR modem. Bursts to send become audio at the
// sample the link gives; heard audio becomes units, and the units become
// words where the link expects a burst: the slave a cycle after the last
// burst of the master it heard, the master at its answer's delay, which it
// learns from the answers to its call. In standby the slave looks for its
// call at every unit; the caller looks for an answer in the whole of its
// listening time and takes the first CS1 only when the next cycle brings
// one at the same delay, so that noise cannot link it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "softtu/arq.h"

namespace {

constexpr size_t kUnitsKept = 48;
constexpr float kPresence = 0.5f;       // of the clear words' strength a control signal needs
constexpr float kStrengthGain = 0.1f;   // of each clear word's strength taken into the average
constexpr float kSameBurst = 0.25f;     // correlation of a copy with the copies before it
constexpr int kMostCopies = 8;          // copies added up before starting afresh
constexpr float kTroubleGain = 0.05f;   // of each burst heard, mutilated or not, into the share
constexpr float kClearTrouble = 0.25f;  // a share of mutilated bursts below which the link is clear
constexpr float kAnswerAbove = 2;       // by which an answer to a call outstands the word before it

int64_t unit_samples(const ArqStation& s) {
    return s.link.t.word / 7;
}

// The soft value of the unit that ended nearest `end`; 0 when none is near.
// `offset` gathers how far it was.
float unit_at(const ArqStation& s, int64_t end, int64_t& offset) {
    int64_t best = unit_samples(s) / 2;
    float soft = 0;
    for (const ArqUnit& u : s.units) {
        int64_t d = u.end - end;
        if (std::llabs(d) <= best) {
            best = std::llabs(d);
            soft = u.soft;
            offset = d;
        }
    }
    return soft;
}

// Control signals lie four units apart, other words two: among the three
// alone a control signal stands out at a lower SNR.
const uint8_t kControlSignals[] = {kAmtorCs1, kAmtorCs2, kAmtorCs3};

// The seven soft values of the word whose first unit began at `start`;
// adds how far its units came from where they were expected to `drift`.
// Returns their average magnitude.
float soft_at(const ArqStation& s, int64_t start, float* soft, int64_t& drift) {
    int64_t unit = unit_samples(s);
    float level = 0;
    for (int k = 0; k < 7; ++k) {
        int64_t offset = 0;
        soft[k] = unit_at(s, start + (k + 1) * unit, offset);
        drift += offset;
        level += std::fabs(soft[k]) / 7;
    }
    return level;
}

// The word seven soft values make, taken among the control signals alone
// when `cs`. One of the words always fits best, so noise where a burst went
// missing or faded must not pass for one: the units must also be about as
// strong as the words heard clearly before.
ArqWord decide(ArqStation& s, const float* soft, float level, bool cs) {
    AmtorSoftWord w = cs ? amtor_soft_pick(soft, kControlSignals, 3) : amtor_soft_word(soft);
    float need = cs ? s.cs_margin : s.trouble < kClearTrouble ? s.clear_margin : s.min_margin;
    bool ok = w.margin >= need;
    if (ok && !cs) s.strength += kStrengthGain * (level - s.strength);
    return ArqWord{w.best, ok && level >= kPresence * s.strength};
}

ArqWord word_at(ArqStation& s, int64_t start, int64_t& drift, bool cs = false,
                float* strength = nullptr) {
    float soft[7];
    float level = soft_at(s, start, soft, drift);
    if (strength != nullptr) *strength = level;
    return decide(s, soft, level, cs);
}

// Takes `n` words from `start` (their soft values into `soft`, when given);
// the start moved to where the units were when all of them were taken.
int64_t words_at(ArqStation& s, int64_t start, int n, ArqWord* w, bool cs = false,
                 float* soft = nullptr) {
    int64_t drift = 0;
    bool all = true;
    float own[21];
    if (soft == nullptr) soft = own;
    for (int k = 0; k < n; ++k) {
        float* u = soft + 7 * k;
        w[k] = decide(s, u, soft_at(s, start + k * s.link.t.word, u, drift), cs);
        all = all && w[k].ok;
    }
    return all ? start + drift / (7 * n) : start;
}

// Whether a copy's soft values follow those gathered before: the same
// burst sent again, not another one.
bool same_burst(const float* a, const float* b, int units) {
    float ab = 0, aa = 0, bb = 0;
    for (int k = 0; k < units; ++k) {
        ab += a[k] * b[k];
        aa += a[k] * a[k];
        bb += b[k] * b[k];
    }
    return ab > kSameBurst * std::sqrt(aa * bb);
}

// A mutilated burst comes again: the IRS asked for the same block once
// more, the ISS's RQ asks for the same control signal. The copies' soft
// values are added up and the words taken from their average, so that
// each copy adds to the last instead of standing alone; `w` becomes the
// words of the sum once they are all clear.
void combine(ArqStation& s, const float* soft, int n, bool cs, ArqWord* w) {
    int units = 7 * n;
    bool all = true;
    for (int k = 0; k < n; ++k) all = all && w[k].ok;
    if (all) {
        s.copies = 0;
        return;
    }
    if (s.copies == 0 || s.copy_units != units || s.copies >= kMostCopies ||
        !same_burst(s.gathered, soft, units)) {
        std::copy(soft, soft + units, s.gathered);
        s.copies = 1;
        s.copy_units = units;
        return;
    }
    ++s.copies;
    float mean[21];
    ArqWord c[3];
    all = true;
    for (int k = 0; k < units; ++k) {
        s.gathered[k] += soft[k];
        mean[k] = s.gathered[k] / static_cast<float>(s.copies);
    }
    for (int k = 0; k < n; ++k) {
        float level = 0;
        for (int i = 0; i < 7; ++i) level += std::fabs(mean[7 * k + i]) / 7;
        c[k] = decide(s, mean + 7 * k, level, cs);
        all = all && c[k].ok;
    }
    if (!all) return;
    std::copy(c, c + n, w);
    s.copies = 0;
}

void look_for_call(ArqStation& s, int64_t end, ArqOut& out) {
    int64_t start = end - 3 * s.link.t.word;
    if (s.framed >= 0 && std::llabs(start - s.framed) < s.link.t.word) return;
    ArqWord w[3];
    start = words_at(s, start, 3, w);
    if (arq_call_half(s.link, w, 3) < 0) return;
    s.framed = start;
    arq_hear(s.link, start, w, 3, out);
}

// The caller: a control signal ending at `end`, inside the listening time,
// at the same delay as the strongest one a cycle before. A control signal
// read a unit or two off its place can pass for another (CS1 two units on
// reads as CS3's first five), so of those in one cycle only the strongest
// counts, the one read where all seven units are the signal's.
void look_for_answer(ArqStation& s, int64_t end, ArqOut& out) {
    const ArqTiming& t = s.link.t;
    int64_t start = end - t.word;
    int64_t delay = start - s.own_end - t.answer_gap;
    if (delay < -t.slack || end > s.link.sync + t.cycle - t.ptt_lead) return;
    ArqWord w;
    int64_t drift = 0;
    float level = 0;
    w = word_at(s, start, drift, false, &level);
    if (!w.ok || (w.code != kAmtorCs1 && w.code != kAmtorCs2 && w.code != kAmtorCs3)) return;
    // Noise alone reads as a control signal now and then; an answer stands
    // above what was heard just before it, the gap and the end of the call.
    int64_t ignored = 0;
    float before = 0;
    word_at(s, start - t.word, ignored, true, &before);
    if (level < kAnswerAbove * before) return;
    start += drift / 7;
    delay = start - s.own_end - t.answer_gap;
    int64_t cycle = s.link.sync / t.cycle;
    if (s.candidate_cycle != cycle) {
        s.last_rtt = s.candidate_cycle == cycle - 1 ? s.candidate_rtt : -1;
        s.candidate_cycle = cycle;
        s.candidate_level = 0;
    }
    if (level <= s.candidate_level) return;
    s.candidate_level = level;
    s.candidate_rtt = delay;
    if (s.last_rtt < 0 || std::llabs(delay - s.last_rtt) > t.slack) return;
    s.rtt = delay;
    s.framed = start;
    arq_hear(s.link, start, &w, 1, out);
}

// Where the other station's burst is expected now; -1 when none is.
int64_t expected_start(const ArqStation& s) {
    const ArqLink& l = s.link;
    if (l.master) return l.waiting && s.rtt >= 0 ? s.own_end + l.t.answer_gap + s.rtt : -1;
    return l.answering ? -1 : l.sync + l.t.cycle;
}

void frame_expected(ArqStation& s, int64_t end, ArqOut& out) {
    int64_t start = expected_start(s);
    if (start < 0) return;
    if (start != s.framed) {
        s.framed = start;
        s.first_words = 0;
    }
    int64_t word = s.link.t.word, half = unit_samples(s) / 2;
    // An ISS in traffic or ending hears nothing but control signals.
    const ArqLink& l = s.link;
    bool cs = l.iss && (l.step == ArqStep::kTraffic || l.step == ArqStep::kEnding);
    if (s.first_words == 0 && end >= start + word - half) {
        int64_t drift = 0;
        ArqWord first = word_at(s, start, drift, cs);
        arq_hear_first(s.link, start, first);
        s.first_words = arq_burst_words(s.link, first);
    }
    if (s.first_words <= 0 || end < start + s.first_words * word - half) return;
    ArqWord w[3];
    int n = s.first_words;
    s.first_words = -1;
    float soft[21];
    int64_t heard_start = words_at(s, start, n, w, cs && n == 1, soft);
    if (s.link.master && heard_start != start) s.rtt += (heard_start - start) / 2;
    bool repeated = l.step == ArqStep::kTraffic && (l.iss ? n == 1 : n == 3);
    if (repeated) {
        bool all = true;
        for (int k = 0; k < n; ++k) all = all && w[k].ok;
        s.trouble += kTroubleGain * ((all ? 0.0f : 1.0f) - s.trouble);
        combine(s, soft, n, cs && n == 1, w);
    }
    arq_hear(s.link, heard_start, w, n, out);
}

void frame(ArqStation& s, ArqOut& out) {
    const ArqLink& l = s.link;
    int64_t end = s.units.back().end;
    bool calling = l.state == ArqState::kCalling || l.state == ArqState::kRephasing;
    if (l.state == ArqState::kStandby || (!l.master && l.state == ArqState::kRephasing)) {
        look_for_call(s, end, out);
    } else if (l.master && calling) {
        look_for_answer(s, end, out);
    } else if (l.state == ArqState::kLinked) {
        frame_expected(s, end, out);
    }
}

void key(ArqStation& s, const ArqTx& tx) {
    FskTx fsk;
    fsk.p = fsk_amtor(s.rate);
    ArqBurstAudio b;
    b.at = tx.at;
    b.sent = tx;
    for (int k = 0; k < tx.n; ++k) amtor_tx_word(fsk, s.b_high, tx.words[k], b.audio);
    if (s.link.master) s.own_end = tx.at + tx.n * s.link.t.word;
    s.tx.push_back(std::move(b));
}

// How late the demodulator's unit times run: a known signal after silence
// through a demodulator of its own, its units against where they ended.
int64_t measure_demod_delay(double rate, bool b_high) {
    FskTx fsk;
    fsk.p = fsk_amtor(rate);
    auto lead = static_cast<size_t>(rate * 0.2);
    std::vector<float> audio(lead, 0.0f);
    for (int k = 0; k < 8; ++k) amtor_tx_word(fsk, b_high, kAmtorCs1, audio);
    audio.resize(audio.size() + lead, 0.0f);
    AmtorDemod* d = amtor_demod_create(rate, b_high);
    std::vector<AmtorUnit> units;
    amtor_demod_process(d, audio.data(), audio.size(), units);
    amtor_demod_destroy(d);
    double unit = rate / 100, sum = 0;
    int n = 0;
    for (const AmtorUnit& u : units) {
        double end = u.end_s * rate - static_cast<double>(lead);
        double k = std::round(end / unit - 0.5);
        // Units well inside the signal, past the demodulator's locking.
        if (k < 4 || k > 50) continue;
        sum += end - k * unit;
        ++n;
    }
    return n > 0 ? std::llround(sum / n) : 0;
}

void take_text(AmtorRx& rx, std::vector<uint8_t>& words, std::string& text) {
    for (uint8_t w : words) {
        int c = amtor_decode(rx, w);
        if (c >= 0) text += static_cast<char>(c);
    }
    words.clear();
}

}  // namespace

void arq_station_init(ArqStation& s, double rate, bool b_high, const ArqTiming& t) {
    arq_station_free(s);
    s = ArqStation{};
    s.rate = rate;
    s.b_high = b_high;
    arq_init(s.link, t);
    s.demod = amtor_demod_create(rate, b_high);
    s.demod_delay = measure_demod_delay(rate, b_high);
}

void arq_station_free(ArqStation& s) {
    amtor_demod_destroy(s.demod);
    s.demod = nullptr;
}

void arq_station_send(ArqStation& s, const std::string& text) {
    std::vector<uint8_t> words;
    for (char c : text) {
        words.clear();
        amtor_encode(s.encoder, static_cast<uint8_t>(c), words);
        for (uint8_t w : words) arq_send(s.link, w);
    }
}

bool arq_station_keyed(const ArqStation& s, int64_t sample) {
    int64_t due = arq_due(s.link);
    if (due >= 0 && sample >= due - s.link.t.ptt_lead && sample < due) return true;
    for (const ArqBurstAudio& b : s.tx) {
        auto end = b.at + static_cast<int64_t>(b.audio.size());
        if (sample >= b.at - s.link.t.ptt_lead && sample < end) return true;
    }
    return false;
}

void arq_station_speak(ArqStation& s, float* y, size_t n, ArqOut& out) {
    ArqTx tx;
    auto len = static_cast<int64_t>(n);
    // The master decides its burst as late as this block allows: its
    // transmitter was keyed ahead on the cycle alone, and the answer is heard
    // to the last. The slave's answer is decided as soon as it has heard.
    int64_t ahead = arq_due(s.link) >= 0 ? len : s.link.t.ptt_lead + len;
    while (arq_poll(s.link, s.spoken, ahead, tx, out)) key(s, tx);
    for (size_t i = 0; i < n; ++i) {
        int64_t t = s.spoken + static_cast<int64_t>(i);
        float v = 0;
        for (const ArqBurstAudio& b : s.tx) {
            int64_t k = t - b.at;
            if (k >= 0 && k < static_cast<int64_t>(b.audio.size()))
                v += b.audio[static_cast<size_t>(k)];
        }
        y[i] = v;
    }
    s.spoken += len;
    while (!s.tx.empty() && s.tx.front().at + static_cast<int64_t>(s.tx.front().audio.size()) <=
                                s.spoken - s.link.t.cycle)
        s.tx.pop_front();
}

void arq_station_hear(ArqStation& s, const float* x, size_t n, ArqOut& out) {
    std::vector<float> muted(x, x + n);
    for (size_t i = 0; i < n; ++i)
        if (arq_station_keyed(s, s.heard + static_cast<int64_t>(i))) muted[i] = 0;
    std::vector<AmtorUnit> units;
    amtor_demod_process(s.demod, muted.data(), n, units);
    s.heard += static_cast<int64_t>(n);
    for (const AmtorUnit& u : units) {
        s.units.push_back({u.soft, std::llround(u.end_s * s.rate) - s.demod_delay});
        if (s.units.size() > kUnitsKept) s.units.pop_front();
        frame(s, out);
    }
}

void arq_station_text(ArqStation& s, ArqOut& out, std::string& received, std::string& confirmed) {
    for (ArqEvent e : out.events) {
        if (e == ArqEvent::kLinked) s.decoder = AmtorRx{};
    }
    take_text(s.decoder, out.received, received);
    take_text(s.echo, out.confirmed, confirmed);
}
