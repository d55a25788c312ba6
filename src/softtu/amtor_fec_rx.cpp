// The FEC receiver. Every unit is the possible end of an RX slot; the pair
// it closes (its seven units and the seven that ended 35 units before) is a
// hit when both copies read the same valid word (a character), the same
// turned-over word (selective FEC), or RQ and alpha (phasing). Hits are
// averaged for each of the 14 phases; the receiver locks on the phase with
// the most, follows whichever phase leads clearly (the sender's clock and
// ours differ), and leaves it at three alphas in DX slots (the end of the
// emission), when the hits die away, or when the signal's strength has
// fallen away for seconds (a carrier that stopped). While it is down the
// pairs are held back, and printed once it comes back (a fade).
//
// A character is decided from both copies at once: the valid word with the
// largest correlation with the sum of their soft values, which takes the
// copy that came through and weighs a faded one less. Where that word is not
// clearly ahead of the next, the error symbol is printed instead; error
// symbols are held until a clear character follows, so that the noise after
// a signal ends prints none of them.
#include <array>
#include <cmath>

#include "softtu/softtu.h"

namespace {

constexpr int kHistory = 512;  // units kept (a power of two)
constexpr int kPair = 14;      // units from one pair to the next
constexpr int kGap = 35;       // units from a DX copy's end to its RX copy's end
// Each phase's hits are averaged twice: quickly, to lock and to follow a
// strong signal whose clock slipped, and slowly, to follow a weak one.
constexpr float kFastAlpha = 0.15f;
constexpr float kSlowAlpha = 0.02f;
constexpr float kLockScore = 0.2f;     // about two hits in the last five pairs
constexpr float kFastSwitchBy = 0.6f;  // another phase ahead by this much takes over
constexpr float kSlowSwitchBy = 0.1f;
constexpr float kPresenceLeast = 0.02f;  // the locked phase's slow average
constexpr float kStrengthFast = 0.3f, kStrengthSlow = 0.02f;
constexpr float kStrengthFall = 0.15f;  // a signal that fell to this share is down
constexpr float kStrengthBack = 0.5f;   // ...and back at this share
constexpr int kDownPairs = 28;          // down this long (4 s): gone
constexpr float kSureMargin = 0.02f;    // below: no word clearly ahead
constexpr float kSureAlpha = 0.2f;      // margin for an alpha in a DX slot
constexpr int kReplayPairs = 16;
constexpr int kReplayMisses = 3;  // the replay stops at this many pairs without a hit
constexpr int kCallLetters = 4;

enum class Kind { kText, kTurned, kPhasing };
enum class Call { kUnknown, kNone, kMine, kOther };

struct Symbol {
    Kind kind = Kind::kText;
    uint8_t word = 0;
    float margin = 0;  // its lead over the next best, over the magnitudes
};

float correlation(uint8_t word, const float* s) {
    float c = 0;
    for (int k = 0; k < 7; ++k) c += ((word >> k) & 1) != 0 ? s[k] : -s[k];
    return c;
}

// The best explanation of a pair among the kinds allowed (phasing always).
Symbol decide(const float* dx, const float* rx, bool plain = true, bool turned = true) {
    float sum[7], norm = 0;
    for (int k = 0; k < 7; ++k) {
        sum[k] = dx[k] + rx[k];
        norm += std::fabs(dx[k]) + std::fabs(rx[k]);
    }
    Symbol best;
    float top = correlation(kAmtorRq, dx) + correlation(kAmtorAlpha, rx), second = -1e30f;
    best.kind = Kind::kPhasing;
    auto consider = [&](Kind kind, uint8_t word, float c) {
        if (c > top) {
            second = top;
            top = c;
            best.kind = kind;
            best.word = word;
        } else if (c > second) {
            second = c;
        }
    };
    for (uint8_t w : kAmtorWord) {
        float c = correlation(w, sum);
        if (plain) consider(Kind::kText, w, c);
        if (turned) consider(Kind::kTurned, w, -c);
    }
    if (norm > 0) best.margin = (top - second) / norm;
    return best;
}

}  // namespace

struct AmtorFecRx {
    std::array<float, kHistory> u{};
    int64_t t = -1;  // the newest unit
    std::array<float, kPair> fast{}, slow{};
    bool locked = false;
    int phase = 0;           // t % kPair where RX slots end
    int64_t since = 0;       // no pair before this one is printed (the last lock's end)
    int64_t down_from = -1;  // the first pair held back while the signal is down
    float strength_fast = 0, strength_slow = 0;  // magnitudes of the units
    AmtorRx code;
    Call call = Call::kUnknown;
    std::vector<int64_t> first;  // the first characters' pair ends, while the call is unknown
    int held_errors = 0;
    int dx_alphas = 0;
};

namespace {

float unit_at(const AmtorFecRx* rx, int64_t i) {
    return rx->u[static_cast<size_t>(i & (kHistory - 1))];
}

void word_at(const AmtorFecRx* rx, int64_t end, float* s) {
    for (int k = 0; k < 7; ++k) s[k] = unit_at(rx, end - 6 + k);
}

Symbol pair_at(const AmtorFecRx* rx, int64_t end, bool plain = true, bool turned = true) {
    float dx[7], r[7];
    word_at(rx, end - kGap, dx);
    word_at(rx, end, r);
    return decide(dx, r, plain, turned);
}

bool hit_at(const AmtorFecRx* rx, int64_t end) {
    float dx[7], r[7];
    word_at(rx, end - kGap, dx);
    word_at(rx, end, r);
    uint8_t a = amtor_soft_word(dx).hard, b = amtor_soft_word(r).hard;
    if (a == kAmtorRq && b == kAmtorAlpha) return true;
    return a == b && (amtor_valid(a) || amtor_valid(amtor_invert(a)));
}

void unlock(AmtorFecRx* rx) {
    rx->locked = false;
    rx->since = rx->t + 1;
    rx->call = Call::kUnknown;
    rx->first.clear();
    rx->held_errors = 0;
    rx->dx_alphas = 0;
    rx->strength_fast = rx->strength_slow = 0;
    rx->down_from = -1;
    rx->code = AmtorRx{};
}

void print_pair(AmtorFecRx* rx, int64_t end, const std::string& selcal, std::string& text);

// The first four characters tell plain FEC from a selective call: three or
// more of them turned over are the call (its selcal's letters), and it is
// ours or not; otherwise they are text. True while they are being gathered.
bool take_call(AmtorFecRx* rx, int64_t end, const std::string& selcal, std::string& text) {
    if (rx->call != Call::kUnknown) return false;
    rx->first.push_back(end);
    if (rx->first.size() < kCallLetters) return true;
    std::string letters;
    int turned = 0;
    for (int64_t e : rx->first) {
        Symbol s = pair_at(rx, e, false, true);
        turned += pair_at(rx, e).kind == Kind::kTurned;
        int code = amtor_ita2(s.word);
        letters.push_back(code > 0 ? kBaudotLetterRow[code] : '?');
    }
    if (turned >= 3) {
        rx->call = letters == selcal ? Call::kMine : Call::kOther;
        return true;
    }
    rx->call = Call::kNone;
    for (int64_t e : rx->first) print_pair(rx, e, selcal, text);
    return true;
}

void print_pair(AmtorFecRx* rx, int64_t end, const std::string& selcal, std::string& text) {
    Symbol s = pair_at(rx, end);
    if (s.kind == Kind::kPhasing) return;
    if (take_call(rx, end, selcal, text) || rx->call == Call::kOther) return;
    // Within plain text or within a call to us, only that kind is read.
    bool mine = rx->call == Call::kMine;
    s = pair_at(rx, end, !mine, mine);
    if (s.kind == Kind::kPhasing) return;
    if (s.margin < kSureMargin) {
        ++rx->held_errors;
        return;
    }
    text.append(static_cast<size_t>(rx->held_errors), kAmtorErrorSymbol);
    rx->held_errors = 0;
    int ch = amtor_decode(rx->code, s.word);
    if (ch >= 0) text.push_back(static_cast<char>(ch));
}

// Three alphas in a row in DX slots end the emission.
bool end_of_emission(AmtorFecRx* rx) {
    float dx[7];
    word_at(rx, rx->t, dx);
    AmtorSoftWord w = amtor_soft_word(dx);
    rx->dx_alphas = w.best == kAmtorAlpha && w.margin > kSureAlpha ? rx->dx_alphas + 1 : 0;
    return rx->dx_alphas >= kAmtorFecEndAlphas;
}

// Locked anew: the pairs just before that hit as well are printed too, so
// that a signal found from its text alone loses none of it.
void lock(AmtorFecRx* rx, int phase, const std::string& selcal, std::string& text) {
    rx->locked = true;
    rx->phase = phase;
    rx->slow[static_cast<size_t>(phase)] = rx->fast[static_cast<size_t>(phase)];
    int64_t first = rx->t;
    int misses = 0;
    for (int k = 1; k <= kReplayPairs && misses < kReplayMisses; ++k) {
        int64_t end = rx->t - k * kPair;
        if (end - kGap - 6 < rx->since || end - kGap - 6 <= rx->t - kHistory) break;
        misses = hit_at(rx, end) ? 0 : misses + 1;
        if (misses == 0) first = end;
    }
    for (int64_t end = first; end <= rx->t; end += kPair) print_pair(rx, end, selcal, text);
}

// The magnitudes of the pair's units, fast and slow (the slow one kept
// while the signal is down): a fade or a carrier that stopped leaves the
// fast one far below the slow one.
void strength_update(AmtorFecRx* rx) {
    float m = 0;
    for (int k = 0; k < kPair; ++k) m += std::fabs(unit_at(rx, rx->t - k));
    m /= kPair;
    if (rx->strength_slow == 0) rx->strength_fast = rx->strength_slow = m;
    rx->strength_fast += kStrengthFast * (m - rx->strength_fast);
    if (rx->down_from < 0) rx->strength_slow += kStrengthSlow * (m - rx->strength_slow);
}

// The pair just in: printed, or held back while the signal is down; false
// once it has been down too long.
bool take_pair(AmtorFecRx* rx, const std::string& selcal, std::string& text) {
    strength_update(rx);
    float share = rx->strength_slow > 0 ? rx->strength_fast / rx->strength_slow : 1;
    if (rx->down_from < 0 && share < kStrengthFall) rx->down_from = rx->t;
    if (rx->down_from < 0) {
        print_pair(rx, rx->t, selcal, text);
        return true;
    }
    if (share >= kStrengthBack) {
        for (int64_t end = rx->down_from; end <= rx->t; end += kPair)
            print_pair(rx, end, selcal, text);
        rx->down_from = -1;
        return true;
    }
    return rx->t - rx->down_from < kDownPairs * kPair;
}

int best_phase(const AmtorFecRx* rx) {
    int best = 0;
    for (int p = 1; p < kPair; ++p)
        if (rx->fast[static_cast<size_t>(p)] > rx->fast[static_cast<size_t>(best)]) best = p;
    return best;
}

void follow(AmtorFecRx* rx, int p, const std::string& selcal, std::string& text) {
    auto at = static_cast<size_t>(p), here = static_cast<size_t>(rx->phase);
    if (p == rx->phase) {
        if (!take_pair(rx, selcal, text) || rx->slow[here] < kPresenceLeast) unlock(rx);
    } else if (p == (rx->phase + kPair / 2) % kPair) {
        if (end_of_emission(rx)) {
            unlock(rx);
            rx->fast.fill(0);
            rx->slow.fill(0);
        }
    } else if (rx->fast[at] > rx->fast[here] + kFastSwitchBy ||
               rx->slow[at] > rx->slow[here] + kSlowSwitchBy) {
        // The clock slipped: follow the phase that fits now; what was held
        // at the other is dropped.
        rx->held_errors = 0;
        rx->down_from = -1;
        rx->phase = p;
    }
}

void take_unit(AmtorFecRx* rx, float soft, const std::string& selcal, std::string& text) {
    ++rx->t;
    rx->u[static_cast<size_t>(rx->t & (kHistory - 1))] = soft;
    if (rx->t < kGap + 6) return;
    auto p = static_cast<int>(rx->t % kPair);
    auto hit = static_cast<float>(hit_at(rx, rx->t));
    float& fast = rx->fast[static_cast<size_t>(p)];
    fast += kFastAlpha * (hit - fast);
    rx->slow[static_cast<size_t>(p)] += kSlowAlpha * (hit - rx->slow[static_cast<size_t>(p)]);
    if (rx->locked)
        follow(rx, p, selcal, text);
    else if (fast >= kLockScore && p == best_phase(rx))
        lock(rx, p, selcal, text);
}

}  // namespace

AmtorFecRx* amtor_fec_rx_create() {
    return new AmtorFecRx;
}

void amtor_fec_rx_destroy(AmtorFecRx* rx) {
    delete rx;
}

void amtor_fec_rx_units(AmtorFecRx* rx, const std::vector<AmtorUnit>& units,
                        const std::string& selcal, std::string& text) {
    for (const AmtorUnit& u : units) take_unit(rx, u.soft, selcal, text);
}

bool amtor_fec_rx_locked(const AmtorFecRx* rx) {
    return rx->locked;
}

void amtor_fec_rx_letters(AmtorFecRx* rx) {
    rx->code.figures = false;
}
