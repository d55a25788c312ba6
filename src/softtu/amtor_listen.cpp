// Listening to ARQ traffic (mode L). Every unit is the possible end of a
// block; it is a hit when the 21 units before it read as three valid words.
// Hits are averaged for each of the 45 unit phases of the 450 ms cycle; the
// receiver locks on the phase that stands out and moves to another when it
// leads clearly (a changeover: the block then comes from the other station,
// at another place in the cycle). A block is judged once the gap after it
// has been heard: the control signal in that gap is the valid CS1, CS2 or
// CS3 that fits best at any unit phase (the receiving station's units are
// not on the sender's grid).
#include <array>
#include <cmath>

#include "softtu/softtu.h"

namespace {

constexpr int kHistory = 256;  // units kept (a power of two): five cycles
constexpr int kCycle = 45;     // units in 450 ms
constexpr int kBlock = 21;     // three words
constexpr int kGap = kCycle - kBlock;
constexpr float kAlpha = 0.25f;
constexpr float kLockScore = 0.6f;  // about three hits in the last four cycles
constexpr float kUnlockScore = 0.15f;
constexpr float kSwitchBy = 0.3f;
constexpr float kSureMargin = 0.1f;  // a mutilated word taken by its soft values
constexpr float kCsMargin = 0.15f;   // a control signal heard
constexpr int kReplayCycles = 3;

struct Block {
    uint8_t words[3];
    bool valid;    // all three words valid as received
    bool service;  // RQ or alpha among them: a call, a repeat request, the end, a changeover
};

}  // namespace

struct AmtorListen {
    std::array<float, kHistory> u{};
    int64_t t = -1;
    std::array<float, kCycle> score{};
    bool locked = false;
    int phase = 0;         // t % kCycle where blocks end
    int64_t judged = -1;   // the last block end judged
    int last_cs = -1;      // the control signal after the last block, -1 unheard
    uint8_t last[3] = {};  // the last valid block
    bool last_known = false;
    AmtorRx code;
};

namespace {

float unit_at(const AmtorListen* l, int64_t i) {
    return l->u[static_cast<size_t>(i & (kHistory - 1))];
}

AmtorSoftWord word_at(const AmtorListen* l, int64_t end) {
    float s[7];
    for (int k = 0; k < 7; ++k) s[k] = unit_at(l, end - 6 + k);
    return amtor_soft_word(s);
}

bool hit_at(const AmtorListen* l, int64_t end) {
    for (int w = 0; w < 3; ++w)
        if (!amtor_valid(word_at(l, end - 7 * (2 - w)).hard)) return false;
    return true;
}

Block block_at(const AmtorListen* l, int64_t end, float* margins) {
    Block b{};
    b.valid = true;
    for (int w = 0; w < 3; ++w) {
        AmtorSoftWord s = word_at(l, end - 7 * (2 - w));
        b.valid = b.valid && amtor_valid(s.hard);
        b.words[w] = amtor_valid(s.hard) ? s.hard : s.best;
        margins[w] = amtor_valid(s.hard) ? 1 : s.margin;
        b.service = b.service || b.words[w] == kAmtorRq || b.words[w] == kAmtorAlpha;
    }
    return b;
}

// The control signal in the gap after a block, or -1.
int control_signal(const AmtorListen* l, int64_t block_end) {
    int cs = -1;
    float best = kCsMargin;
    for (int64_t e = block_end + 7; e <= block_end + kGap; ++e) {
        AmtorSoftWord w = word_at(l, e);
        bool is_cs = w.best == kAmtorCs1 || w.best == kAmtorCs2 || w.best == kAmtorCs3;
        if (is_cs && w.hard == w.best && w.margin > best) {
            best = w.margin;
            cs = w.best;
        }
    }
    return cs;
}

void print_block(AmtorListen* l, const Block& b, const float* margins, std::string& text) {
    for (int w = 0; w < 3; ++w) {
        if (margins[w] < kSureMargin) {
            text.push_back(kAmtorErrorSymbol);
            continue;
        }
        int ch = amtor_decode(l->code, b.words[w]);
        if (ch >= 0) text.push_back(static_cast<char>(ch));
    }
}

// A block once its gap is in: printed when it was taken and is new.
void judge(AmtorListen* l, int64_t end, std::string& text) {
    if (end <= l->judged) return;
    l->judged = end;
    float margins[3];
    Block b = block_at(l, end, margins);
    int cs = control_signal(l, end);
    bool same = l->last_known && b.words[0] == l->last[0] && b.words[1] == l->last[1] &&
                b.words[2] == l->last[2];
    bool taken = cs == kAmtorCs1 || cs == kAmtorCs2;
    bool fresh = cs >= 0 && l->last_cs >= 0 ? cs != l->last_cs : b.valid && !same;
    l->last_cs = cs;
    if (b.service || !(b.valid || (taken && fresh))) return;
    if (fresh) print_block(l, b, margins, text);
    std::copy(b.words, b.words + 3, l->last);
    l->last_known = true;
}

void unlock(AmtorListen* l) {
    l->locked = false;
    l->last_cs = -1;
    l->last_known = false;
}

// Locked anew: the blocks of the last cycles that hit at this phase are
// judged too, so that the first blocks of a contact are not lost.
void lock(AmtorListen* l, int phase, std::string& text) {
    l->locked = true;
    l->phase = phase;
    int64_t first = l->t;
    for (int k = 1; k <= kReplayCycles; ++k) {
        int64_t end = l->t - k * kCycle;
        if (end - kBlock <= l->t - kHistory || end <= l->judged || !hit_at(l, end)) break;
        first = end;
    }
    for (int64_t end = first; end + kGap <= l->t; end += kCycle) judge(l, end, text);
}

int best_phase(const AmtorListen* l) {
    int best = 0;
    for (int p = 1; p < kCycle; ++p)
        if (l->score[static_cast<size_t>(p)] > l->score[static_cast<size_t>(best)]) best = p;
    return best;
}

void take_unit(AmtorListen* l, float soft, std::string& text) {
    ++l->t;
    l->u[static_cast<size_t>(l->t & (kHistory - 1))] = soft;
    if (l->t < kBlock) return;
    auto p = static_cast<int>(l->t % kCycle);
    float& score = l->score[static_cast<size_t>(p)];
    score += kAlpha * (static_cast<float>(hit_at(l, l->t)) - score);
    if (!l->locked) {
        if (score >= kLockScore && p == best_phase(l)) lock(l, p, text);
        return;
    }
    float here = l->score[static_cast<size_t>(l->phase)];
    if (static_cast<int>((l->t - kGap) % kCycle) == l->phase) judge(l, l->t - kGap, text);
    if (here < kUnlockScore) {
        unlock(l);
    } else if (p != l->phase && score > here + kSwitchBy) {
        l->phase = p;  // the other station sends the blocks now
        l->judged = l->t - kCycle;
    }
}

}  // namespace

AmtorListen* amtor_listen_create() {
    return new AmtorListen;
}

void amtor_listen_destroy(AmtorListen* l) {
    delete l;
}

void amtor_listen_units(AmtorListen* l, const std::vector<AmtorUnit>& units, std::string& text) {
    for (const AmtorUnit& u : units) take_unit(l, u.soft, text);
}

bool amtor_listen_locked(const AmtorListen* l) {
    return l->locked;
}

void amtor_listen_letters(AmtorListen* l) {
    l->code.figures = false;
}
