// The ARQ link between two stations in simulated time, sample by sample:
// bursts travel with a delay each way, each station is deaf while it
// transmits (from its transmitter's lead time to its last sample), and
// bursts, words or whole stretches of time are lost on demand.
#include "softtu/arq.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>

namespace {

constexpr double kRate = 8000;

struct Flight {
    int64_t start = 0;
    int64_t end = 0;
    int n = 0;
    ArqWord w[3];
    int want = 0;  // the words the receiver takes, once it has the first
};

struct Station {
    ArqLink link;
    ArqOut out;
    std::vector<Flight> inbox;
    std::vector<std::pair<int64_t, int64_t>> keyed;  // transmitter on, off
    std::vector<ArqTx> sent;
    std::vector<ArqEvent> events;
};

// Which bursts never arrive: station `from`'s burst number `index` (from
// zero) that starts at `at`.
using LoseRule = std::function<bool(int from, int index, const ArqTx& tx)>;

struct Sim {
    ArqTiming t = arq_timing(kRate);
    int64_t now = 0;
    int64_t delay[2] = {0, 0};
    Station st[2];
    LoseRule lose;
    double word_error = 0;  // each word mutilated with this probability
    std::mt19937 rng{7};
};

const uint8_t kSelcalA[4] = {0x1E, 0x74, 0x4D, 0x1D};  // four valid words
const uint8_t kSelcalB[4] = {0x47, 0x72, 0x1D, 0x53};

void sim_init(Sim& s, double delay_ms = 10) {
    for (int i = 0; i < 2; ++i) {
        arq_init(s.st[i].link, s.t);
        s.delay[i] = static_cast<int64_t>(kRate * delay_ms / 1000);
    }
    arq_set_own(s.st[0].link, kSelcalA, "AAAA");
    arq_set_own(s.st[1].link, kSelcalB, "BBBB");
}

void launch(Sim& s, int i, const ArqTx& tx) {
    Station& st = s.st[i];
    st.keyed.push_back({tx.at - s.t.ptt_lead, tx.at + tx.n * s.t.word});
    int index = static_cast<int>(st.sent.size());
    st.sent.push_back(tx);
    if (s.lose && s.lose(i, index, tx)) return;
    Flight f;
    f.start = tx.at + s.delay[i];
    f.end = f.start + tx.n * s.t.word;
    f.n = tx.n;
    std::uniform_real_distribution<double> u(0, 1);
    for (int k = 0; k < tx.n; ++k) f.w[k] = ArqWord{tx.words[k], u(s.rng) >= s.word_error};
    s.st[1 - i].inbox.push_back(f);
}

bool deaf(const Station& st, int64_t from, int64_t to) {
    for (const auto& [on, off] : st.keyed)
        if (on < to && off > from) return true;
    return false;
}

// The receiver decides the first word, learns from the link how many words
// the burst holds, and hands the link that many: the missing ones
// mutilated, the rest unheard.
void deliver(Sim& s, int i) {
    Station& st = s.st[i];
    for (size_t k = 0; k < st.inbox.size();) {
        Flight& f = st.inbox[k];
        int64_t word = s.t.word;
        if (f.want == 0 && f.start + word <= s.now) {
            ArqWord first = deaf(st, f.start, f.start + word) ? ArqWord{} : f.w[0];
            f.want = arq_burst_words(st.link, first);
            arq_hear_first(st.link, f.start, first);
        }
        if (f.want == 0 || f.start + f.want * word > s.now) {
            ++k;
            continue;
        }
        ArqWord w[3];
        for (int n = 0; n < f.want && n < f.n; ++n) w[n] = f.w[n];
        int64_t start = f.start;
        int want = f.want;
        st.inbox.erase(st.inbox.begin() + static_cast<long>(k));
        if (!deaf(st, start, start + want * word)) arq_hear(st.link, start, w, want, st.out);
    }
}

void step(Sim& s) {
    for (int i = 0; i < 2; ++i) {
        ArqTx tx;
        if (arq_poll(s.st[i].link, s.now, s.t.ptt_lead, tx, s.st[i].out)) launch(s, i, tx);
    }
    for (int i = 0; i < 2; ++i) deliver(s, i);
    for (Station& st : s.st) {
        st.events.insert(st.events.end(), st.out.events.begin(), st.out.events.end());
        st.out.events.clear();
    }
    ++s.now;
}

void run_cycles(Sim& s, double cycles) {
    int64_t until = s.now + static_cast<int64_t>(cycles * s.t.cycle);
    while (s.now < until) step(s);
}

// Runs until `done` holds or the cycles run out; false then.
bool run_until(Sim& s, double cycles, const std::function<bool()>& done) {
    int64_t until = s.now + static_cast<int64_t>(cycles * s.t.cycle);
    while (s.now < until) {
        step(s);
        if (done()) return true;
    }
    return false;
}

void call(Sim& s, int from, const uint8_t selcal[4], const char* name) {
    arq_call(s.st[from].link, selcal, name, s.now + s.t.ptt_lead);
}

bool has(const Station& st, ArqEvent e) {
    for (ArqEvent x : st.events)
        if (x == e) return true;
    return false;
}

int count(const Station& st, ArqEvent e) {
    int c = 0;
    for (ArqEvent x : st.events) c += x == e;
    return c;
}

// Traffic words: the valid words that are neither service signals nor the
// figures shift (so that no "+?" appears by chance).
std::vector<uint8_t> traffic_words() {
    std::vector<uint8_t> words;
    for (int c = 0; c < 128; ++c) {
        bool service = c == kAmtorAlpha || c == kAmtorBeta || c == kAmtorRq || c == kAmtorFigures;
        if (std::popcount(static_cast<unsigned>(c)) == 4 && !service) words.push_back(c);
    }
    return words;
}

std::vector<uint8_t> random_text(size_t n, unsigned seed) {
    std::vector<uint8_t> words = traffic_words();
    std::mt19937 rng(seed);
    std::vector<uint8_t> text;
    for (size_t i = 0; i < n; ++i) text.push_back(words[rng() % words.size()]);
    return text;
}

void send(Sim& s, int i, const std::vector<uint8_t>& text) {
    for (uint8_t w : text) arq_send(s.st[i].link, w);
}

const std::vector<uint8_t> kPlusQuestion = {kAmtorFigures, kArqPlus, kArqQuestion};

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A links to B; true once both see the link.
bool link(Sim& s) {
    call(s, 0, kSelcalB, "BBBB");
    return run_until(s, 20, [&] { return s.st[0].link.state == ArqState::kLinked; });
}

TEST(ArqLink, CallIsAnsweredAndQueuedTextArrivesOnceAndIsEchoedOnce) {
    for (double delay_ms : {0.0, 10.0, 20.0}) {
        SCOPED_TRACE(delay_ms);
        Sim s;
        sim_init(s, delay_ms);
        std::vector<uint8_t> text = random_text(40, 1);
        send(s, 0, text);
        ASSERT_TRUE(link(s));
        ASSERT_TRUE(run_until(s, 40, [&] { return s.st[1].out.received.size() >= 40; }));
        run_cycles(s, 3);
        EXPECT_EQ(s.st[1].out.received, text);
        EXPECT_EQ(s.st[0].out.confirmed, text);
        EXPECT_EQ(count(s.st[0], ArqEvent::kLinked), 1);
        EXPECT_EQ(count(s.st[1], ArqEvent::kLinked), 1);
        EXPECT_EQ(arq_event_line(s.st[1].link, ArqEvent::kLinked), "\r\n[ARQ LINKED BBBB]\r\n");
        EXPECT_TRUE(s.st[0].link.master && s.st[0].link.iss);
        EXPECT_FALSE(s.st[1].link.master || s.st[1].link.iss);
    }
}

TEST(ArqLink, TheCallAlternatesItsTwoBlocksEveryCycle) {
    Sim s;
    sim_init(s);
    call(s, 0, kSelcalB, "BBBB");
    run_cycles(s, 1.5);
    const std::vector<ArqTx>& sent = s.st[0].sent;
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1].at - sent[0].at, s.t.cycle);
    const uint8_t first[3] = {kSelcalB[0], kAmtorRq, kSelcalB[1]};
    const uint8_t second[3] = {kSelcalB[2], kSelcalB[3], kAmtorRq};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sent[0].words[k], first[k]);
        EXPECT_EQ(sent[1].words[k], second[k]);
    }
    // The slave answers CS1 the answer gap after the second block ends.
    ASSERT_TRUE(run_until(s, 2, [&] { return !s.st[1].sent.empty(); }));
    const ArqTx& answer = s.st[1].sent[0];
    EXPECT_EQ(answer.n, 1);
    EXPECT_EQ(answer.words[0], kAmtorCs1);
    EXPECT_EQ(answer.at, sent[1].at + s.delay[0] + 3 * s.t.word + s.t.answer_gap);
}

TEST(ArqLink, ACallToAnotherSelcalGetsNoAnswerAndIsGivenUpAfter128Cycles) {
    Sim s;
    sim_init(s);
    send(s, 0, random_text(5, 2));
    const uint8_t other[4] = {0x47, 0x72, 0x1D, 0x56};  // last letter differs from B's
    call(s, 0, other, "ABCE");
    run_cycles(s, 127);
    EXPECT_FALSE(has(s.st[0], ArqEvent::kNoAnswer));
    ASSERT_TRUE(run_until(s, 2, [&] { return has(s.st[0], ArqEvent::kNoAnswer); }));
    EXPECT_TRUE(s.st[1].sent.empty());
    EXPECT_TRUE(s.st[1].events.empty());
    EXPECT_EQ(s.st[0].link.state, ArqState::kStandby);
    EXPECT_TRUE(s.st[0].link.queue.empty());
    EXPECT_EQ(arq_event_line(s.st[0].link, ArqEvent::kNoAnswer), "\r\n[ARQ NO ANSWER ABCE]\r\n");
    size_t bursts = s.st[0].sent.size();
    run_cycles(s, 3);
    EXPECT_EQ(s.st[0].sent.size(), bursts);  // silent in standby
}

TEST(ArqLink, HalfACallDoesNotLink) {
    Sim s;
    sim_init(s);
    // Only the first half of the call ever arrives.
    s.lose = [](int from, int, const ArqTx& tx) { return from == 0 && tx.words[2] == kAmtorRq; };
    call(s, 0, kSelcalB, "BBBB");
    run_cycles(s, 10);
    EXPECT_TRUE(s.st[1].sent.empty());
    EXPECT_EQ(s.st[1].link.state, ArqState::kStandby);
}

// The caller calls on until it has heard the answer twice, so a slave just
// linked may still hear its own call, one word of it misread: such a block
// is taken for the call, never printed as text; a block of text after it is.
TEST(ArqLink, ACallBlockMisreadJustAfterLinkingIsNoText) {
    const uint8_t own[4] = {0x72, 0x72, 0x72, 0x72};  // BBBB
    const uint8_t e = 0x56, t = 0x74;                 // E, T
    struct Case {
        const char* what;
        uint8_t words[3];
        size_t printed;
    };
    const Case cases[] = {{"C1 RQ misread", {own[0], e, own[1]}, 0},
                          {"C3 C4 misread", {own[2], t, kAmtorRq}, 0},
                          {"text", {e, t, e}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArqLink l;
        ArqTiming tm = arq_timing(kRate);
        arq_init(l, tm);
        arq_set_own(l, own, "BBBB");
        ArqOut out;
        const ArqWord half0[3] = {{own[0], true}, {kAmtorRq, true}, {own[1], true}};
        const ArqWord half1[3] = {{own[2], true}, {own[3], true}, {kAmtorRq, true}};
        arq_hear(l, 0, half0, 3, out);
        arq_hear(l, tm.cycle, half1, 3, out);
        ASSERT_EQ(l.state, ArqState::kLinked);
        ArqTx tx;
        ASSERT_TRUE(arq_poll(l, tm.cycle, 2 * tm.cycle, tx, out));
        const ArqWord heard[3] = {{c.words[0], true}, {c.words[1], true}, {c.words[2], true}};
        arq_hear(l, 2 * tm.cycle, heard, 3, out);
        EXPECT_EQ(out.received.size(), c.printed);
    }
}

// Counts the bursts of station `i` holding exactly these words.
int sent_count(const Station& st, const uint8_t* words, int n) {
    int c = 0;
    for (const ArqTx& tx : st.sent) {
        bool same = tx.n == n;
        for (int k = 0; same && k < n; ++k) same = tx.words[k] == words[k];
        c += same;
    }
    return c;
}

TEST(ArqLink, ALostBlockCostsOneRepeatWithNoGapAndNoDuplicate) {
    Sim s;
    sim_init(s);
    std::vector<uint8_t> text = random_text(30, 3);
    send(s, 0, text);
    // The fourth block of traffic (A's burst 6: two call blocks, then
    // blocks) is lost once.
    s.lose = [](int from, int index, const ArqTx&) { return from == 0 && index == 5; };
    ASSERT_TRUE(link(s));
    ASSERT_TRUE(run_until(s, 30, [&] { return s.st[0].out.confirmed.size() >= 30; }));
    EXPECT_EQ(s.st[1].out.received, text);
    EXPECT_EQ(s.st[0].out.confirmed, text);
    const ArqTx& lost = s.st[0].sent[5];
    EXPECT_EQ(sent_count(s.st[0], lost.words, 3), 2);
    EXPECT_EQ(s.st[0].sent[6].at - lost.at, s.t.cycle);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(s.st[0].sent[6].words[k], lost.words[k]);
    // The IRS asked for it again: the same control signal twice in a row.
    EXPECT_EQ(s.st[1].sent[3].words[0], s.st[1].sent[4].words[0]);
}

TEST(ArqLink, ALostControlSignalIsAskedForWithRqAndNothingIsDoubled) {
    Sim s;
    sim_init(s);
    std::vector<uint8_t> text = random_text(30, 4);
    send(s, 0, text);
    s.lose = [](int from, int index, const ArqTx&) { return from == 1 && index == 3; };
    ASSERT_TRUE(link(s));
    ASSERT_TRUE(run_until(s, 30, [&] { return s.st[0].out.confirmed.size() >= 30; }));
    EXPECT_EQ(s.st[1].out.received, text);
    EXPECT_EQ(s.st[0].out.confirmed, text);
    const uint8_t rq[3] = {kAmtorRq, kAmtorRq, kAmtorRq};
    EXPECT_EQ(sent_count(s.st[0], rq, 3), 1);
}

// Sends `a` from A and `b` from B with changeovers both ways; runs until
// both have arrived.
void exchange(Sim& s, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, double cycles) {
    send(s, 0, join(a, kPlusQuestion));
    send(s, 1, b);
    ASSERT_TRUE(link(s));
    ASSERT_TRUE(run_until(s, cycles, [&] {
        return s.st[0].out.received.size() >= b.size() &&
               s.st[1].out.received.size() >= a.size() + 3;
    }));
    run_cycles(s, 2);  // the last acknowledgements
    EXPECT_EQ(s.st[1].out.received, join(a, kPlusQuestion));
    EXPECT_EQ(s.st[0].out.received, b);
}

TEST(ArqLink, PlusQuestionHandsTheTurnOverAndTheMasterStaysTheMaster) {
    Sim s;
    sim_init(s);
    std::vector<uint8_t> a = random_text(10, 5), b = random_text(10, 6);
    exchange(s, a, b, 40);
    EXPECT_EQ(count(s.st[0], ArqEvent::kOver), 1);
    EXPECT_EQ(count(s.st[1], ArqEvent::kOver), 1);
    EXPECT_TRUE(s.st[0].link.master && !s.st[0].link.iss);
    EXPECT_TRUE(!s.st[1].link.master && s.st[1].link.iss);
    EXPECT_EQ(s.st[1].out.confirmed, b);
    // After the changeover the master's bursts are single control signals
    // and the cycle is unbroken.
    const std::vector<ArqTx>& m = s.st[0].sent;
    for (size_t k = 1; k < m.size(); ++k) ASSERT_EQ(m[k].at - m[k - 1].at, s.t.cycle);
    EXPECT_EQ(m.back().n, 1);
    const uint8_t bab[3] = {kAmtorBeta, kAmtorAlpha, kAmtorBeta};
    EXPECT_EQ(sent_count(s.st[0], bab, 3), 1);
}

TEST(ArqLink, Cs3FromTheIrsAsksForTheTurnInBothTimingRoles) {
    Sim s;
    sim_init(s);
    std::vector<uint8_t> a = random_text(9, 7), b = random_text(12, 8), c = random_text(7, 9);
    send(s, 0, a);
    ASSERT_TRUE(link(s));
    ASSERT_TRUE(run_until(s, 20, [&] { return s.st[1].out.received.size() >= 9; }));
    send(s, 1, b);
    arq_over(s.st[1].link);  // the slave, IRS, asks for the turn
    ASSERT_TRUE(run_until(s, 30, [&] { return s.st[0].out.received.size() >= 12; }));
    EXPECT_EQ(s.st[0].out.received, b);
    send(s, 0, c);
    arq_over(s.st[0].link);  // the master, now IRS, asks for it back
    ASSERT_TRUE(run_until(s, 30, [&] { return s.st[1].out.received.size() >= 16; }));
    EXPECT_EQ(s.st[1].out.received, join(a, c));
    EXPECT_EQ(count(s.st[0], ArqEvent::kOver), 2);
    EXPECT_EQ(count(s.st[1], ArqEvent::kOver), 2);
    EXPECT_TRUE(s.st[0].link.iss);
}

TEST(ArqLink, AThousandWordsEachWayWithChangeoversArriveExactly) {
    struct Case {
        double delay_ms;
        double word_error;
    };
    for (Case c : {Case{10, 0}, Case{0, 0.05}, Case{20, 0.1}, Case{15, 0.2}}) {
        SCOPED_TRACE(testing::Message() << c.delay_ms << " ms, word error " << c.word_error);
        Sim s;
        sim_init(s, c.delay_ms);
        s.word_error = c.word_error;
        std::vector<uint8_t> a, b;
        // Five turns each way, every one handed over with "+?".
        for (int turn = 0; turn < 5; ++turn) {
            a = join(join(a, random_text(200, 10 + turn)), kPlusQuestion);
            b = join(join(b, random_text(200, 20 + turn)), kPlusQuestion);
        }
        send(s, 0, a);
        send(s, 1, b);
        ASSERT_TRUE(link(s));
        bool done = run_until(s, 4000, [&] {
            return s.st[0].out.received.size() >= b.size() &&
                   s.st[1].out.received.size() >= a.size();
        });
        ASSERT_TRUE(done);
        // The last acknowledgements may need repeats of their own.
        run_until(s, 30, [&] {
            return s.st[0].out.confirmed.size() >= a.size() &&
                   s.st[1].out.confirmed.size() >= b.size();
        });
        EXPECT_EQ(s.st[1].out.received, a);
        EXPECT_EQ(s.st[0].out.received, b);
        EXPECT_EQ(s.st[0].out.confirmed, a);
        EXPECT_EQ(s.st[1].out.confirmed, b);
        EXPECT_FALSE(has(s.st[0], ArqEvent::kLost) || has(s.st[1], ArqEvent::kLost));
        EXPECT_GE(count(s.st[0], ArqEvent::kOver), 9);
    }
}

TEST(ArqLink, TheEndIsAcknowledgedAndBothReturnToStandby) {
    for (int ender : {0, 1}) {
        SCOPED_TRACE(ender);
        Sim s;
        sim_init(s);
        std::vector<uint8_t> a = random_text(8, 30), b = random_text(8, 31);
        send(s, 0, a);
        ASSERT_TRUE(link(s));
        send(s, ender, b);
        arq_end(s.st[ender].link);  // as IRS (B) this takes the turn first
        ASSERT_TRUE(run_until(s, 40, [&] {
            return has(s.st[0], ArqEvent::kEnded) && has(s.st[1], ArqEvent::kEnded);
        }));
        EXPECT_EQ(s.st[1 - ender].out.received, ender == 0 ? join(a, b) : b);
        for (Station& st : s.st) {
            EXPECT_EQ(st.link.state, ArqState::kStandby);
            EXPECT_EQ(arq_event_line(st.link, ArqEvent::kEnded), "\r\n[ARQ ENDED]\r\n");
        }
        const uint8_t end[3] = {kAmtorAlpha, kAmtorAlpha, kAmtorAlpha};
        EXPECT_EQ(sent_count(s.st[ender], end, 3), 1);
        size_t bursts = s.st[0].sent.size() + s.st[1].sent.size();
        run_cycles(s, 3);
        EXPECT_EQ(s.st[0].sent.size() + s.st[1].sent.size(), bursts);
    }
}

// Both ways silent between two sample times.
LoseRule blackout(int64_t from, int64_t to) {
    return [from, to](int, int, const ArqTx& tx) { return tx.at >= from && tx.at < to; };
}

TEST(ArqLink, AfterThirtyTwoSilentCyclesTheMasterRephasesAndTrafficGoesOnInBothDirections) {
    for (bool turned : {false, true}) {
        SCOPED_TRACE(turned);
        Sim s;
        sim_init(s);
        std::vector<uint8_t> a = random_text(60, 40), b = random_text(60, 41);
        send(s, 0, turned ? kPlusQuestion : a);
        send(s, 1, turned ? b : std::vector<uint8_t>{});
        ASSERT_TRUE(link(s));
        run_cycles(s, 6);
        s.lose = blackout(s.now, s.now + 40 * s.t.cycle);
        run_cycles(s, 33);
        EXPECT_EQ(s.st[0].link.state, ArqState::kRephasing);
        EXPECT_EQ(s.st[1].link.state, ArqState::kRephasing);
        const std::vector<uint8_t>& text = turned ? b : a;
        int to = turned ? 0 : 1;
        ASSERT_TRUE(run_until(s, 60, [&] { return s.st[to].out.received.size() >= 60; }));
        run_cycles(s, 2);
        EXPECT_EQ(s.st[to].out.received, text);
        EXPECT_EQ(s.st[1 - to].out.confirmed, text);
        EXPECT_FALSE(has(s.st[0], ArqEvent::kLost) || has(s.st[1], ArqEvent::kLost));
        EXPECT_EQ(s.st[0].link.state, ArqState::kLinked);
    }
}

// One way silent: the other station still hears something every cycle (the
// IRS's request for the block again, or the ISS's RQ RQ RQ asking for the
// control signal again), but nothing moves the link on, so both rephase as
// after a silence both ways, and the text goes on whole once the way is back.
TEST(ArqLink, ThirtyTwoCyclesWithoutProgressOneWayRephaseBothSides) {
    for (int silent : {0, 1}) {
        SCOPED_TRACE(silent == 0 ? "the ISS's blocks lost" : "the IRS's control signals lost");
        Sim s;
        sim_init(s);
        std::vector<uint8_t> a = random_text(60, 42);
        send(s, 0, a);
        ASSERT_TRUE(link(s));
        run_cycles(s, 6);
        int64_t from = s.now, to = s.now + 40 * s.t.cycle;
        s.lose = [=](int station, int, const ArqTx& tx) {
            return station == silent && tx.at >= from && tx.at < to;
        };
        run_cycles(s, 34);
        EXPECT_EQ(s.st[0].link.state, ArqState::kRephasing);
        ASSERT_TRUE(run_until(s, 60, [&] { return s.st[1].out.received.size() >= 60; }));
        run_cycles(s, 2);
        EXPECT_EQ(s.st[1].out.received, a);
        EXPECT_EQ(s.st[0].out.confirmed, a);
        EXPECT_FALSE(has(s.st[0], ArqEvent::kLost) || has(s.st[1], ArqEvent::kLost));
    }
}

// An answer read a unit or two off its place can pass for CS3: the ISS then
// offers the turn with beta alpha beta, which the IRS, which never asked
// for it, answers with the control signal for the next block. The ISS goes
// on with the traffic, and the text arrives whole.
TEST(ArqLink, AnIssThatTookAnAnswerForCs3GoesOnWhenTheNextAsksForTheNextBlock) {
    Sim s;
    sim_init(s);
    std::vector<uint8_t> a = random_text(45, 43);
    send(s, 0, a);
    ASSERT_TRUE(link(s));
    ASSERT_TRUE(run_until(s, 20, [&] { return s.st[1].out.received.size() >= 9; }));
    ASSERT_TRUE(run_until(s, 2, [&] { return s.st[0].link.waiting; }));
    ArqWord cs3{kAmtorCs3, true};
    arq_hear(s.st[0].link, s.now, &cs3, 1, s.st[0].out);
    ASSERT_EQ(s.st[0].link.step, ArqStep::kOverSent);
    ASSERT_TRUE(run_until(s, 30, [&] { return s.st[1].out.received.size() >= a.size(); }));
    run_cycles(s, 2);
    EXPECT_EQ(s.st[1].out.received, a);
    EXPECT_EQ(s.st[0].out.confirmed, a);
    EXPECT_EQ(s.st[0].link.state, ArqState::kLinked);
    EXPECT_TRUE(s.st[0].link.iss);
}

TEST(ArqLink, ALinkSilentFor128CyclesIsLostOnBothSides) {
    Sim s;
    sim_init(s);
    send(s, 0, random_text(100, 50));
    ASSERT_TRUE(link(s));
    run_cycles(s, 2);
    s.lose = blackout(s.now, s.now + 1000 * s.t.cycle);
    run_cycles(s, 126);
    EXPECT_FALSE(has(s.st[0], ArqEvent::kLost) || has(s.st[1], ArqEvent::kLost));
    ASSERT_TRUE(run_until(
        s, 4, [&] { return has(s.st[0], ArqEvent::kLost) && has(s.st[1], ArqEvent::kLost); }));
    EXPECT_EQ(s.st[0].link.state, ArqState::kStandby);
    EXPECT_EQ(s.st[1].link.state, ArqState::kStandby);
    EXPECT_EQ(arq_event_line(s.st[0].link, ArqEvent::kLost), "\r\n[ARQ LOST]\r\n");
}

// The longest one-way delay at which a link stands and carries text.
TEST(ArqLink, TheLinkHoldsUpToItsDelayBudgetAndFailsBeyond) {
    struct Case {
        double delay_ms;
        bool works;
    };
    // 170 ms between the master's block and its next one hold the round
    // trip, the 50 ms answer gap, and the master's 20 ms transmitter lead.
    for (Case c : {Case{0, true}, Case{20, true}, Case{49, true}, Case{51, false}}) {
        SCOPED_TRACE(c.delay_ms);
        Sim s;
        sim_init(s, c.delay_ms);
        std::vector<uint8_t> a = random_text(12, 60), b = random_text(12, 61);
        send(s, 0, join(a, kPlusQuestion));
        send(s, 1, b);
        call(s, 0, kSelcalB, "BBBB");
        bool done = run_until(s, 40, [&] {
            return s.st[0].out.received.size() >= 12 && s.st[1].out.received.size() >= 15;
        });
        EXPECT_EQ(done, c.works);
    }
}

TEST(ArqLink, DropEmptiesTheQueueAndStopsACall) {
    Sim s;
    sim_init(s);
    send(s, 0, random_text(10, 70));
    call(s, 0, kSelcalA, "AAAA");  // nobody has that selcal but A
    run_cycles(s, 3);
    arq_drop(s.st[0].link);
    EXPECT_EQ(s.st[0].link.state, ArqState::kStandby);
    EXPECT_TRUE(s.st[0].link.queue.empty());
    size_t bursts = s.st[0].sent.size();
    run_cycles(s, 3);
    EXPECT_EQ(s.st[0].sent.size(), bursts);
}

}  // namespace
